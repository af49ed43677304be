# Each CLI answers one prompt through the fake model service.
set -euo pipefail
claude -p "live check claude" | grep -q "Fake reply"
codex exec --skip-git-repo-check "live check codex" 2>/dev/null | grep -q "Fake reply"
gemini -p "live check gemini" 2>/dev/null | grep -q "Fake reply"
opencode run "live check opencode" 2>/dev/null | grep -q "Fake reply"
