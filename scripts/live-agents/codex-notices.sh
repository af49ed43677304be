# Codex's app server sends its warnings as "warning" and "configWarning" notifications
# (an unknown key in config.toml draws one), draws a deprecation notice for a
# full-history resume and none for a resume without turns, whose history it pages
# oldest first with thread/turns/list.
set -euo pipefail
mkdir -p thread
cd thread
cp ~/.codex/config.toml config.saved
trap 'cp config.saved ~/.codex/config.toml' EXIT
python3 - <<'PY'
import json, os, subprocess, threading, time

class Server:
    def __init__(self):
        self.child = subprocess.Popen(["codex", "app-server"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True)
        self.frames, self.next_id = [], 0
        threading.Thread(target=lambda: [self.frames.append(json.loads(l)) for l in self.child.stdout],
                         daemon=True).start()
        self.request("initialize", {"clientInfo": {"name": "live-check", "title": "Live check", "version": "1"},
                                    "capabilities": {"experimentalApi": True}})
        self.send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
    def send(self, frame):
        self.child.stdin.write(json.dumps(frame) + "\n")
        self.child.stdin.flush()
    def request(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        for _ in range(600):
            for frame in self.frames:
                if frame.get("id") == self.next_id and "method" not in frame:
                    if "error" in frame:
                        raise SystemExit(method + ": " + json.dumps(frame["error"]))
                    return frame["result"]
            time.sleep(0.05)
        raise SystemExit("no answer to " + method)
    def wait_for(self, method):
        for _ in range(600):
            if any(f.get("method") == method for f in self.frames):
                return
            time.sleep(0.05)
        raise SystemExit("no " + method)
    def methods(self):
        return [f.get("method") for f in self.frames]
    def close(self):
        time.sleep(1)
        self.child.stdin.close()
        self.child.wait(30)

cwd = os.getcwd()
first = Server()
thread = first.request("thread/start", {"cwd": cwd})["thread"]["id"]
for text in ("one", "two", "three"):
    before = first.methods().count("turn/completed")
    first.request("turn/start", {"threadId": thread, "input": [{"type": "text", "text": text}]})
    for _ in range(600):
        if first.methods().count("turn/completed") > before:
            break
        time.sleep(0.05)
first.close()

config = os.path.expanduser("~/.codex/config.toml")
open(config, "w").write("live_check_unknown_key = 1\n" + open("config.saved").read())
full = Server()
full.request("thread/resume", {"threadId": thread, "cwd": cwd})
full.close()
warnings = [f["params"] for f in full.frames if f.get("method") == "configWarning"]
assert any("live_check_unknown_key" in w["summary"] for w in warnings), warnings
assert "deprecationNotice" in full.methods()

paged = Server()
resumed = paged.request("thread/resume", {"threadId": thread, "cwd": cwd, "excludeTurns": True})
assert not resumed["thread"].get("turns")
texts, cursor = [], None
while True:
    params = {"threadId": thread, "limit": 2, "sortDirection": "asc", "itemsView": "full"}
    if cursor:
        params["cursor"] = cursor
    page = paged.request("thread/turns/list", params)
    texts += [item["content"][0]["text"] for turn in page["data"] for item in turn["items"]
              if item["type"] == "userMessage"]
    cursor = page.get("nextCursor")
    if not cursor:
        break
paged.close()
assert texts == ["one", "two", "three"], texts
assert "deprecationNotice" not in paged.methods()
PY
