#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <variant>

#include <QJsonObject>

#include "Orchestrator/Gate/RequestDeliveries.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Support/TestSupport.h"

namespace qm::test {
namespace {

ToolExecutionContext turn(quint64 epoch, const QString& conversation = QStringLiteral("conversation")) {
    ToolExecutionContext context;
    context.conversationID = conversation;
    context.callID = QStringLiteral("call");
    context.sessionGeneration = 1;
    context.userIntentEpoch = epoch;
    return context;
}

QJsonObject bound(const QString& card, const QString& text, bool submit = true) {
    return QJsonObject{{QStringLiteral("terminal"), QStringLiteral("whatever the model called it")},
                       {QStringLiteral("_resolved_terminal_id"), card},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("submit"), submit}};
}

QJsonObject handoff(const QString& source, const QString& instruction) {
    return QJsonObject{{QStringLiteral("_resolved_terminal_id"), QStringLiteral("card-b")},
                       {QStringLiteral("_resolved_handoff_source_id"), source},
                       {QStringLiteral("instruction"), instruction},
                       {QStringLiteral("submit"), true}};
}

TEST(RequestDeliveriesKey, OneDeliveryIsTheRequestTheCardAndWhatReachesIt) {
    const auto keyOf = [](const QString& tool, const QJsonObject& args, const ToolExecutionContext& context) {
        const std::optional<RequestDeliveries::Key> key = RequestDeliveries::key(tool, args, context);
        return key ? std::optional(key->conversation + u'|' + QString::number(key->epoch) + u'|' + key->delivery)
                   : std::nullopt;
    };
    const auto first =
        keyOf(QStringLiteral("send_prompt"), bound(QStringLiteral("card-a"), QStringLiteral("go")), turn(4));
    ASSERT_TRUE(first);
    QJsonObject renamed = bound(QStringLiteral("card-a"), QStringLiteral("go"));
    renamed.insert(QStringLiteral("terminal"), QStringLiteral("Codex"));
    QJsonObject otherCall = bound(QStringLiteral("card-a"), QStringLiteral("go"));
    ToolExecutionContext otherCallContext = turn(4);
    otherCallContext.callID = QStringLiteral("another call");
    otherCallContext.userIntent = QStringLiteral("other words");
    ToolExecutionContext otherSession = turn(4);
    otherSession.sessionGeneration = 2;
    ToolExecutionContext noEpoch = turn(4);
    noEpoch.userIntentEpoch.reset();
    ToolExecutionContext noConversation = turn(4);
    noConversation.conversationID = QString();
    QJsonObject unbound = bound(QStringLiteral("card-a"), QStringLiteral("go"));
    unbound.remove(QStringLiteral("_resolved_terminal_id"));
    // The model's own boundary opened epoch 5 for the request the user's words opened at 4.
    ToolExecutionContext followUp = turn(5);
    followUp.requestEpoch = 4;
    ToolExecutionContext nextRequest = turn(5);
    nextRequest.requestEpoch = 5;

    const struct {
        const char* label;
        QString tool;
        QJsonObject args;
        ToolExecutionContext context;
        // none: no key at all; otherwise whether it is the first call's key.
        std::optional<bool> same;
    } cases[] = {
        {"an append of the same text", QStringLiteral("append_terminal_prompt"), renamed, turn(4), true},
        {"another call id and words of the same turn", QStringLiteral("send_prompt"), otherCall, otherCallContext,
         true},
        {"another text", QStringLiteral("send_prompt"), bound(QStringLiteral("card-a"), QStringLiteral("stop")),
         turn(4), false},
        {"the same text without submit", QStringLiteral("send_prompt"),
         bound(QStringLiteral("card-a"), QStringLiteral("go"), false), turn(4), false},
        {"another card", QStringLiteral("send_prompt"), bound(QStringLiteral("card-b"), QStringLiteral("go")), turn(4),
         false},
        {"the next turn", QStringLiteral("send_prompt"), bound(QStringLiteral("card-a"), QStringLiteral("go")), turn(5),
         false},
        {"the model's follow-up turn of the same request", QStringLiteral("send_prompt"),
         bound(QStringLiteral("card-a"), QStringLiteral("go")), followUp, true},
        {"the user's next request", QStringLiteral("send_prompt"),
         bound(QStringLiteral("card-a"), QStringLiteral("go")), nextRequest, false},
        {"the same words with spaces around them", QStringLiteral("send_prompt"),
         bound(QStringLiteral("card-a"), QStringLiteral(" go\n")), turn(4), true},
        {"another conversation", QStringLiteral("send_prompt"), bound(QStringLiteral("card-a"), QStringLiteral("go")),
         turn(4, QStringLiteral("other")), false},
        {"another voice session", QStringLiteral("send_prompt"), bound(QStringLiteral("card-a"), QStringLiteral("go")),
         otherSession, false},
        {"a submit of the draft", QStringLiteral("submit_terminal_prompt"),
         QJsonObject{{QStringLiteral("_resolved_terminal_id"), QStringLiteral("card-a")}}, turn(4), false},
        {"no turn", QStringLiteral("send_prompt"), otherCall, noEpoch, std::nullopt},
        {"no conversation", QStringLiteral("send_prompt"), otherCall, noConversation, std::nullopt},
        {"no bound card", QStringLiteral("send_prompt"), unbound, turn(4), std::nullopt},
        {"a submit that is not a Boolean", QStringLiteral("send_prompt"),
         QJsonObject{{QStringLiteral("_resolved_terminal_id"), QStringLiteral("card-a")},
                     {QStringLiteral("text"), QStringLiteral("go")},
                     {QStringLiteral("submit"), QStringLiteral("true")}},
         turn(4), std::nullopt},
        {"a tool that delivers nothing", QStringLiteral("read_terminal"), otherCall, turn(4), std::nullopt},
        {"a name that is no tool", QStringLiteral("terminal_tool"), otherCall, turn(4), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto key = keyOf(c.tool, c.args, c.context);
        ASSERT_EQ(key.has_value(), c.same.has_value()) << c.label;
        if (key) {
            EXPECT_EQ(*key == *first, *c.same) << c.label;
        }
    }

    const auto handedOff = keyOf(QStringLiteral("handoff_terminal_output"),
                                 handoff(QStringLiteral("card-a"), QStringLiteral("review it")), turn(4));
    ASSERT_TRUE(handedOff);
    EXPECT_EQ(keyOf(QStringLiteral("handoff_terminal_output"),
                    handoff(QStringLiteral("card-a"), QStringLiteral("review it")), turn(4)),
              handedOff);
    EXPECT_NE(keyOf(QStringLiteral("handoff_terminal_output"),
                    handoff(QStringLiteral("card-c"), QStringLiteral("review it")), turn(4)),
              handedOff);
    EXPECT_NE(
        keyOf(QStringLiteral("send_prompt"), bound(QStringLiteral("card-b"), QStringLiteral("review it")), turn(4)),
        handedOff);
}

RequestDeliveries::Key keyOf(const QString& text, quint64 epoch = 4) {
    return *RequestDeliveries::key(QStringLiteral("send_prompt"), bound(QStringLiteral("card-a"), text), turn(epoch));
}

TEST(RequestDeliveriesClaim, ATwinIsAnsweredOnlyWhenTheFirstMayHaveReachedTheCard) {
    const QJsonObject delivered{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                {QStringLiteral("verified"), true},
                                {QStringLiteral("effect_committed"), true},
                                {QStringLiteral("delivered_payload"), QStringLiteral("go")}};
    const QJsonObject committedThenFailed{{QStringLiteral("status"), QStringLiteral("failed")},
                                          {QStringLiteral("error"), QStringLiteral("The agent did not react.")},
                                          {QStringLiteral("effect_committed"), true}};
    const QJsonObject unverified{{QStringLiteral("status"), QStringLiteral("uncertain")},
                                 {QStringLiteral("verified"), false}};
    const QJsonObject failed{{QStringLiteral("status"), QStringLiteral("failed")},
                             {QStringLiteral("error"), QStringLiteral("The agent did not take the prompt.")}};
    const QJsonObject cancelled{{QStringLiteral("status"), QStringLiteral("cancelled")},
                                {QStringLiteral("verified"), false},
                                {QStringLiteral("effect_committed"), false}};
    const struct {
        const char* label;
        QJsonObject first;
        // The state of the answer, or none when the twin goes on as its own delivery.
        std::optional<QString> answered;
    } cases[] = {
        {"delivered", delivered, QStringLiteral("succeeded")},
        {"committed, then failed", committedThenFailed, QStringLiteral("failed")},
        {"unverified", unverified, QStringLiteral("uncertain")},
        {"failed before writing", failed, std::nullopt},
        {"cancelled before its commit", cancelled, std::nullopt},
    };
    for (const auto& c : cases) {
        RequestDeliveries deliveries;
        const RequestDeliveries::Key key = keyOf(QStringLiteral("go"));
        ASSERT_TRUE(std::holds_alternative<RequestDeliveries::Claimed>(deliveries.claim(key))) << c.label;
        EXPECT_TRUE(std::holds_alternative<RequestDeliveries::InFlight>(deliveries.claim(key))) << c.label;
        deliveries.settle(key, QStringLiteral("send_prompt"), c.first);
        RequestDeliveries::Claim twin = deliveries.claim(key);
        if (!c.answered) {
            EXPECT_TRUE(std::holds_alternative<RequestDeliveries::Claimed>(twin)) << c.label;
            continue;
        }
        const auto* answered = std::get_if<RequestDeliveries::Twin>(&twin);
        ASSERT_TRUE(answered) << c.label;
        const QJsonObject* answer = &answered->answer;
        QJsonObject receipt = *answer;
        receipt.remove(QStringLiteral("deduplicated"));
        receipt.remove(QStringLiteral("ledger_state"));
        EXPECT_EQ(answered->receipt, receipt) << c.label;
        EXPECT_EQ(answer->value("status").toString(), *c.answered) << c.label;
        EXPECT_EQ(answer->value("ledger_state").toString(), *c.answered) << c.label;
        EXPECT_TRUE(answer->value("deduplicated").toBool()) << c.label;
        EXPECT_TRUE(answer->value("note").toString().contains(QStringLiteral("so it was not sent again"))) << c.label;
        // Only fixed sentences and closed values: never the first's own text.
        EXPECT_FALSE(answer->contains(QStringLiteral("delivered_payload"))) << c.label;
        if (answer->contains(QStringLiteral("error"))) {
            EXPECT_EQ(answer->value("error").toString(),
                      QStringLiteral("The previous attempt failed and was not executed again."))
                << c.label;
        }
        // Another text, turn or card of the same conversation is a delivery of its own.
        EXPECT_TRUE(std::holds_alternative<RequestDeliveries::Claimed>(deliveries.claim(keyOf(QStringLiteral("stop")))))
            << c.label;
    }
}

// Another road's call that carried out the request finds the one entry it held, or was
// answered from, by its own id: never by how the model spelled its arguments.
TEST(RequestDeliveriesClaim, ACallFindsTheEntryItHeldOrWasAnsweredFrom) {
    const QJsonObject delivered{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                {QStringLiteral("verified"), true}};
    const QJsonObject failed{{QStringLiteral("status"), QStringLiteral("failed")},
                             {QStringLiteral("error"), QStringLiteral("The agent did not take the prompt.")}};
    const QString conversation = QStringLiteral("conversation");
    const RequestDeliveries::Key key = keyOf(QStringLiteral("go"));
    const RequestDeliveries::Key other = keyOf(QStringLiteral("stop"));
    const struct {
        const char* label;
        // The first's result; none while it is still under way.
        std::optional<QJsonObject> first;
        // Whether the first's call and a twin's call find the entry's answer.
        bool found;
    } cases[] = {
        {"delivered", delivered, true},
        {"under way", std::nullopt, false},
        {"failed before writing", failed, false},
    };
    for (const auto& c : cases) {
        RequestDeliveries deliveries;
        ASSERT_TRUE(std::holds_alternative<RequestDeliveries::Claimed>(deliveries.claim(key, QStringLiteral("local"))))
            << c.label;
        ASSERT_TRUE(std::holds_alternative<RequestDeliveries::Claimed>(deliveries.claim(other, QStringLiteral("b"))))
            << c.label;
        deliveries.settle(other, QStringLiteral("send_prompt"), delivered);
        if (c.first) deliveries.settle(key, QStringLiteral("send_prompt"), *c.first);
        if (c.found) {
            ASSERT_TRUE(std::holds_alternative<RequestDeliveries::Twin>(deliveries.claim(key, QStringLiteral("model"))))
                << c.label;
        }
        const std::optional<RequestDeliveries::Twin> local =
            deliveries.twinOfCall(conversation, QStringLiteral("local"));
        const std::optional<RequestDeliveries::Twin> model =
            deliveries.twinOfCall(conversation, QStringLiteral("model"));
        EXPECT_EQ(local.has_value(), c.found) << c.label;
        EXPECT_EQ(model.has_value(), c.found) << c.label;
        if (c.found && local && model) {
            EXPECT_EQ(local->answer, model->answer) << c.label;
            EXPECT_EQ(local->answer, deliveries.twinOf(key)->answer) << c.label;
        }
        EXPECT_FALSE(deliveries.twinOfCall(QStringLiteral("another conversation"), QStringLiteral("local"))) << c.label;
        EXPECT_FALSE(deliveries.twinOfCall(conversation, QString())) << c.label;
    }
}

TEST(RequestDeliveriesClaim, WaitingTwinsWakeWhenTheFirstEndsHoweverItEnds) {
    const auto waiter = [](RequestDeliveries::Claim claim, std::optional<bool>* into) -> QCoro::Task<> {
        SharedTask<> settled = std::get<RequestDeliveries::InFlight>(claim).settled;
        auto waiting = settled.wait();
        *into = co_await std::move(waiting);
    };
    const RequestDeliveries::Key key = keyOf(QStringLiteral("go"));
    {
        RequestDeliveries deliveries;
        ASSERT_TRUE(std::holds_alternative<RequestDeliveries::Claimed>(deliveries.claim(key)));
        std::optional<bool> second;
        std::optional<bool> third;
        auto waitingSecond = waiter(deliveries.claim(key), &second);
        auto waitingThird = waiter(deliveries.claim(key), &third);
        // Refused before its handler: the next twin goes on as its own.
        deliveries.release(key);
        EXPECT_FALSE(second.has_value());
        ASSERT_TRUE(waitUntil([&] { return second.has_value() && third.has_value(); }));
        EXPECT_TRUE(std::holds_alternative<RequestDeliveries::Claimed>(deliveries.claim(key)));
    }
    {
        std::optional<bool> twin;
        std::optional<QCoro::Task<>> waitingTwin;
        {
            RequestDeliveries deliveries;
            ASSERT_TRUE(std::holds_alternative<RequestDeliveries::Claimed>(deliveries.claim(key)));
            waitingTwin.emplace(waiter(deliveries.claim(key), &twin));
        }
        // The gate is gone: its twin is not left waiting for ever.
        EXPECT_TRUE(waitUntil([&] { return twin.has_value(); }));
    }
}

TEST(RequestDeliveriesClaim, OnlyTheOldestSettledDeliveriesAreForgotten) {
    RequestDeliveries deliveries;
    const QJsonObject delivered{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                {QStringLiteral("verified"), true}};
    const RequestDeliveries::Key held = keyOf(QStringLiteral("held"));
    ASSERT_TRUE(std::holds_alternative<RequestDeliveries::Claimed>(deliveries.claim(held)));
    for (qsizetype i = 0; i <= RequestDeliveries::settledLimit; ++i) {
        const RequestDeliveries::Key key = keyOf(QString::number(i), static_cast<quint64>(i));
        ASSERT_TRUE(std::holds_alternative<RequestDeliveries::Claimed>(deliveries.claim(key)));
        deliveries.settle(key, QStringLiteral("send_prompt"), delivered);
    }
    EXPECT_TRUE(std::holds_alternative<RequestDeliveries::Claimed>(deliveries.claim(keyOf(QStringLiteral("0"), 0))));
    EXPECT_TRUE(std::holds_alternative<RequestDeliveries::Twin>(deliveries.claim(keyOf(QStringLiteral("1"), 1))));
    // One under way is never forgotten.
    EXPECT_TRUE(std::holds_alternative<RequestDeliveries::InFlight>(deliveries.claim(held)));
}

}  // namespace
}  // namespace qm::test
