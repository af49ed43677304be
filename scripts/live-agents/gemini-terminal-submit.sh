# A Gemini CLI terminal session reads ready at Gemini's composer, and a prompt delivered
# to it is submitted: Gemini shows itself working, the model is asked, the answer shows.
set -euo pipefail
mkdir -p gemini-submit && cd gemini-submit
"$QM_BUILD/tests/bin/terminal-deliver" gemini "$(command -v gemini)" "live terminal submit" "Fake reply"
grep -q "live terminal submit" "$QM_FAKE_LOG"
