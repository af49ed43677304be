#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

class DesktopToolkit;
class ToolRouter;

// The user's own browsers, mail, messages, calls, shortcuts and maps. A page, a mail draft and a map open through
// the desktop's default handler and are answered "pending"; the services this computer has no stand-in for (the
// inbox, sending mail, iMessage, calls, Shortcuts) answer that they are not available, after the missing-argument
// replies. Main thread.
class ServiceTools {
public:
    // `toolkit` outlives these tools.
    explicit ServiceTools(DesktopToolkit& toolkit);

    void install(ToolRouter& router);

    QCoro::Task<QJsonObject> externalBrowser(QString action, std::optional<QString> url, std::optional<QString> match,
                                             std::optional<QString> browser, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> composeEmail(std::optional<QString> to, std::optional<QString> subject,
                                          std::optional<QString> body, bool send, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> openMaps(QString query, bool directions, EffectCancellationTokenPtr token);

    // The draft's mailto address; none when the recipient is not one plain address.
    static std::optional<QUrl> mailDraftAddress(const QString& to, const QString& subject, const QString& body);
    // The OpenStreetMap search, or route to the place, for the query as given.
    static QUrl mapAddress(const QString& query, bool directions);

private:
    // Opens the address inside the token's commit section; none when it was cancelled first.
    QCoro::Task<std::optional<bool>> openInsideCommit(QUrl address, EffectCancellationTokenPtr token);

    DesktopToolkit& m_toolkit;
};

}  // namespace qm
