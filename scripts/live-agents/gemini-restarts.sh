# A Gemini CLI conversation restarted again and again in one terminal session, as a card
# restarts it on each settings change, comes back at Gemini's prompt every time, stays one
# saved conversation and still holds its words when resumed once more. A restart that
# started the next Gemini while the last was still on its way out left a second, empty chat
# of the same id, and a later start deleted both ("Error resuming session: No previous
# sessions found for this project."). Gemini itself may leave a startup-only file of the id
# when it is hung up while resuming; its resume skips such files, so only chats holding the
# words count.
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
if grep -aq 'No previous sessions found' restarts.log; then cat restarts.log; exit 1; fi
chats=$(grep -l "\"sessionId\":\"$id\"" "$(dirname "$chat")"/session-* | xargs -r grep -l 'the first words' | wc -l)
echo "chats of the conversation: $chats"
[[ $chats == 1 ]]

# One more start on the conversation hands the model its words. (Gemini leaves the fake's
# reply out of what it sends back, with or without restarts.)
before=$(wc -l <"$QM_FAKE_LOG")
gemini --resume "$id" -p "the second words" </dev/null >resume.log 2>&1 || { cat resume.log; exit 1; }
grep -q 'Fake reply' resume.log
whole=$(tail -n +"$((before + 1))" "$QM_FAKE_LOG" | grep 'the second words' | grep -c 'the first words' || true)
echo "requests with the conversation: $whole"
[[ $whole -ge 1 ]]
