#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/Completion.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Orchestrator/Gate/GateBindings.h"

namespace qm {

struct ToolExecutionContext;

// The effects made for each user request, so that each goes out once per request (the epoch a
// conversation's user words opened, which the model's follow-up turns share): the same card, text and submit of a
// prompt, and for every other effect the same tool, arguments and bound target. The voice model may propose one effect
// twice in a turn under two call ids, which the ledger's call identity cannot tell apart; the later twin waits for the
// first and is answered from it. A repeat that is the next step of the request (another scroll, another card opened) is
// no twin. Main thread.
class RequestDeliveries {
public:
    // What makes two calls one delivery: their request and what reaches the bound card.
    struct Key {
        QString conversation;
        std::uint64_t epoch = 0;
        QString delivery;
        // A delivery into a card's composer, whose answer says so; else another effect.
        bool cardDelivery = true;
    };

    // The key of a bound call; none for a call that changes nothing, for a repeat that is a
    // new step, for a call whose conversation or turn is not known, and for a card delivery
    // whose card is not bound.
    static std::optional<Key> key(ToolName tool, const QJsonObject& args, const GateBindings& bindings,
                                  const ToolExecutionContext& context);
    // As above with the bindings read from their keys in `boundArgs`.
    static std::optional<Key> key(ToolName tool, const QJsonObject& boundArgs, const ToolExecutionContext& context);
    // As above for a name as text; none for a name that is no tool.
    static std::optional<Key> key(const QString& tool, const QJsonObject& boundArgs,
                                  const ToolExecutionContext& context);

    // The call is the first of its key and holds it until `settle` or `release`.
    struct Claimed {};
    // The first is still being delivered: wait for it, then claim again.
    struct InFlight {
        SharedTask<> settled;
    };
    // A twin of a first that reached, or may have reached, the card: its answer, and the
    // receipt its own ledger entry keeps (fixed sentences and the first's closed values).
    struct Twin {
        QJsonObject answer;
        QJsonObject receipt;
    };
    using Claim = std::variant<Claimed, InFlight, Twin>;
    // `call` is the claiming call's id: a call that holds an entry, or was answered from one,
    // names it for `twinOfCall`.
    Claim claim(const Key& key, const QString& call = {});

    // The first's handler returned. A delivery that may have reached the card answers
    // every later twin; one that surely wrote nothing lets the next twin go on as its own.
    void settle(const Key& key, const QString& tool, const QJsonObject& result);
    // The first ended before its handler ran: the next twin goes on as its own.
    void release(const Key& key);

    // The answer a settled first of this key gives its twins; none while it is under way or
    // when it surely wrote nothing.
    std::optional<Twin> twinOf(const Key& key) const;
    // As above for the entry the call of that id held or was answered from: where a call that
    // carried out the request on another road meets the model's call for the same effect.
    std::optional<Twin> twinOfCall(const QString& conversation, const QString& call) const;

    // The settled deliveries kept at most; the oldest goes first. A turn's calls come
    // close together, so only a request long over is forgotten.
    static constexpr qsizetype settledLimit = 256;

    RequestDeliveries() = default;
    RequestDeliveries(const RequestDeliveries&) = delete;
    RequestDeliveries& operator=(const RequestDeliveries&) = delete;
    // Wakes every twin still waiting: it finds its gate gone.
    ~RequestDeliveries();

private:
    struct Delivery {
        // Set once the first may have reached the card.
        std::optional<Twin> twin;
        std::shared_ptr<Completion<bool>> done;
        SharedTask<> settled;
        // The calls that held it or were answered from it, as `m_entryOfCall` keys them.
        QList<QString> calls;
    };

    static QString idOf(const Key& key);
    // Forgets the entry and which calls named it.
    void forget(const QString& id);

    QHash<QString, Delivery> m_deliveries;
    // A call's conversation and id to the entry it held or was answered from.
    QHash<QString, QString> m_entryOfCall;
    // The settled ones, oldest first.
    QList<QString> m_settledOrder;
};

}  // namespace qm
