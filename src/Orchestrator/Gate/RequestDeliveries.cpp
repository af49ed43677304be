#include "Orchestrator/Gate/RequestDeliveries.h"

#include <utility>

#include <QJsonDocument>
#include <QJsonValue>

#include "Core/Ledger/ActionLedgerState.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/LedgerReceipts.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm {

namespace {

using namespace GateKeys;

const QString kDeliveredNote = QStringLiteral(
    "This exact delivery to that terminal was already made for this request by an earlier call, so it was not sent "
    "again.");
const QString kAttemptedNote = QStringLiteral(
    "This exact delivery to that terminal was already attempted for this request by an earlier call and may have "
    "reached it, so it was not sent again.");

// A prompt, draft submission or hand-off written into a card's composer.
bool isCardDelivery(ToolName tool) { return toolRow(tool).has(ToolTrait::terminalPromptEffect); }

// What reaches the card, without the tool: a send and an append of the same text type the
// same words, whichever the composer's state made of the call.
std::optional<QJsonObject> deliveredPart(ToolName tool, const QJsonObject& args, const GateBindings& bindings) {
    switch (tool) {
    case ToolName::sendPrompt:
    case ToolName::appendTerminalPrompt: {
        const QJsonValue text = args.value(kText);
        const QJsonValue submit = args.value(QStringLiteral("submit"));
        if (!text.isString() || !submit.isBool()) return std::nullopt;
        // The composer takes the words, not the spaces around them.
        return QJsonObject{{QStringLiteral("kind"), QStringLiteral("prompt")},
                           {QStringLiteral("text"), text.toString().trimmed()},
                           {QStringLiteral("submit"), submit}};
    }
    case ToolName::submitTerminalPrompt: return QJsonObject{{QStringLiteral("kind"), QStringLiteral("submit")}};
    case ToolName::handoffTerminalOutput: {
        const std::optional<QString>& source = bindings.handoffSource.idText;
        const QJsonValue instruction = args.value(QStringLiteral("instruction"));
        const QJsonValue submit = args.value(QStringLiteral("submit"));
        if (!source || !instruction.isString() || !submit.isBool()) return std::nullopt;
        return QJsonObject{{QStringLiteral("kind"), QStringLiteral("handoff")},
                           {QStringLiteral("source"), *source},
                           {QStringLiteral("instruction"), instruction},
                           {QStringLiteral("submit"), submit}};
    }
    default: return std::nullopt;
    }
}

const QString kEffectNote = QStringLiteral(
    "This exact action was already carried out for this request by an earlier call, so it was not done again. If the "
    "user asked for it more than once, say so instead of repeating it.");
const QString kAttemptedEffectNote = QStringLiteral(
    "This exact action was already attempted for this request by an earlier call and may have happened, so it was "
    "not done again.");

// A repeat that is the next step of the same request, not a second copy of the first:
// another scroll, another card opened.
bool repeatIsANewStep(ToolName tool, const QJsonObject& args) {
    if (toolRow(tool).has(ToolTrait::terminalLaunch)) return true;
    if (tool == ToolName::scrollBrowser || tool == ToolName::scrollScreenElements) return true;
    if (tool != ToolName::computerDriver) return false;
    return DriverToolVocabulary::callEffectKind(args) == DriverToolVocabulary::EffectKind::scroll;
}

// Any other effect: the tool, what the model asked of it and where the gate bound it. A
// reading's token stays in: the same control pressed again after a fresh reading is the
// next press of a sequence ("11" on a keypad), not a copy of the first.
std::optional<QJsonObject> effectPart(ToolName tool, const QJsonObject& args, const GateBindings& bindings) {
    if (!ToolSurface::riskProfile(tool, args).effectful || repeatIsANewStep(tool, args)) return std::nullopt;
    QJsonObject asked;
    for (auto it = args.begin(); it != args.end(); ++it)
        if (!it.key().startsWith(u'_')) asked.insert(it.key(), it.value());
    QJsonObject target;
    const auto put = [&](const char* key, const auto& value) {
        if (value) target.insert(QLatin1String(key), *value);
    };
    put("card", bindings.terminal.idText);
    put("control_app", bindings.screenControl.app);
    put("control_window", bindings.screenControl.window);
    put("control", bindings.screenControl.title);
    put("typing_app", bindings.typingTarget.app);
    put("typing_window", bindings.typingTarget.window);
    put("keyboard_app", bindings.keyboard.app);
    put("driver_pid", bindings.driver.pid);
    put("browser", bindings.page.browserIdText);
    return QJsonObject{{QStringLiteral("kind"), QStringLiteral("effect")},
                       {QStringLiteral("tool"), qint64(tool)},
                       {QStringLiteral("args"), asked},
                       {QStringLiteral("target"), target}};
}

// Whether the first delivery may have reached the card; a twin then must not type again.
bool mayHaveDelivered(const QJsonObject& result) {
    const QJsonValue committed = result.value(kCommitted);
    if (committed.isBool()) return committed.toBool();
    return LedgerReceipts::ledgerTerminalState(result) != ActionLedgerState::failed;
}

}  // namespace

std::optional<RequestDeliveries::Key> RequestDeliveries::key(const QString& tool, const QJsonObject& boundArgs,
                                                             const ToolExecutionContext& context) {
    const std::optional<ToolName> name = toolName(tool);
    if (!name) return std::nullopt;
    return key(*name, boundArgs, context);
}

std::optional<RequestDeliveries::Key> RequestDeliveries::key(ToolName name, const QJsonObject& boundArgs,
                                                             const ToolExecutionContext& context) {
    return key(name, GateBindingsJson::withoutBoundKeys(boundArgs), GateBindingsJson::read(boundArgs), context);
}

