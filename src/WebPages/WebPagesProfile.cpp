#include "WebPages/WebPagesProfile.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQuickWebEngineProfile>

#include "Foundation/Runtime/SupportDirectory.h"
#include "UI/Browser/WebEngineEnvironment.h"

namespace qm::WebPagesProfile {

QQuickWebEngineProfile* shared() {
    static QPointer<QQuickWebEngineProfile> made;
    if (made) return made.data();
    WebEngineEnvironment::setFlagsIfUnset();
    const QString storage = SupportDirectory::filePath(QStringLiteral("Browser"));
    // The page's cookies and storage are the user's: nobody else on the machine reads them.
    const mode_t previous = umask(0077);
    QDir().mkpath(storage + QStringLiteral("/Cache"));
    umask(previous);
    chmod(QFile::encodeName(storage).constData(), 0700);
    auto* profile = new QQuickWebEngineProfile(QCoreApplication::instance());
    profile->setStorageName(QStringLiteral("Browser"));
    profile->setOffTheRecord(false);
    profile->setPersistentStoragePath(storage);
    profile->setCachePath(storage + QStringLiteral("/Cache"));
    profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::AllowPersistentCookies);
    made = profile;
    return profile;
}

}  // namespace qm::WebPagesProfile
