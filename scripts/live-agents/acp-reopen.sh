# Gemini CLI and OpenCode reload a saved conversation over ACP in the shape the chat card
# reads: each question as a user message followed by its own answer, in order, with a
# tool call in the history, and Gemini CLI's internal turns only in the forms it hides.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
driver="$here/acp-driver.mjs"
prompts=("What is two plus two?" "Run it [[tool echo hi]]" "And the capital of France?")

check() {
    local name=$1; shift
    local folder="$PWD/acp-reopen-$name"
    mkdir -p "$folder" && git -C "$folder" init -q
    node "$driver" new "$folder" "${prompts[@]}" -- "$@" >"$folder.new.jsonl"
    local session
    session=$(sed -n 's/^session //p' "$folder.new.jsonl")
    [[ -n "$session" ]] || { echo "$name: no session id"; return 1; }
    node "$driver" load "$folder" "$session" -- "$@" >"$folder.load.jsonl"
    node - "$name" "$folder.load.jsonl" "${prompts[@]}" <<'JS'
const fs = require("node:fs");
const [name, file, ...prompts] = process.argv.slice(2);
const internal = (text) =>
    text.trim().startsWith("<session_context>") ||
    text.replace(/\[Function (?:Call|Response): [^\]\n]*\]/g, "").trim() === "";
const shown = [];
let tools = 0;
for (const line of fs.readFileSync(file, "utf8").split("\n")) {
    if (!line.startsWith("{")) continue;
    const update = JSON.parse(line).params?.update;
    if (!update) continue;
    const text = update.content?.type === "text" ? update.content.text : undefined;
    if (update.sessionUpdate === "tool_call") tools++;
    if (text === undefined) continue;
    if (name === "gemini" && internal(text)) continue;
    if (update.sessionUpdate === "user_message_chunk") shown.push("Q " + text);
    if (update.sessionUpdate === "agent_message_chunk") {
        if (shown.at(-1)?.startsWith("A ")) shown[shown.length - 1] += text;
        else shown.push("A " + text);
    }
}
const fail = (why) => {
    console.error(name + ": " + why + "\n" + shown.join("\n"));
    process.exit(1);
};
if (tools < 1) fail("no tool call replayed");
if (shown.length !== prompts.length * 2) fail("not one answer per question");
prompts.forEach((prompt, k) => {
    if (shown[2 * k] !== "Q " + prompt) fail("question " + (k + 1) + " out of place");
    if (!shown[2 * k + 1].startsWith("A Fake reply")) fail("answer " + (k + 1) + " out of place");
});
JS
}

check gemini gemini --acp
check opencode opencode acp
