#pragma once

#include <chrono>
#include <functional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QProcessEnvironment;

namespace qm::test {

// Runs the event loop until `done` holds or `limit` passes; true when it held.
// For waiting on real processes and sockets, never on the application's own timers.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Writes the file, its folders made, dated `secondsAgo` before now; a failure is recorded
// when it cannot be.
void writeDatedFile(const QString& path, const QByteArray& bytes, qint64 secondsAgo = 0);

// Removes `path` and what it holds, trying again while a process that used it still takes
// its own files out (dbus-run-session returns without waiting for its bus, which unlinks
// its socket on the way out): a removal that meets an entry gone under it leaves the folder
// behind. False if it still stands after `limit`.
bool removeFolderOnceLeft(const QString& path, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The directory holding the test executables and helper programs.
QString binaryDirectory();

// Runs the current test again in a child process as the unprivileged user "nobody"
// and records a failure unless it passed there. For checks that file modes make,
// which do not bind the superuser: `if (::geteuid() == 0) return rerunAsUnprivilegedUser();`
void rerunAsUnprivilegedUser();

// Runs the current test again in a child process, its executable behind the words of
// `launcher` (none: run directly), in `environment`, and records a failure unless the test
// itself ran and passed there within `limit`.
void rerunCurrentTest(const QStringList& launcher, const QProcessEnvironment& environment,
                      std::chrono::milliseconds limit);

// Collects the messages logged on one category while it lives, and passes every message
// on. One at a time.
class CategoryLog {
public:
    explicit CategoryLog(const char* category);
    ~CategoryLog();
    CategoryLog(const CategoryLog&) = delete;
    CategoryLog& operator=(const CategoryLog&) = delete;

    const QStringList& messages() const { return s_messages; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    static inline const char* s_category = nullptr;
    static inline QStringList s_messages;
    static inline QtMessageHandler s_previous = nullptr;
};

}  // namespace qm::test
