# A Claude Code chat turn stopped the way a chat card stops it (an interrupt control
# request) streams "[Request interrupted by user]" as a user line, and a resume of that
# conversation saves the reply "No response requested." under the model "<synthetic>".
set -euo pipefail
mkdir -p chat
cd chat
python3 - <<'PY'
import glob, json, os, subprocess, threading, time

def run(extra, first_text, interrupt):
    args = ["claude", "-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
            "--include-partial-messages", "--permission-prompt-tool", "stdio", "--replay-user-messages"] + extra
    child = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    lines = []
    threading.Thread(target=lambda: lines.extend(child.stdout), daemon=True).start()
    def send(record):
        child.stdin.write(json.dumps(record) + "\n")
        child.stdin.flush()
    def wait_for(text):
        for _ in range(600):
            if any(text in line for line in lines):
                return
            time.sleep(0.05)
        raise SystemExit("no " + text)
    send({"type": "user", "message": {"role": "user", "content": [{"type": "text", "text": first_text}]}})
    if interrupt:
        wait_for('"text_delta"')
        send({"type": "control_request", "request_id": "stop-1", "request": {"subtype": "interrupt"}})
    wait_for('"type":"result"')
    child.stdin.close()
    child.wait(30)
    return [json.loads(line) for line in lines]

stopped = run([], "[[slow]] a long answer", True)
markers = [r for r in stopped if r.get("type") == "user" and not r.get("isReplay")
           and r["message"]["content"][0].get("text") == "[Request interrupted by user]"]
assert markers, "no interruption marker"
session = next(r["session_id"] for r in stopped if r.get("session_id"))
run(["--resume", session], "after the stop", False)
saved = [json.loads(line) for path in glob.glob(os.path.expanduser("~/.claude/projects/*/%s.jsonl" % session))
         for line in open(path)]
assert any(r.get("type") == "user" and "[Request interrupted by user]" in json.dumps(r.get("message")) for r in saved)
assert any(r.get("type") == "assistant" and r["message"].get("model") == "<synthetic>"
           and r["message"]["content"][0].get("text") == "No response requested." for r in saved)
PY
