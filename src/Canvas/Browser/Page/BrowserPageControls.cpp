#include "Canvas/Browser/Page/BrowserPageControls.h"

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Page/BrowserLinkClicks.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

QCoro::Task<QJsonObject> BrowserPageControls::clickByText(QString, qint64, QString, std::optional<QString>,
                                                          EffectCancellationTokenPtr) {
    co_return QJsonObject{{QStringLiteral("error"), QStringLiteral("Couldn't click that.")}};
}

QCoro::Task<QJsonObject> BrowserPageControls::pageMedia(QString, QString, qint64, EffectCancellationTokenPtr) {
    co_return QJsonObject{{QStringLiteral("error"), QStringLiteral("Couldn't control the media.")}};
}

QCoro::Task<void> BrowserPageControls::reinforceMedia(const QString&, const QString&) { co_return; }

}  // namespace qm
