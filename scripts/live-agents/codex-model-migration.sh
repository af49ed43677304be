# Codex started on a model it offers a successor to holds up its own numbered choice
# ("Meet GPT-6 Sol", "› 1. Try new model", "2. Use existing model"): a card reads it as a
# question for the user, a prompt delivered meanwhile is refused untyped, and Codex's
# settings keep the model the user chose. A prompt sent as Codex starts waits untyped behind
# the choice, and goes once the user keeps the existing model.
set -euo pipefail
mkdir -p migration && cd migration
cp ~/.codex/config.toml config.saved
trap 'cp config.saved ~/.codex/config.toml' EXIT
printf '[projects."%s"]\ntrust_level = "trusted"\n' "$PWD" >>~/.codex/config.toml
printf '#!/bin/sh\nexec %s --model gpt-5.5 "$@"\n' "$(command -v codex)" >codex-offered && chmod +x codex-offered
"$QM_BUILD/tests/bin/terminal-deliver" --held codex "$PWD/codex-offered" "run the tests" "Use existing model"
! grep -q "gpt-6-sol" ~/.codex/config.toml
cp config.saved ~/.codex/config.toml
printf '[projects."%s"]\ntrust_level = "trusted"\n' "$PWD" >>~/.codex/config.toml
"$QM_BUILD/tests/bin/terminal-deliver" --early codex "$PWD/codex-offered" "run the tests early" "Use existing model" \
    "Fake reply"
! grep -q "gpt-6-sol" ~/.codex/config.toml
grep -q "run the tests early" "$QM_FAKE_LOG"
