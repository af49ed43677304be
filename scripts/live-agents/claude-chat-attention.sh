# A Claude Code chat card in the real application asking permission while the user shows the
# gallery raises an attention card, the bell's count and an inbox row; opening the row brings
# the card with the request, and the denial reaches Claude Code.
set -euo pipefail
QM_LIVE_CLAUDE=$(command -v claude) QT_QPA_PLATFORM=offscreen \
    "$QM_BUILD/tests/AppProcess/testAppProcess" \
    --gtest_filter='ChatAttentionRunTest.APermissionAskedWhileTheGalleryShowsIsToldOnTheRailTheBellAndTheInbox'
