#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include "Canvas/Browser/Policy/BrowserAutomationResultContract.h"
#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

class BrowserNodeModel;
class Clock;

// Opens a numbered link of the last reading as the card's own navigation to the address
// that was confirmed, never by touching the page, and waits for proof that the page which
// committed and settled is that one. Keeps no state; main thread only.
class BrowserLinkClicks {
public:
    BrowserLinkClicks(QPointer<BrowserNodeModel> model, Clock& clock) : m_model(std::move(model)), m_clock(&clock) {}

    // Starts the navigation and does not wait: {"status": "pending_validation", ...} or {"error"}.
    QJsonObject clickLink(qint64 number, const QString& selectionScope, const QString& expectedHref,
                          const EffectCancellationTokenPtr& token);
    // The click and its receipt: "succeeded" once the page read back proves it, else "uncertain".
    QCoro::Task<QJsonObject> clickLinkAndAwaitReceipt(qint64 number, QString selectionScope, QString expectedHref,
                                                      EffectCancellationTokenPtr token);
    // Watches, every 50 ms for about 12 seconds, for the expected page to commit under the
    // same intent and settle. A newer intent ends the wait as uncertain.
    QCoro::Task<BrowserAutomationResultContract> clickNavigationContract(std::optional<QString> expectedHref,
                                                                         quint64 sourceGeneration,
                                                                         quint64 expectedIntentEpoch);

private:
    QPointer<BrowserNodeModel> m_model;
    Clock* m_clock;
};

}  // namespace qm
