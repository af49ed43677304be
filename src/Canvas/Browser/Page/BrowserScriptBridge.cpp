#include "Canvas/Browser/Page/BrowserScriptBridge.h"

#include <memory>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QMetaObject>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Policy/BrowserAutomationResultPolicy.h"
#include "Foundation/Runtime/Completion.h"

namespace qm {

namespace {

using ScriptCompletion = Completion<std::optional<QVariant>>;

const QString kBridgeUnverified =
    QStringLiteral("The browser action may have reached the page, but its postcondition could not be verified.");
const QString kBridgeMayHaveReached = QStringLiteral(
    " The command may nevertheless have reached the page, so Quillmere will not claim failure or retry it "
    "automatically.");

QJsonObject bridgeFailed(const QString& error) {
    return QJsonObject{{QStringLiteral("error"), error},
                       {QStringLiteral("status"), QStringLiteral("failed")},
                       {QStringLiteral("verified"), false}};
}

QJsonObject bridgeUncertain(QJsonObject result) {
    BrowserAutomationResultContract{QStringLiteral("uncertain"), false, kBridgeUnverified}.applyTo(result);
    return result;
}

// Hands the script over; the completion gets its answer once. An engine destroyed first
// answers nothing, on a later turn, so the waiting step never resumes inside a destructor.
QMetaObject::Connection bridgeHandOff(BrowserEngine* engine, const QString& script, quint32 world,
                                      const std::shared_ptr<ScriptCompletion>& completion) {
    QMetaObject::Connection gone = QObject::connect(engine, &QObject::destroyed, [completion] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [completion] { completion->complete(std::nullopt); }, Qt::QueuedConnection);
    });
    engine->runJavaScript(script, world, [completion](const QVariant& result, bool ok) {
        completion->complete(ok ? std::optional<QVariant>(result) : std::nullopt);
    });
    return gone;
}

// What the page still says after the script: its generation and address, none once the card is gone.
struct BridgePageNow {
    std::optional<quint64> generation;
    std::optional<QString> url;
};

QJsonObject bridgeInterpret(QJsonObject answer, const std::optional<QString>& expectedBoundURL,
                            std::optional<qint64> expectedGeneration, const BridgePageNow& now) {
    const QJsonValue error = answer.value(QStringLiteral("error"));
    if (error.isString()) {
        if (answer.value(QStringLiteral("effect_started")) != QJsonValue(true)) return bridgeFailed(error.toString());
        answer.remove(QStringLiteral("error"));
        answer.insert(QStringLiteral("partial_changes_possible"), true);
        answer.insert(QStringLiteral("side_effect_may_have_started"), true);
        answer = bridgeUncertain(std::move(answer));
        answer.insert(QStringLiteral("note"), error.toString());
        return answer;
    }
    const QJsonValue bound = answer.value(QStringLiteral("boundURL"));
    if (expectedBoundURL && (!bound.isString() || bound.toString() != *expectedBoundURL))
        return bridgeFailed(QStringLiteral("The browser page changed before the action, so Quillmere stopped."));
    if (answer.value(QStringLiteral("ok")) != QJsonValue(true)) return bridgeUncertain({});
    answer.remove(QStringLiteral("ok"));
    answer.remove(QStringLiteral("boundURL"));
    if (!expectedGeneration) return answer;
    const bool sameGeneration =
        *expectedGeneration >= 0 && now.generation && *now.generation == quint64(*expectedGeneration);
    const bool sameAddress = !expectedBoundURL || (now.url && *now.url == *expectedBoundURL);
    if (sameGeneration && sameAddress) return answer;
    answer.insert(QStringLiteral("page_changed_during_action"), true);
    return bridgeUncertain(std::move(answer));
}

std::optional<QString> bridgeCurrentAddress(const BrowserNodeModel& model) {
    const BrowserEngine* engine = model.engine();
    if (!engine || engine->url().isEmpty()) return std::nullopt;
    return engine->url().toString(QUrl::FullyEncoded);
}

}  // namespace

