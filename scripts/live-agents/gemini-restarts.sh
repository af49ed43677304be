# A Gemini CLI conversation reopened by its id again and again, as a card restarts it on
# each settings change: every restart either comes back at Gemini's prompt or, refused
# ("Error resuming session: No previous sessions found for this project.", exit 42),
# leaves the card its way back (retry, choose the conversation, start new), never a
# dead card.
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
for restart in 1 2 3; do
    status=0
    "$QM_BUILD/tests/bin/terminal-ready" gemini "$(command -v gemini)" "$id" >"restart-$restart.log" || status=$?
    echo "restart $restart: $status"
    if [[ $status == 3 ]]; then
        grep -q "resume failure: The agent could not find that saved conversation" "restart-$restart.log"
    elif [[ $status != 0 ]]; then
        cat "restart-$restart.log"; exit 1
    fi
done
