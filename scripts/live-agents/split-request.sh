# A request typed into the real application's pill that tells Atlas (Codex), Nova (Claude Code)
# and Iris (Gemini CLI) each their own words gives each CLI its own words once and nothing of
# another's, as each CLI's requests to its model show: the split-request run test, its cards
# running the real CLIs in the card's folder, trusted there as a user who opened it would have.
set -euo pipefail
mkdir -p split-request && cd split-request
cp ~/.codex/config.toml config.saved
trap 'cp config.saved ~/.codex/config.toml' EXIT
# The application gives its cards a home of its own: each CLI is started with this one, the
# folder the card runs in trusted first.
cat >codex-card <<SH
#!/bin/sh
export HOME='$HOME'
printf '[projects."%s"]\ntrust_level = "trusted"\n' "\$PWD" >>"\$HOME/.codex/config.toml"
exec '$(command -v codex)' "\$@"
SH
cat >claude-card <<SH
#!/bin/sh
export HOME='$HOME'
python3 - "\$PWD" <<'PY'
import json, os, sys
path = os.path.expanduser("~/.claude.json")
settings = json.load(open(path)) if os.path.exists(path) else {}
settings.update(hasCompletedOnboarding=True, theme="dark",
                customApiKeyResponses={"approved": ["fake"], "rejected": []})
settings.setdefault("projects", {})[sys.argv[1]] = {"hasTrustDialogAccepted": True}
json.dump(settings, open(path, "w"))
PY
exec '$(command -v claude)' "\$@"
SH
cat >gemini-card <<SH
#!/bin/sh
export HOME='$HOME'
exec '$(command -v gemini)' "\$@"
SH
chmod +x codex-card claude-card gemini-card
QT_QPA_PLATFORM=offscreen QM_LIVE_CODEX=$PWD/codex-card QM_LIVE_CLAUDE=$PWD/claude-card QM_LIVE_GEMINI=$PWD/gemini-card \
    "$QM_BUILD/tests/AppProcess/testAppProcess" \
    --gtest_filter='TextModels/TextModelSplitRunTestWith.EachAgentOfASplitRequestGetsItsOwnWordsOnce/*'
