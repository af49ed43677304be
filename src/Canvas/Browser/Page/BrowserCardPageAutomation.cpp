#include "Canvas/Browser/Page/BrowserCardPageAutomation.h"

#include <QJsonArray>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

namespace {

std::optional<QString> automationText(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

BrowserNavigationEvidence automationEvidence(const QJsonObject& evidence) {
    BrowserNavigationEvidence parsed;
    parsed.requestedURL = automationText(evidence, QStringLiteral("requested_url"));
    parsed.normalizedHost = automationText(evidence, QStringLiteral("normalized_host"));
    parsed.reason = automationText(evidence, QStringLiteral("reason"));
    parsed.phase = automationText(evidence, QStringLiteral("phase")).value_or(QString());
    parsed.allowed = evidence.value(QStringLiteral("allowed")) == QJsonValue(true);
    const QJsonValue addresses = evidence.value(QStringLiteral("resolved_addresses"));
    if (addresses.isArray()) {
        QStringList texts;
        for (const QJsonValue& address : addresses.toArray())
            if (address.isString()) texts.append(address.toString());
        parsed.resolvedAddresses = texts;
    }
    return parsed;
}

BrowserLinkValidation automationValidation(const QJsonObject& result) {
    BrowserLinkValidation validation;
    validation.error = automationText(result, QStringLiteral("error"));
    if (validation.error) return validation;
    validation.status = automationText(result, QStringLiteral("status"));
    validation.verified = result.value(QStringLiteral("verified")) == QJsonValue(true);
    const QJsonValue number = result.value(QStringLiteral("link_number"));
    if (number.isDouble()) validation.linkNumber = number.toInteger();
    validation.linkTitle = automationText(result, QStringLiteral("link_title"));
    const QJsonValue evidence = result.value(QStringLiteral("navigation_evidence"));
    if (evidence.isObject()) validation.evidence = automationEvidence(evidence.toObject());
    return validation;
}

}  // namespace

BrowserCardPageAutomation::BrowserCardPageAutomation(BrowserNodeModel& model, Clock& clock)
    : m_model(&model),
      m_scripts(m_model),
      m_reader(m_model),
      m_clicks(m_model, clock),
      m_elements(m_model, clock),
      m_boundSearch(m_model, clock),
      m_controls(m_model, m_clicks, clock) {}

QCoro::Task<std::optional<BrowserPageBinding>> BrowserCardPageAutomation::automationBinding(bool verifyDestination) {
    if (verifyDestination) {
        const std::optional<QJsonObject> refused =
            co_await m_reader.validateCurrentPageForAutomation(QStringLiteral("bind_action"));
        if (refused) co_return std::nullopt;
    }
    const QPointer<BrowserNodeModel> model = m_model;
    if (!model) co_return std::nullopt;
    const std::optional<QString> address = BrowserPageReader::currentAddress(*model);
    if (!address) co_return std::nullopt;
    QString title = model->engine()->title();
    if (title.isEmpty()) title = model->pageTitle();
    co_return BrowserPageBinding{*address, title, qint64(model->navigationState().navigationGeneration)};
}

QCoro::Task<std::optional<BrowserElementBinding>> BrowserCardPageAutomation::automationBinding(BrowserElementKind kind,
                                                                                               QString query) {
    co_return co_await m_elements.bind(kind, std::move(query));
}

QCoro::Task<QJsonObject> BrowserCardPageAutomation::fillField(QString text, bool submit, QString expectedURL,
                                                              qint64 generation, QString domToken,
                                                              EffectCancellationTokenPtr token) {
    co_return co_await m_elements.fillField(std::move(text), submit, std::move(expectedURL), generation,
                                            std::move(domToken), std::move(token));
}

QCoro::Task<QJsonObject> BrowserCardPageAutomation::navigateBoundSearch(
    QString text, QString expectedURL, qint64 generation, QString domToken, QString expectedFieldName,
    QString expectedFormAction, QString expectedFormMethod, EffectCancellationTokenPtr token) {
    co_return co_await m_boundSearch.navigate(std::move(text), std::move(expectedURL), generation, std::move(domToken),
                                              std::move(expectedFieldName), std::move(expectedFormAction),
                                              std::move(expectedFormMethod), std::move(token));
}

QCoro::Task<QJsonObject> BrowserCardPageAutomation::clickByText(QString expectedURL, qint64 generation,
                                                                QString domToken, std::optional<QString> expectedHref,
                                                                EffectCancellationTokenPtr token) {
    co_return co_await m_controls.clickByText(std::move(expectedURL), generation, std::move(domToken),
                                              std::move(expectedHref), std::move(token));
}

QCoro::Task<QJsonObject> BrowserCardPageAutomation::pageMedia(QString action, QString expectedURL, qint64 generation,
                                                              EffectCancellationTokenPtr token) {
    co_return co_await m_controls.pageMedia(std::move(action), std::move(expectedURL), generation, std::move(token));
}

QCoro::Task<QJsonObject> BrowserCardPageAutomation::scroll(QString direction, QString expectedURL, qint64 generation,
                                                           EffectCancellationTokenPtr token) {
    co_return co_await m_elements.scroll(std::move(direction), std::move(expectedURL), generation, std::move(token));
}

QCoro::Task<BrowserLinkValidation> BrowserCardPageAutomation::validateLinkDestination(qint64 number,
                                                                                      QString selectionScope) {
    const QJsonObject result = co_await m_reader.validateLinkDestination(number, std::move(selectionScope));
    co_return automationValidation(result);
}

QCoro::Task<std::expected<BrowserPageReading, QString>> BrowserCardPageAutomation::readPage(
    std::optional<QString> expectedURL, std::optional<qint64> generation) {
    const QJsonObject result = co_await readPageResult(std::move(expectedURL), generation);
    if (const std::optional<QString> error = automationText(result, QStringLiteral("error")))
        co_return std::unexpected(*error);
    const QPointer<BrowserNodeModel> model = m_model;
    if (!model || !model->lastPageReading())
        co_return std::unexpected(QStringLiteral("The browser has no loaded public page."));
    co_return *model->lastPageReading();
}

QCoro::Task<QJsonObject> BrowserCardPageAutomation::readPageResult(std::optional<QString> expectedURL,
                                                                   std::optional<qint64> generation) {
    co_return co_await m_reader.readPage(std::move(expectedURL), generation);
}

QCoro::Task<QJsonObject> BrowserCardPageAutomation::linkDestinationResult(qint64 number, QString selectionScope) {
    co_return co_await m_reader.validateLinkDestination(number, std::move(selectionScope));
}

QCoro::Task<std::optional<QJsonObject>> BrowserCardPageAutomation::validateBoundPage(QString expectedURL,
                                                                                     qint64 generation, QString phase,
                                                                                     BrowserDestinationCheck check) {
    co_return co_await m_reader.validateBoundPage(std::move(expectedURL), generation, std::move(phase), check);
}

QCoro::Task<std::optional<QJsonObject>> BrowserCardPageAutomation::validateCurrentPageForAutomation(QString phase) {
    co_return co_await m_reader.validateCurrentPageForAutomation(std::move(phase));
}

bool BrowserCardPageAutomation::pageLinkSnapshotIsCurrent() const {
    return m_model && BrowserPageReader::pageLinkSnapshotIsCurrent(*m_model);
}

std::optional<BrowserPageLink> BrowserCardPageAutomation::pageLink(qint64 number, const QString& selectionScope) const {
    if (!m_model) return std::nullopt;
    return BrowserPageReader::pageLink(*m_model, number, selectionScope);
}

QJsonObject BrowserCardPageAutomation::clickLink(qint64 number, const QString& selectionScope,
                                                 const QString& expectedHref, const EffectCancellationTokenPtr& token) {
    return m_clicks.clickLink(number, selectionScope, expectedHref, token);
}

QCoro::Task<QJsonObject> BrowserCardPageAutomation::clickLinkAndAwaitReceipt(qint64 number, QString selectionScope,
                                                                             QString expectedHref,
                                                                             EffectCancellationTokenPtr token) {
    co_return co_await m_clicks.clickLinkAndAwaitReceipt(number, std::move(selectionScope), std::move(expectedHref),
                                                         std::move(token));
}

QCoro::Task<BrowserAutomationResultContract> BrowserCardPageAutomation::clickNavigationContract(
    std::optional<QString> expectedHref, quint64 sourceGeneration, quint64 expectedIntentEpoch) {
    co_return co_await m_clicks.clickNavigationContract(std::move(expectedHref), sourceGeneration, expectedIntentEpoch);
}

std::shared_ptr<BrowserCardPageAutomation> makeBrowserPageAutomation(BrowserNodeModel& model) {
    return makeBrowserPageAutomation(model, Clock::system());
}

std::shared_ptr<BrowserCardPageAutomation> makeBrowserPageAutomation(BrowserNodeModel& model, Clock& clock) {
    return std::make_shared<BrowserCardPageAutomation>(model, clock);
}

}  // namespace qm
