# Claude Code's --continue where it saved no conversation exits at once saying so, even
# when the folder holds a record without a prompt; a conversation started under an
# identifier of our own is saved under that identifier with its prompt.
set -euo pipefail
python3 - <<'PY'
import json, os
path = os.path.expanduser("~/.claude.json")
settings = json.load(open(path)) if os.path.exists(path) else {}
settings.update(hasCompletedOnboarding=True, theme="dark",
                customApiKeyResponses={"approved": ["fake"], "rejected": []})
settings.setdefault("projects", {})[os.getcwd() + "/empty"] = {"hasTrustDialogAccepted": True}
json.dump(settings, open(path, "w"))
PY
mkdir -p empty
screen=$(cd empty && timeout 60 script -q -c "claude --continue; echo EXIT=\$?" /dev/null </dev/null | tr -d '\r')
grep -q "No conversation found to continue" <<<"$screen"
grep -q "EXIT=1" <<<"$screen"

id=6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b
(cd empty && claude -p --session-id "$id" "a prompt of our own" | grep -q "Fake reply")
saved=$(ls ~/.claude/projects/*/"$id.jsonl")
grep -q '"type":"user"' "$saved"
grep -q "a prompt of our own" "$saved"