QCoro::Task<std::optional<QVariant>> BrowserScriptBridge::evaluate(BrowserEngine* engine, QString script,
                                                                   quint32 world) {
    if (!engine) co_return std::nullopt;
    const auto completion = std::make_shared<ScriptCompletion>();
    const QMetaObject::Connection gone = bridgeHandOff(engine, script, world, completion);
    // A named awaiter: GCC 12 destroys a temporary one twice.
    ScriptCompletion::Awaiter answered{completion};
    std::optional<QVariant> value = co_await answered;
    QObject::disconnect(gone);
    co_return value;
}

std::optional<QJsonObject> BrowserScriptBridge::answerObject(const std::optional<QVariant>& value) {
    if (!value || value->typeId() != QMetaType::QString) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value->toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

QCoro::Task<QJsonObject> BrowserScriptBridge::runJSON(QString script, QString failure,
                                                      std::optional<QString> expectedBoundURL,
                                                      std::optional<qint64> expectedGeneration,
                                                      std::optional<quint32> world, EffectCancellationTokenPtr token,
                                                      std::function<void()> onEnqueue) {
    if (token && token->isCancelled())
        co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("cancelled")},
                              {QStringLiteral("verified"), false}};
    BrowserEngine* engine = m_model ? m_model->engine() : nullptr;
    // Nothing can have reached a page that is not there.
    if (!engine) co_return bridgeFailed(QStringLiteral("The browser has no loaded public page."));

    const auto completion = std::make_shared<ScriptCompletion>();
    const quint32 target = world.value_or(BrowserEngine::pageWorld);
    QMetaObject::Connection gone;
    auto handOff = [&] {
        if (onEnqueue) onEnqueue();
        gone = bridgeHandOff(engine, script, target, completion);
    };
    bool enqueued = true;
    if (token)
        enqueued = token->performIfActive(handOff);
    else
        handOff();
    if (!enqueued)
        co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("cancelled")},
                              {QStringLiteral("verified"), false},
                              {QStringLiteral("note"),
                               QStringLiteral("The browser action was cancelled before JavaScript was enqueued.")}};

    ScriptCompletion::Awaiter answered{completion};
    const std::optional<QVariant> value = co_await answered;
    QObject::disconnect(gone);
    const std::optional<QJsonObject> answer = answerObject(value);
    if (!answer)
        co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("uncertain")},
                              {QStringLiteral("verified"), false},
                              {QStringLiteral("note"), failure + kBridgeMayHaveReached}};
    BridgePageNow now;
    if (m_model) {
        now.generation = m_model->navigationState().navigationGeneration;
        now.url = bridgeCurrentAddress(*m_model);
    }
    co_return bridgeInterpret(*answer, expectedBoundURL, expectedGeneration, now);
}

QCoro::Task<QJsonObject> BrowserScriptBridge::runUserAction(QString script, QString failure, QString expectedBoundURL,
                                                            qint64 expectedGeneration,
                                                            EffectCancellationTokenPtr token) {
    const QPointer<BrowserNodeModel> model = m_model;
    const auto superseding = [model] {
        if (model) model->supersedeYouTubePlaybackForIndependentBrowserAction(false);
    };
    auto running = runJSON(std::move(script), std::move(failure), std::move(expectedBoundURL), expectedGeneration,
                           BrowserEngine::automationWorld, std::move(token), superseding);
    co_return co_await running;
}

QCoro::Task<std::optional<QJsonObject>> BrowserScriptBridge::runIsolatedJSON(QString script) {
    BrowserEngine* engine = m_model ? m_model->engine() : nullptr;
    const std::optional<QVariant> value = co_await evaluate(engine, std::move(script), BrowserEngine::automationWorld);
    std::optional<QJsonObject> answer = answerObject(value);
    if (!answer || answer->contains(QStringLiteral("error"))) co_return std::nullopt;
    co_return answer;
}

}  // namespace qm
