#pragma once

#include <expected>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "ControlDaemon/DaemonTools.h"
#include "Foundation/Runtime/Clock.h"

namespace qm::ControlDaemon {

// Why the session policy refused a call: the "refusal" of the call's result.
struct SessionRefusal {
    QString code;
    QString message;
    bool operator==(const SessionRefusal&) const = default;
};

// A bounded session's policy file (session.yaml), read once at start: which tools the
// session may run, on which applications, where it may write files, whether it may read
// the whole display, and when it ends. Immutable once loaded; any thread.
class SessionPolicy {
public:
    struct WriteFolder {
        QString path;
        bool recursive = false;
    };

    // Reads the file only when it is a regular file of this user with mode 0600, not
    // reached through a link. The error is a one-line reason for stderr.
    static std::expected<SessionPolicy, QString> load(const QString& path);
    static std::expected<SessionPolicy, QString> parse(const QByteArray& text);

    const QStringList& allowedTools() const { return m_tools; }
    const QStringList& applications() const { return m_applications; }
    std::optional<Nanoseconds> expiresAfter() const { return m_expiresAfter; }
    std::optional<Nanoseconds> idleTimeout() const { return m_idleTimeout; }

    // The refusal of a call of `tool` on `target`, or none when the policy admits it.
    std::optional<SessionRefusal> refusal(const QString& tool, const CallTarget& target) const;

    // "120m", "20m", "2s", "1h": a positive whole number and its unit.
    static std::optional<Nanoseconds> duration(const QString& text);

private:
    std::optional<SessionRefusal> applicationRefusal(const QString& tool, const CallTarget& target) const;
    bool mayWrite(const QString& file) const;
    bool admitsApplication(const QString& applicationId) const;

    QStringList m_tools;
    QStringList m_applications;
    QList<WriteFolder> m_writeFolders;
    bool m_display = false;
    std::optional<Nanoseconds> m_expiresAfter;
    std::optional<Nanoseconds> m_idleTimeout;
};

}  // namespace qm::ControlDaemon
