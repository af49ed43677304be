#include "ComputerUse/Runtime/CuaDaemonProcess.h"

#include <QCoreApplication>
#include <QTimer>

#include "ComputerUse/Runtime/CuaDriverLifeline.h"

namespace qm {

CuaDaemonProcess::CuaDaemonProcess(Clock& clock) : m_process(clock) {
    const auto forward = [this](const QByteArray& bytes) {
        if (bytes.isEmpty() || !m_output) return;
        m_output(QString::fromUtf8(bytes));
    };
    m_process.onStandardOutput = forward;
    m_process.onStandardError = forward;
    m_process.onExit = [this](std::optional<std::int32_t> code) { exited(code); };
}

std::expected<void, QString> CuaDaemonProcess::start(const QString& executable, const QStringList& arguments,
                                                     const QString& directory,
                                                     const StreamingProcess::Environment& environment) {
    return m_process.start(executable, arguments, directory, environment);
}

void CuaDaemonProcess::clearHandlers() {
    m_output = {};
    m_exit = {};
}

void CuaDaemonProcess::retire(CuaDriverLifeline& lifeline, std::chrono::milliseconds grace,
                              std::function<void()> afterExit) {
    clearHandlers();
    m_retired = true;
    if (hasExited() || pid() <= 0) return;
    m_afterRetirement = std::move(afterExit);
    m_keepAlive = shared_from_this();
    lifeline.terminate(pid(), grace);
}

void CuaDaemonProcess::exited(std::optional<std::int32_t> code) {
    // The handler may drop its owner's last reference to this holder.
    std::shared_ptr<CuaDaemonProcess> self = shared_from_this();
    m_exitStatus = code.value_or(-1);
    if (auto handler = m_exit) handler(*m_exitStatus);
    if (auto after = std::exchange(m_afterRetirement, {})) after();
    m_keepAlive.reset();
    // The process object may not go inside its own callback: the last reference drops
    // on the next turn of the event loop.
    QTimer::singleShot(0, QCoreApplication::instance(), [self] {});
}

}  // namespace qm
