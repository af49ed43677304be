#pragma once

#include <QString>

// The desktop portal's names, shared by the portal's users.
namespace qm::DesktopPortal {

inline QString service() { return QStringLiteral("org.freedesktop.portal.Desktop"); }
inline QString path() { return QStringLiteral("/org/freedesktop/portal/desktop"); }
inline QString requestInterface() { return QStringLiteral("org.freedesktop.portal.Request"); }

// How long a request waits for its reply, which is only its handle: the answer comes later as
// a signal. The first request starts the portal, and a session bus gives a starting service
// two minutes (Debian's session.conf) before it fails the call; a shorter wait gives up on a
// portal still starting on a loaded machine, and the question is never asked.
inline constexpr int requestTimeoutMs = 130000;

// Where the portal answers a request made with `token`: its path is fixed by the caller's
// unique name, so the answer is listened for before the request goes out.
inline QString requestPath(const QString& uniqueName, const QString& token) {
    QString sender = uniqueName.mid(1);
    sender.replace(u'.', u'_');
    return path() + QStringLiteral("/request/") + sender + u'/' + token;
}

}  // namespace qm::DesktopPortal
