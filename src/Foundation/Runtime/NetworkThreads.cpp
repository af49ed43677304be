#include "Foundation/Runtime/NetworkThreads.h"

#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>

namespace qm::NetworkThreads {
namespace {

// The name Qt gives the thread, as the kernel keeps it (15 bytes).
constexpr QByteArrayView kThreadName = "QNetworkAccessM";

bool anyLeft() {
    const QString own = QString::number(::syscall(SYS_gettid));
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        if (task == own) continue;
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        // A thread that ended between the listing and the read is gone already.
        if (!comm.open(QIODevice::ReadOnly)) continue;
        if (comm.readAll().trimmed() == kThreadName) return true;
    }
    return false;
}

}  // namespace

bool waitUntilEnded(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (anyLeft()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void releaseAll(std::chrono::milliseconds limit) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    qDeleteAll(app->findChildren<QNetworkAccessManager*>(Qt::FindDirectChildrenOnly));
    waitUntilEnded(limit);
}

}  // namespace qm::NetworkThreads
