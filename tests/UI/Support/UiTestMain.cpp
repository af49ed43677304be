#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include <glib.h>
#include <link.h>
#if defined(__SANITIZE_ADDRESS__) || defined(QM_LEAK_CHECKED)
// The sanitizer allocator's own queries; GCC installs no header for them.
extern "C" int __sanitizer_get_ownership(const volatile void* pointer);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "Core/Execution/WorkerThread.h"
#include "Foundation/Runtime/SystemLibraryLeaks.h"
#include "Support/OutsideTheUsersSession.h"
#include "Support/TestHome.h"
#include "Support/TestModelCache.h"

// x265, the HEVC encoder through which libheif writes the report tests' HEIC photos, keeps
// a few buffers of each encoder it opened; only its allocations are excused.
// GStreamer's audio device monitor, which Qt Multimedia starts even for a video player
// with no audio output, keeps its PulseAudio context when no sound server answers: the
// leak is the system library's; so is the C resolver's name-server table of a lookup thread
// still alive at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\nleak:libpulse.so\nleak:res_context_send\n";
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(QM_LEAK_CHECKED)
// GLib lets go of its first table of quarks on purpose when a process makes its 2,049th
// (readers without a lock may still hold it), and the GStreamer plugins of a full desktop
// make that many. Held here, the table stays reachable for the leak checker: kept for the
// life of the process, as GLib means it. Found in GLib's own data as the only heap block
// of a table's size whose second entry is quark 1's text.
const void* volatile keptQuarkTable = nullptr;

int holdGLibQuarkTable(dl_phdr_info* library, size_t, void*) {
    if (!std::string_view(library->dlpi_name).ends_with("/libglib-2.0.so.0")) return 0;
    const char* firstQuark = g_quark_to_string(1);
    constexpr size_t tableBlock = 2048 * sizeof(const char*);
    for (int i = 0; i < library->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = library->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0) continue;
        const uintptr_t start = (library->dlpi_addr + segment.p_vaddr + sizeof(void*) - 1) & ~(sizeof(void*) - 1);
        const uintptr_t end = library->dlpi_addr + segment.p_vaddr + segment.p_memsz;
        for (uintptr_t at = start; at + sizeof(void*) <= end; at += sizeof(void*)) {
            const void* candidate = *reinterpret_cast<const void* const*>(at);
            if (candidate == nullptr || __sanitizer_get_ownership(candidate) == 0) continue;
            const size_t size = __sanitizer_get_allocated_size(candidate);
            if (size < tableBlock || size % tableBlock != 0) continue;
            if (static_cast<const char* const*>(candidate)[1] != firstQuark) continue;
            keptQuarkTable = candidate;
            return 1;
        }
    }
    return 1;
}
#endif

}  // namespace

// The views need a GUI application; they draw offscreen with the software renderer,
// so pixel checks read the same on every machine. QM_UI_GRAPHICS=opengl draws with
// OpenGL instead, for the few views (video) the software renderer cannot draw.
int main(int argc, char** argv) {
    qm::test::leaveTheUsersSession();
    qm::test::useTheBuildsModelCache();
    qm::test::useAHomeWhereThereIsNone();
#if defined(__SANITIZE_ADDRESS__) || defined(QM_LEAK_CHECKED)
    g_quark_from_static_string("quillmere-tests");  // so that quark 1 exists
    dl_iterate_phdr(holdGLibQuarkTable, nullptr);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    // The suites steer their shells' startup through zsh's ZDOTDIR, whatever the login
    // shell of whoever runs them; tests of other shells name theirs.
    qputenv("SHELL", "/bin/zsh");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(qEnvironmentVariable("QM_UI_GRAPHICS") == QStringLiteral("opengl")
                                     ? QSGRendererInterface::OpenGL
                                     : QSGRendererInterface::Software);
    std::optional<qm::SystemLibraryLeakScope> startingQt(std::in_place);
    QGuiApplication app(argc, argv);
    startingQt.reset();
    const int result = RUN_ALL_TESTS();
    // Callers of work still running on a worker thread resume before the application goes.
    qm::WorkerThread::finishPending(std::chrono::seconds(10));
    return result;
}
