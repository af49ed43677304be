#pragma once

#include <expected>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include "Canvas/Browser/Card/BrowserPageAutomation.h"
#include "Canvas/Browser/Page/BrowserBoundSearch.h"
#include "Canvas/Browser/Page/BrowserElementBindings.h"
#include "Canvas/Browser/Page/BrowserLinkClicks.h"
#include "Canvas/Browser/Page/BrowserPageControls.h"
#include "Canvas/Browser/Page/BrowserPageReader.h"
#include "Canvas/Browser/Page/BrowserScriptBridge.h"

namespace qm {

class BrowserNodeModel;
class Clock;

// The page side of one browser card: its script bridge, reading and numbered link clicks,
// offered to the gate and binder as `BrowserPageAutomation` and, with the full result
// dictionaries, to the browser tools. Holds its card weakly: a call that outlives the card
// answers as for a page that changed. Main thread only.
class BrowserCardPageAutomation final : public BrowserPageAutomation {
public:
    BrowserCardPageAutomation(BrowserNodeModel& model, Clock& clock);

    // --- What the gate and binder ask.
    QCoro::Task<std::optional<BrowserPageBinding>> automationBinding(bool verifyDestination) override;
    QCoro::Task<std::optional<BrowserElementBinding>> automationBinding(BrowserElementKind kind,
                                                                        QString query) override;
    QCoro::Task<BrowserLinkValidation> validateLinkDestination(qint64 number, QString selectionScope) override;
    QCoro::Task<std::expected<BrowserPageReading, QString>> readPage(std::optional<QString> expectedURL,
                                                                     std::optional<qint64> generation) override;

    // --- The same operations with their tool-result dictionaries, and the rest of the page.
    QCoro::Task<QJsonObject> readPageResult(std::optional<QString> expectedURL, std::optional<qint64> generation);
    QCoro::Task<QJsonObject> linkDestinationResult(qint64 number, QString selectionScope);
    QCoro::Task<std::optional<QJsonObject>> validateBoundPage(QString expectedURL, qint64 generation, QString phase,
                                                              BrowserDestinationCheck check);
    QCoro::Task<std::optional<QJsonObject>> validateCurrentPageForAutomation(QString phase);
    bool pageLinkSnapshotIsCurrent() const;
    std::optional<BrowserPageLink> pageLink(qint64 number, const QString& selectionScope) const;
    QJsonObject clickLink(qint64 number, const QString& selectionScope, const QString& expectedHref,
                          const EffectCancellationTokenPtr& token);
    QCoro::Task<QJsonObject> clickLinkAndAwaitReceipt(qint64 number, QString selectionScope, QString expectedHref,
                                                      EffectCancellationTokenPtr token);
    QCoro::Task<BrowserAutomationResultContract> clickNavigationContract(std::optional<QString> expectedHref,
                                                                         quint64 sourceGeneration,
                                                                         quint64 expectedIntentEpoch);
    QCoro::Task<QJsonObject> scroll(QString direction, QString expectedURL, qint64 generation,
                                    EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> fillField(QString text, bool submit, QString expectedURL, qint64 generation,
                                       QString domToken, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> navigateBoundSearch(QString text, QString expectedURL, qint64 generation, QString domToken,
                                                 QString expectedFieldName, QString expectedFormAction,
                                                 QString expectedFormMethod, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> clickByText(QString expectedURL, qint64 generation, QString domToken,
                                         std::optional<QString> expectedHref, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> pageMedia(QString action, QString expectedURL, qint64 generation,
                                       EffectCancellationTokenPtr token);
    BrowserScriptBridge& scripts() { return m_scripts; }

private:
    QPointer<BrowserNodeModel> m_model;
    BrowserScriptBridge m_scripts;
    BrowserPageReader m_reader;
    BrowserLinkClicks m_clicks;
    BrowserElementBindings m_elements;
    BrowserBoundSearch m_boundSearch;
    BrowserPageControls m_controls;
};

// The page automation the application installs on each browser card (`setAutomation`).
std::shared_ptr<BrowserCardPageAutomation> makeBrowserPageAutomation(BrowserNodeModel& model);
std::shared_ptr<BrowserCardPageAutomation> makeBrowserPageAutomation(BrowserNodeModel& model, Clock& clock);

}  // namespace qm
