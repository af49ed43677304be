# A fresh Claude Code card runs under an id of ours and nothing is said to it: Claude Code
# saves no conversation then. A settings change resuming that id would fail ("No
# conversation found with session ID") and end the agent; starting anew under the same id
# with the new setting, as the card does, works.
set -euo pipefail
python3 - <<'PY'
import json, os
path = os.path.expanduser("~/.claude.json")
settings = json.load(open(path)) if os.path.exists(path) else {}
settings.update(hasCompletedOnboarding=True, theme="dark",
                customApiKeyResponses={"approved": ["fake"], "rejected": []})
settings.setdefault("projects", {})[os.getcwd() + "/fresh"] = {"hasTrustDialogAccepted": True}
json.dump(settings, open(path, "w"))
PY
mkdir -p fresh && cd fresh
id=2b7e4c1d-9a3f-4e6b-8c5d-1f0a2e3b4c5d
printf '#!/bin/sh\nexec %s --session-id %s "$@"\n' "$(command -v claude)" "$id" >claude-fresh && chmod +x claude-fresh
"$QM_BUILD/tests/bin/terminal-ready" claude "$PWD/claude-fresh"
! ls ~/.claude/projects/*/"$id.jsonl" 2>/dev/null
screen=$(timeout 60 script -q -c "claude --resume $id; echo EXIT=\$?" /dev/null </dev/null | tr -d '\r')
grep -q "No conversation found with session ID" <<<"$screen"
claude -p --session-id "$id" --model opus "after the change" | grep -q "Fake reply"
