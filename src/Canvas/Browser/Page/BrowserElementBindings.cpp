#include "Canvas/Browser/Page/BrowserElementBindings.h"

#include <chrono>
#include <cmath>

#include <QCryptographicHash>
#include <QUuid>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Page/BrowserPageReader.h"
#include "Canvas/Browser/Page/BrowserScriptBridge.h"
#include "Canvas/Browser/Page/BrowserSubmitContracts.h"
#include "Canvas/Browser/Policy/BrowserAutomationResultContract.h"
#include "Foundation/Runtime/Clock.h"

using namespace std::chrono_literals;

namespace qm {

namespace {

const QString kPostconditionUnverified =
    QStringLiteral("The browser action may have reached the page, but its postcondition could not be verified.");

// Jumps at once (never an animated scroll, which could keep the page's process busy for long)
// and answers where it started. Follows "const expected, direction".
const QString kScrollScriptBody = QStringLiteral(R"JS(
  if (location.href !== expected) return JSON.stringify({error: 'The page changed before the scroll.'});
  const root = document.scrollingElement || document.documentElement;
  const before = (root && typeof root.scrollTop === 'number' ? root.scrollTop : window.scrollY) || 0;
  const height = root ? root.scrollHeight : 0;
  const maximum = Math.max(0, height - window.innerHeight);
  let target;
  if (direction === 'up') target = Math.max(0, before - 0.8 * window.innerHeight);
  else if (direction === 'top') target = 0;
  else if (direction === 'bottom') target = maximum;
  else target = Math.min(maximum, before + 0.8 * window.innerHeight);
  window.scrollTo({top: target, left: window.scrollX, behavior: 'auto'});
  return JSON.stringify({ok: true, boundURL: location.href, before_y: before, maximum_y: maximum});
)JS");

const QString kScrollReadBackBody = QStringLiteral(R"JS(
  const root = document.scrollingElement || document.documentElement;
  const after = (root && typeof root.scrollTop === 'number' ? root.scrollTop : window.scrollY) || 0;
  const height = root ? root.scrollHeight : 0;
  return JSON.stringify({ok: true, boundURL: location.href, after_y: after,
                         maximum_y: Math.max(0, height - window.innerHeight)});
)JS");

QString scrollScript(const QString& expectedURL, const QString& direction) {
    return QStringLiteral("(() => {\n  const expected = ") + BrowserNodeModel::jsonString(expectedURL) +
           QStringLiteral(";\n  const direction = ") + BrowserNodeModel::jsonString(direction) + QStringLiteral(";") +
           kScrollScriptBody + QStringLiteral("})()");
}

QString scrollReadBackScript() { return QStringLiteral("(() => {") + kScrollReadBackBody + QStringLiteral("})()"); }

std::optional<double> scrollNumber(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble() || !std::isfinite(value.toDouble())) return std::nullopt;
    return value.toDouble();
}

// Whether the settled position went the asked way, within 2 pixels.
bool scrollMet(const QString& direction, double before, double after, double maximum) {
    const double most = std::max(0.0, maximum);
    if (direction == u"top") return after <= 2;
    if (direction == u"bottom") return std::abs(after - most) <= 2;
    if (direction == u"up") return after < before - 2 || (before <= 2 && after <= 2);
    return after > before + 2 || (before >= most - 2 && after >= most - 2);
}

QString bindingText(const QJsonObject& answer, const QString& key) {
    const QJsonValue value = answer.value(key);
    return value.isString() ? value.toString() : QString();
}

}  // namespace

