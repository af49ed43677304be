#pragma once

#include <QString>

// The desktop portal's names, shared by the portal's users.
namespace qm::DesktopPortal {

inline QString service() { return QStringLiteral("org.freedesktop.portal.Desktop"); }
inline QString path() { return QStringLiteral("/org/freedesktop/portal/desktop"); }
inline QString requestInterface() { return QStringLiteral("org.freedesktop.portal.Request"); }

// Where the portal answers a request made with `token`: its path is fixed by the caller's
// unique name, so the answer is listened for before the request goes out.
inline QString requestPath(const QString& uniqueName, const QString& token) {
    QString sender = uniqueName.mid(1);
    sender.replace(u'.', u'_');
    return path() + QStringLiteral("/request/") + sender + u'/' + token;
}

}  // namespace qm::DesktopPortal
