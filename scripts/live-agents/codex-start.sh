# A freshly started Codex reads at its prompt once it is set up, and a prompt delivered then
# is taken and answered; so too under a status line of the user's own that names no model.
set -euo pipefail
mkdir -p codex-start && cd codex-start
cp ~/.codex/config.toml config.saved
trap 'cp config.saved ~/.codex/config.toml' EXIT
printf '[projects."%s"]\ntrust_level = "trusted"\n' "$PWD" >>~/.codex/config.toml
"$QM_BUILD/tests/bin/terminal-deliver" codex "$(command -v codex)" "live codex start" "Fake reply"
printf '#!/bin/sh\nexec %s -c "tui.status_line=[]" "$@"\n' "$(command -v codex)" >codex-bare && chmod +x codex-bare
"$QM_BUILD/tests/bin/terminal-deliver" codex "$PWD/codex-bare" "live codex own status line" "Fake reply"
grep -q "live codex own status line" "$QM_FAKE_LOG"