QString BrowserElementBindings::fingerprintDigest(const QString& fingerprint) {
    return QString::fromLatin1(QCryptographicHash::hash(fingerprint.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<std::optional<BrowserElementBinding>> BrowserElementBindings::bind(BrowserElementKind kind, QString query) {
    const QPointer<BrowserNodeModel> model = m_model;
    BrowserPageReader reader(model);
    auto checking = reader.validateCurrentPageForAutomation(QStringLiteral("bind_action"));
    const std::optional<QJsonObject> refused = co_await checking;
    if (refused || !model) co_return std::nullopt;
    const std::optional<QString> address = BrowserPageReader::currentAddress(*model);
    if (!address) co_return std::nullopt;
    const quint64 generation = model->navigationState().navigationGeneration;

    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString needle = query.trimmed().toLower();
    BrowserScriptBridge scripts(model);
    auto binding = scripts.runIsolatedJSON(bindingScript(*address, kind, needle, token));
    const std::optional<QJsonObject> answer = co_await binding;
    if (!answer || answer->value(QStringLiteral("ok")) != QJsonValue(true) ||
        answer->value(QStringLiteral("boundURL")) != QJsonValue(*address) ||
        answer->value(QStringLiteral("token")) != QJsonValue(token) ||
        answer->value(QStringLiteral("kind")) != QJsonValue(rawValue(kind)) ||
        !answer->value(QStringLiteral("fingerprint")).isString())
        co_return std::nullopt;
    // The page must still be the one bound, after the script as before it.
    if (!model || model->navigationState().navigationGeneration != generation ||
        BrowserPageReader::currentAddress(*model) != address)
        co_return std::nullopt;

    BrowserElementBinding bound;
    bound.url = *address;
    bound.generation = qint64(generation);
    bound.token = token;
    bound.kind = kind;
    bound.fingerprintSHA256 = fingerprintDigest(answer->value(QStringLiteral("fingerprint")).toString());
    bound.label = bindingText(*answer, QStringLiteral("label"));
    bound.tag = bindingText(*answer, QStringLiteral("tag"));
    bound.inputType = bindingText(*answer, QStringLiteral("inputType"));
    bound.role = bindingText(*answer, QStringLiteral("role"));
    bound.href = bound.tag == u"a" ? bindingText(*answer, QStringLiteral("href")) : QString();
    bound.hasForm = answer->value(QStringLiteral("hasForm")) == QJsonValue(true);
    bound.name = bindingText(*answer, QStringLiteral("fieldName"));
    bound.formAction = bindingText(*answer, QStringLiteral("formAction"));
    bound.formMethod = bindingText(*answer, QStringLiteral("formMethod"));
    co_return bound;
}

QCoro::Task<QJsonObject> BrowserElementBindings::fillField(QString text, bool submit, QString expectedURL,
                                                           qint64 generation, QString domToken,
                                                           EffectCancellationTokenPtr token) {
    const QPointer<BrowserNodeModel> model = m_model;
    BrowserPageReader reader(model);
    auto guarding = reader.guardBoundAction(expectedURL, generation, QStringLiteral("fill_field"), token);
    const std::optional<QJsonObject> stopped = co_await guarding;
    if (stopped) co_return *stopped;

    BrowserScriptBridge scripts(model);
    auto filling = scripts.runUserAction(fillScript(expectedURL, domToken, text, submit),
                                         QStringLiteral("Couldn't fill the field."), expectedURL, generation, token);
    QJsonObject result = co_await filling;
    if (result.contains(QStringLiteral("error")) || result.contains(QStringLiteral("status"))) co_return result;

    const bool verified = result.value(QStringLiteral("field_value_verified")) == QJsonValue(true);
    if (submit && verified) {
        BrowserSubmitContracts contracts(model, *m_clock);
        auto proving = contracts.fieldSubmitNavigation(text, expectedURL, quint64(generation));
        const BrowserAutomationResultContract contract = co_await proving;
        BrowserSubmitContracts::insertVerification(result, model.data(), generation);
        contract.applyTo(result);
        co_return result;
    }
    if (!submit && verified) {
        BrowserAutomationResultContract{QStringLiteral("succeeded"), true,
                                        QStringLiteral("The field value was read back on the bound page.")}
            .applyTo(result);
        co_return result;
    }
    BrowserAutomationResultContract{QStringLiteral("uncertain"), false, kPostconditionUnverified}.applyTo(result);
    co_return result;
}

QCoro::Task<QJsonObject> BrowserElementBindings::scroll(QString direction, QString expectedURL, qint64 generation,
                                                        EffectCancellationTokenPtr token) {
    const QString way = direction.toLower();
    BrowserScriptBridge scripts(m_model);
    auto moving = scripts.runJSON(scrollScript(expectedURL, way), QStringLiteral("Couldn't scroll that page."),
                                  expectedURL, generation, BrowserEngine::automationWorld, token);
    QJsonObject result = co_await moving;
    if (result.contains(QStringLiteral("error")) || result.contains(QStringLiteral("status"))) co_return result;

    (void)co_await m_clock->sleep(150ms);
    auto reading =
        scripts.runJSON(scrollReadBackScript(), QStringLiteral("Couldn't verify the page's scroll position."),
                        expectedURL, generation, BrowserEngine::automationWorld, token);
    const QJsonObject settled = co_await reading;
    const std::optional<double> before = scrollNumber(result, QStringLiteral("before_y"));
    const std::optional<double> after = scrollNumber(settled, QStringLiteral("after_y"));
    const std::optional<double> maximum = scrollNumber(settled, QStringLiteral("maximum_y"));
    if (settled.contains(QStringLiteral("error")) || settled.contains(QStringLiteral("status")) || !before || !after ||
        !maximum) {
        BrowserAutomationResultContract{QStringLiteral("uncertain"), false, kPostconditionUnverified}.applyTo(result);
        co_return result;
    }
    result.insert(QStringLiteral("scrolled"), way);
    result.insert(QStringLiteral("settled_y"), *after);
    result.insert(QStringLiteral("maximum_y"), *maximum);
    if (scrollMet(way, *before, *after, *maximum))
        BrowserAutomationResultContract{QStringLiteral("succeeded"), true,
                                        QStringLiteral("The bound page's settled scroll position was read back.")}
            .applyTo(result);
    else
        BrowserAutomationResultContract{QStringLiteral("uncertain"), false,
                                        QStringLiteral("The page accepted the scroll request, but its settled "
                                                       "position did not match the requested direction.")}
            .applyTo(result);
    co_return result;
}

}  // namespace qm
