# A Gemini CLI conversation restarted again and again in one terminal session, as a card
# restarts it on each settings change, comes back at Gemini's prompt every time and stays
# one saved chat. A restart that started the next Gemini while the last was still on its
# way out left a second, empty chat of the same id, and a later start deleted both
# ("Error resuming session: No previous sessions found for this project.").
set -euo pipefail
mkdir -p gemini-restarts && cd gemini-restarts
"$QM_BUILD/tests/bin/terminal-deliver" gemini "$(command -v gemini)" "the first words" "Fake reply"
chat=$(ls -t ~/.gemini/tmp/*/chats/session-* | head -1)
id=$(python3 - "$chat" <<'PY'
import json, sys
text = open(sys.argv[1]).read()
try:
    print(json.loads(text)["sessionId"])
except ValueError:
    print(json.loads(text.splitlines()[0])["sessionId"])
PY
)
status=0
"$QM_BUILD/tests/bin/terminal-ready" gemini "$(command -v gemini)" "$id" 6 >restarts.log || status=$?
grep -a '^restart' restarts.log || true
if [[ $status != 0 ]]; then cat restarts.log; exit 1; fi
[[ $(grep -ac ': ready$' restarts.log) == 6 ]]
chats=$(grep -l "\"sessionId\":\"$id\"" "$(dirname "$chat")"/session-* | wc -l)
echo "chats of the conversation: $chats"
[[ $chats == 1 ]]