std::optional<RequestDeliveries::Key> RequestDeliveries::key(ToolName name, const QJsonObject& args,
                                                             const GateBindings& bindings,
                                                             const ToolExecutionContext& context) {
    if (!context.conversationID || context.conversationID->isEmpty() || !context.userIntentEpoch) return std::nullopt;
    std::optional<QJsonObject> delivered;
    if (isCardDelivery(name)) {
        const std::optional<QString>& card = bindings.terminal.idText;
        if (!card || card->isEmpty()) return std::nullopt;
        delivered = deliveredPart(name, args, bindings);
        if (!delivered) return std::nullopt;
        delivered->insert(QStringLiteral("card"), *card);
    } else {
        delivered = effectPart(name, args, bindings);
        if (!delivered) return std::nullopt;
    }
    // Epochs count within one voice session.
    delivered->insert(QStringLiteral("session_generation"), context.sessionGeneration.value_or(-1));
    return Key{*context.conversationID, context.requestEpoch.value_or(*context.userIntentEpoch),
               QString::fromUtf8(QJsonDocument(*delivered).toJson(QJsonDocument::Compact)), isCardDelivery(name)};
}

namespace {

QString callKeyOf(const QString& conversation, const QString& call) { return conversation + QLatin1Char('\n') + call; }

}  // namespace

RequestDeliveries::Claim RequestDeliveries::claim(const Key& key, const QString& call) {
    const QString id = idOf(key);

    if (const auto found = m_deliveries.find(id); found != m_deliveries.end()) {
        if (!found->twin) return InFlight{found->settled};
        if (!call.isEmpty()) {
            const QString callKey = callKeyOf(key.conversation, call);
            m_entryOfCall.insert(callKey, id);
            found->calls.append(callKey);
        }
        return *found->twin;
    }
    Delivery delivery;
    if (!call.isEmpty()) {
        const QString callKey = callKeyOf(key.conversation, call);
        m_entryOfCall.insert(callKey, id);
        delivery.calls.append(callKey);
    }
    delivery.done = std::make_shared<Completion<bool>>();
    delivery.settled = SharedTask<>([done = delivery.done](std::stop_token) -> QCoro::Task<> {
        Completion<bool>::Awaiter waiting{done};
        co_await waiting;
    });
    m_deliveries.insert(id, std::move(delivery));
    return Claimed{};
}

std::optional<RequestDeliveries::Twin> RequestDeliveries::twinOf(const Key& key) const {
    const auto found = m_deliveries.constFind(idOf(key));
    if (found == m_deliveries.constEnd()) return std::nullopt;
    return found->twin;
}

std::optional<RequestDeliveries::Twin> RequestDeliveries::twinOfCall(const QString& conversation,
                                                                     const QString& call) const {
    if (call.isEmpty()) return std::nullopt;
    const auto entry = m_entryOfCall.constFind(callKeyOf(conversation, call));
    if (entry == m_entryOfCall.constEnd()) return std::nullopt;
    const auto found = m_deliveries.constFind(*entry);
    if (found == m_deliveries.constEnd()) return std::nullopt;
    return found->twin;
}

void RequestDeliveries::settle(const Key& key, const QString& tool, const QJsonObject& result) {
    const QString id = idOf(key);
    const auto found = m_deliveries.find(id);
    if (found == m_deliveries.end()) return;
    if (!mayHaveDelivered(result)) {
        release(key);
        return;
    }
    const ActionLedgerState state = LedgerReceipts::ledgerTerminalState(result);
    QJsonObject receipt = LedgerReceipts::privacySafeLedgerReceipt(tool, state, result);
    const bool succeeded = state == ActionLedgerState::succeeded;
    if (key.cardDelivery)
        receipt.insert(QStringLiteral("note"), succeeded ? kDeliveredNote : kAttemptedNote);
    else
        receipt.insert(QStringLiteral("note"), succeeded ? kEffectNote : kAttemptedEffectNote);
    QJsonObject answer = receipt;
    answer.insert(QStringLiteral("deduplicated"), true);
    answer.insert(QStringLiteral("ledger_state"), toString(state));
    found->twin = Twin{std::move(answer), std::move(receipt)};
    const std::shared_ptr<Completion<bool>> done = found->done;
    m_settledOrder.append(id);
    while (m_settledOrder.size() > settledLimit) forget(m_settledOrder.takeFirst());
    done->complete(true);
}

void RequestDeliveries::release(const Key& key) {
    const QString id = idOf(key);
    const auto found = m_deliveries.find(id);
    if (found == m_deliveries.end()) return;
    const std::shared_ptr<Completion<bool>> done = found->done;
    forget(id);
    done->complete(false);
}

void RequestDeliveries::forget(const QString& id) {
    const auto found = m_deliveries.find(id);
    if (found == m_deliveries.end()) return;
    for (const QString& call : std::as_const(found->calls))
        if (m_entryOfCall.value(call) == id) m_entryOfCall.remove(call);
    m_deliveries.erase(found);
}

RequestDeliveries::~RequestDeliveries() {
    m_settledOrder.clear();
    m_entryOfCall.clear();
    const QHash<QString, Delivery> deliveries = std::exchange(m_deliveries, {});
    for (const Delivery& delivery : deliveries) delivery.done->complete(false);
}

QString RequestDeliveries::idOf(const Key& key) {
    return key.conversation + QLatin1Char('\n') + QString::number(key.epoch) + QLatin1Char('\n') + key.delivery;
}

}  // namespace qm
