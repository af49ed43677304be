#include "Canvas/Browser/Page/BrowserBoundSearch.h"

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Page/BrowserElementBindings.h"
#include "Canvas/Browser/Page/BrowserPageReader.h"
#include "Canvas/Browser/Page/BrowserScriptBridge.h"
#include "Canvas/Browser/Page/BrowserSubmitContracts.h"
#include "Canvas/Browser/Policy/BoundBrowserSearchRequestPolicy.h"
#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"

namespace qm {

namespace {

// Follows "const expected, token, fieldName, formAction, formMethod"; the form is read as the
// binding read it.
const QString kBoundSearchCheckBody = QStringLiteral(R"JS(
  const used = runtime.consume(token, 'field');
  if (used.error) return JSON.stringify({error: used.error});
  if (location.href !== expected) return JSON.stringify({error: 'The page changed before the search.'});
  const el = used.node;
  const owner = el.form instanceof HTMLFormElement ? el.form : el.closest('form');
  const name = Element.prototype.getAttribute.call(el, 'name') || '';
  const form = runtime.form(el);
  if (!owner || name !== fieldName || form.action !== formAction || form.method !== formMethod)
    return JSON.stringify({error: 'The bound search structure changed before navigation.'});
  return JSON.stringify({ok: true, boundURL: location.href, field_name: name, form_action: form.action,
                         form_method: form.method});
)JS");

QJsonObject searchFailure(const QString& error) {
    return QJsonObject{{QStringLiteral("error"), error},
                       {QStringLiteral("status"), QStringLiteral("failed")},
                       {QStringLiteral("verified"), false}};
}

QJsonObject searchCancelled() {
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("cancelled")}, {QStringLiteral("verified"), false}};
}

bool isCancelled(const EffectCancellationTokenPtr& token) { return token && token->isCancelled(); }

}  // namespace

QString BrowserBoundSearch::checkScript(const QString& expectedURL, const QString& domToken, const QString& fieldName,
                                        const QString& formAction, const QString& formMethod) {
    return QStringLiteral("(() => {\n  const runtime = ") + BrowserElementBindings::runtimeInstaller() +
           QStringLiteral(";\n  const expected = ") + BrowserNodeModel::jsonString(expectedURL) +
           QStringLiteral(";\n  const token = ") + BrowserNodeModel::jsonString(domToken) +
           QStringLiteral(";\n  const fieldName = ") + BrowserNodeModel::jsonString(fieldName) +
           QStringLiteral(";\n  const formAction = ") + BrowserNodeModel::jsonString(formAction) +
           QStringLiteral(";\n  const formMethod = ") + BrowserNodeModel::jsonString(formMethod.toLower()) +
           QStringLiteral(";") + kBoundSearchCheckBody + QStringLiteral("})()");
}

QCoro::Task<QJsonObject> BrowserBoundSearch::navigate(QString text, QString expectedURL, qint64 generation,
                                                      QString domToken, QString expectedFieldName,
                                                      QString expectedFormAction, QString expectedFormMethod,
                                                      EffectCancellationTokenPtr token) {
    const QPointer<BrowserNodeModel> model = m_model;
    BrowserPageReader reader(model);
    auto guarding = reader.guardBoundAction(expectedURL, generation, QStringLiteral("bound_search"), token);
    const std::optional<QJsonObject> stopped = co_await guarding;
    if (stopped) co_return *stopped;

    BrowserScriptBridge scripts(model);
    auto binding = scripts.runJSON(
        checkScript(expectedURL, domToken, expectedFieldName, expectedFormAction, expectedFormMethod),
        QStringLiteral("Couldn't bind that search."), expectedURL, generation, BrowserEngine::automationWorld, token);
    const QJsonObject answer = co_await binding;
    if (answer.contains(QStringLiteral("error")) || answer.contains(QStringLiteral("status"))) co_return answer;

    const QJsonObject unsafe =
        searchFailure(QStringLiteral("The bound search did not produce one safe same-origin GET request."));
    if (answer.value(QStringLiteral("field_name")) != QJsonValue(expectedFieldName) ||
        answer.value(QStringLiteral("form_action")) != QJsonValue(expectedFormAction) ||
        answer.value(QStringLiteral("form_method")) != QJsonValue(expectedFormMethod.toLower()))
        co_return unsafe;
    const QUrl pageURL(expectedURL);
    if (!pageURL.isValid()) co_return unsafe;
    const std::optional<QUrl> request = BoundBrowserSearchRequestPolicy::requestURL(
        pageURL, expectedFormAction, expectedFormMethod, expectedFieldName, text);
    if (!request) co_return unsafe;
    // No verdict offline is no objection: the card's delegate resolves the host before anything is sent.
    const std::optional<BrowserNavigationPolicy::Verdict> offline = BrowserNavigationPolicy::preflight(*request);
    if (offline && !offline->allowed) co_return unsafe;

    if (!model) co_return searchFailure(QStringLiteral("WebKit did not accept the bound search navigation."));
    const std::optional<bool> started = model->loadIndependently(*request, token);
    if (!started) co_return searchCancelled();
    if (!*started) {
        if (isCancelled(token)) co_return searchCancelled();
        co_return searchFailure(QStringLiteral("WebKit did not accept the bound search navigation."));
    }

    const QString requested = request->toString(QUrl::FullyEncoded);
    BrowserSubmitContracts contracts(model, *m_clock);
    auto proving = contracts.boundSearchNavigation(requested, quint64(generation));
    const BrowserAutomationResultContract contract = co_await proving;
    QJsonObject result{{QStringLiteral("requested_url"), requested},
                       {QStringLiteral("requested_field"), expectedFieldName}};
    BrowserSubmitContracts::insertVerification(result, model.data(), generation);
    contract.applyTo(result);
    co_return result;
}

}  // namespace qm
