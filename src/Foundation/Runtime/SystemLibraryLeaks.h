#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(QM_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace qm {

// What is allocated on this thread while a scope lives is never reported as a leak. Qt
// WebEngine makes its shared GL context while the application object is built, and Mesa's
// GLX keeps a buffer of it to the end; the leak checker's fast unwinding cannot see through
// the driver to suppress it by name. Does nothing outside a sanitized build (test code is
// compiled uninstrumented but still linked with the leak checker: QM_LEAK_CHECKED).
class SystemLibraryLeakScope {
public:
#if defined(__SANITIZE_ADDRESS__) || defined(QM_LEAK_CHECKED)
    SystemLibraryLeakScope() { __lsan_disable(); }
    ~SystemLibraryLeakScope() { __lsan_enable(); }
#else
    SystemLibraryLeakScope() = default;
    // Written out, so that a scope held only for its lifetime is never an unused variable.
    ~SystemLibraryLeakScope() {}
#endif
    SystemLibraryLeakScope(const SystemLibraryLeakScope&) = delete;
    SystemLibraryLeakScope& operator=(const SystemLibraryLeakScope&) = delete;
};

}  // namespace qm
