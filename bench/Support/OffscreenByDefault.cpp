// Linked into every benchmark: it runs where the tests run, without a display, unless
// QT_QPA_PLATFORM names a platform. Set before main, so that every benchmark's own
// application, whatever its kind, reads it.
#include <cstdlib>

namespace {

[[maybe_unused]] const bool offscreenByDefault = [] { return ::setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0; }();

}  // namespace
