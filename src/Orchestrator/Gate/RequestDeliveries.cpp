#include "Orchestrator/Gate/RequestDeliveries.h"

#include <utility>

#include <QJsonDocument>
#include <QJsonValue>

#include "Core/Ledger/ActionLedgerState.h"
#include "Core/Tools/ToolName.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/LedgerReceipts.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm {

namespace {

using namespace GateKeys;

const QString kDeliveredNote = QStringLiteral(
    "This exact delivery to that terminal was already made for this request by an earlier call, so it was not sent "
    "again.");
const QString kAttemptedNote = QStringLiteral(
    "This exact delivery to that terminal was already attempted for this request by an earlier call and may have "
    "reached it, so it was not sent again.");

// What reaches the card, without the tool: a send and an append of the same text type the
// same words, whichever the composer's state made of the call.
std::optional<QJsonObject> deliveredPart(ToolName tool, const QJsonObject& args, const GateBindings& bound) {
    switch (tool) {
    case ToolName::sendPrompt:
    case ToolName::appendTerminalPrompt: {
        const QJsonValue text = args.value(kText);
        const QJsonValue submit = args.value(QStringLiteral("submit"));
        if (!text.isString() || !submit.isBool()) return std::nullopt;
        return QJsonObject{{QStringLiteral("kind"), QStringLiteral("prompt")},
                           {QStringLiteral("text"), text},
                           {QStringLiteral("submit"), submit}};
    }
    case ToolName::submitTerminalPrompt: return QJsonObject{{QStringLiteral("kind"), QStringLiteral("submit")}};
    case ToolName::handoffTerminalOutput: {
        const std::optional<QString>& source = bound.handoffSource.idText;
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
    return key(name, boundArgs, GateBindingsJson::read(boundArgs), context);
}

std::optional<RequestDeliveries::Key> RequestDeliveries::key(ToolName name, const QJsonObject& args,
                                                             const GateBindings& bound,
                                                             const ToolExecutionContext& context) {
    if (!context.conversationID || context.conversationID->isEmpty() || !context.userIntentEpoch) return std::nullopt;
    const std::optional<QString>& card = bound.terminal.idText;
    if (!card || card->isEmpty()) return std::nullopt;
    std::optional<QJsonObject> delivered = deliveredPart(name, args, bound);
    if (!delivered) return std::nullopt;
    delivered->insert(QStringLiteral("card"), *card);
    // Epochs count within one voice session.
    delivered->insert(QStringLiteral("session_generation"), context.sessionGeneration.value_or(-1));
    return Key{*context.conversationID, *context.userIntentEpoch,
               QString::fromUtf8(QJsonDocument(*delivered).toJson(QJsonDocument::Compact))};
}

RequestDeliveries::Claim RequestDeliveries::claim(const Key& key) {
    const QString id = idOf(key);
    if (const auto found = m_deliveries.constFind(id); found != m_deliveries.constEnd()) {
        if (found->twin) return *found->twin;
        return InFlight{found->settled};
    }
    Delivery delivery;
    delivery.done = std::make_shared<Completion<bool>>();
    delivery.settled = SharedTask<>([done = delivery.done](std::stop_token) -> QCoro::Task<> {
        Completion<bool>::Awaiter waiting{done};
        co_await waiting;
    });
    m_deliveries.insert(id, std::move(delivery));
    return Claimed{};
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
    receipt.insert(QStringLiteral("note"), state == ActionLedgerState::succeeded ? kDeliveredNote : kAttemptedNote);
    QJsonObject answer = receipt;
    answer.insert(QStringLiteral("deduplicated"), true);
    answer.insert(QStringLiteral("ledger_state"), toString(state));
    found->twin = Twin{std::move(answer), std::move(receipt)};
    const std::shared_ptr<Completion<bool>> done = found->done;
    m_settledOrder.append(id);
    while (m_settledOrder.size() > settledLimit) m_deliveries.remove(m_settledOrder.takeFirst());
    done->complete(true);
}

void RequestDeliveries::release(const Key& key) {
    const QString id = idOf(key);
    const auto found = m_deliveries.find(id);
    if (found == m_deliveries.end()) return;
    const std::shared_ptr<Completion<bool>> done = found->done;
    m_deliveries.erase(found);
    done->complete(false);
}

RequestDeliveries::~RequestDeliveries() {
    m_settledOrder.clear();
    const QHash<QString, Delivery> deliveries = std::exchange(m_deliveries, {});
    for (const Delivery& delivery : deliveries) delivery.done->complete(false);
}

QString RequestDeliveries::idOf(const Key& key) {
    return key.conversation + QLatin1Char('\n') + QString::number(key.epoch) + QLatin1Char('\n') + key.delivery;
}

}  // namespace qm
