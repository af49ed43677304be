# An OpenCode card that leaves its chat for the terminal reads ready there: a conversation
# held over ACP, as the chat holds it, is opened by OpenCode's own terminal program, as
# the card opens it on the switch (and on a restore in the terminal), and the session
# reads OpenCode idle at its prompt. A fresh OpenCode reads ready as well.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
folder="$PWD/opencode-chat-to-terminal"
mkdir -p "$folder" && git -C "$folder" init -q
node "$here/acp-driver.mjs" new "$folder" "What is two plus two?" -- opencode acp >"$folder.chat.jsonl"
session=$(sed -n 's/^session //p' "$folder.chat.jsonl")
[[ -n "$session" ]] || { echo "no session id from the chat"; exit 1; }
cd "$folder"
"$QM_BUILD/tests/bin/terminal-ready" opencode "$(command -v opencode)" "$session"
"$QM_BUILD/tests/bin/terminal-ready" opencode "$(command -v opencode)"
