#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "ControlDaemon/DaemonTools.h"
#include "ControlDaemon/SessionPolicy.h"
#include "Foundation/Runtime/Clock.h"

namespace qm::ControlDaemon {

// Turns one request line of the socket protocol into its answer line: the readiness
// probe ("metadata") and tool calls, each call checked against the display, delivery
// mode and session policy before the tools run it. One request at a time, on the
// thread that owns the desktop (the main thread).
class DaemonDispatcher {
public:
    // What calls run on: the daemon's tools, or a test's stand-ins.
    struct Tools {
        std::function<CallTarget(const QString& tool, const QJsonObject& args)> target;
        std::function<QJsonObject(const QString& tool, const QJsonObject& args)> call;
        // The tools this system can do, in the vocabulary's order.
        QStringList available;
    };
    struct Options {
        // Bounded mode: the session policy read at start. Unrestricted mode has none.
        std::optional<SessionPolicy> policy;
    };

    DaemonDispatcher(Tools tools, Options options, Clock& clock);

    static Tools toolsOf(DaemonTools& tools);

    // The answer to one request line (without its line feed), with its line feed.
    QByteArray answer(const QByteArray& line);
    // The tools this session may use: those the system can do that the policy allows.
    QStringList sessionTools() const;

private:
    QByteArray call(const QJsonObject& request);
    QJsonObject checkedCall(const QString& tool, const QJsonObject& args);
    bool expired();

    Tools m_tools;
    Options m_options;
    Clock& m_clock;
    Nanoseconds m_started;
    Nanoseconds m_lastCall;
    bool m_expired = false;
};

}  // namespace qm::ControlDaemon
