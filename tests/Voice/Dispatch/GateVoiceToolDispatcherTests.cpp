#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTimer>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>

#include "Support/TestSupport.h"
#include "Voice/Dispatch/GateVoiceToolDispatcher.h"

namespace qm {
namespace {

using Context = VoiceToolDispatcher::Context;

GeminiLiveEvent::FunctionCallPayload call(const QString& id, const QString& name, const QJsonObject& args = {}) {
    return {id.isEmpty() ? std::nullopt : std::optional<QString>(id), name, args};
}

Context finalTurn() {
    Context context;
    context.conversationID = QStringLiteral("CONVERSATION");
    context.sessionGeneration = 3;
    context.userIntentEpoch = 9;
    context.finalUserAuthorityText = QStringLiteral("open the notes");
    context.latestUserIntentText = QStringLiteral("open the notes");
    context.recentUserIntents = {QStringLiteral("hello"), QStringLiteral("open the notes")};
    context.voiceActionTraceID = QUuid::createUuid();
    return context;
}

// Parameters live in the coroutine's frame, so the step may outlast the caller's expression.
QCoro::Task<> dispatchInto(GateVoiceToolDispatcher* dispatcher, QList<GeminiLiveEvent::FunctionCallPayload> calls,
                           Context context, std::stop_token stop, std::optional<QList<QJsonObject>>* results) {
    *results = co_await dispatcher->dispatch(std::move(calls), std::move(context), std::move(stop));
}

// Runs a dispatch to its end on the event loop.
QList<QJsonObject> run(GateVoiceToolDispatcher& dispatcher, QList<GeminiLiveEvent::FunctionCallPayload> calls,
                       Context context, std::stop_token stop = {}) {
    std::optional<QList<QJsonObject>> results;
    dispatchInto(&dispatcher, std::move(calls), std::move(context), std::move(stop), &results);
    EXPECT_TRUE(test::waitUntil([&] { return results.has_value(); }));
    return results.value_or(QList<QJsonObject>{});
}

TEST(GateVoiceToolDispatcherTest, CallsRunOneAfterAnotherWithoutTheApplicationsOwnKeysEitherWay) {
    QStringList steps;
    QList<QJsonObject> seenArgs;
    GateVoiceToolDispatcher dispatcher(
        [&](QString name, QJsonObject args, ToolExecutionContext, std::function<bool()>) -> QCoro::Task<QJsonObject> {
            steps.append(QStringLiteral("start ") + name);
            seenArgs.append(args);
            // A real suspension: a dispatcher that did not await each call would start the next here.
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(name == QLatin1String("first") ? 30 : 1);
            co_await timer;
            steps.append(QStringLiteral("end ") + name);
            co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                  {QStringLiteral("tool"), name},
                                  {QStringLiteral("_local_receipt_tool"), name},
                                  {QStringLiteral("_local_semantic_feedback_reported"), true},
                                  {QStringLiteral("page"),
                                   QJsonObject{{QStringLiteral("_bound"), true}, {QStringLiteral("title"), name}}}};
        },
        {});
    const QList<QJsonObject> results =
        run(dispatcher,
            {call(QStringLiteral("a"), QStringLiteral("first"),
                  QJsonObject{{QStringLiteral("text"), QStringLiteral("hi")},
                              {QStringLiteral("_trusted"), true},
                              {QStringLiteral("_"), 1}}),
             call(QStringLiteral("b"), QStringLiteral("second")), call(QStringLiteral("c"), QStringLiteral("third"))},
            finalTurn());

    EXPECT_EQ(steps,
              (QStringList{QStringLiteral("start first"), QStringLiteral("end first"), QStringLiteral("start second"),
                           QStringLiteral("end second"), QStringLiteral("start third"), QStringLiteral("end third")}));
    ASSERT_EQ(seenArgs.size(), 3);
    EXPECT_EQ(seenArgs.at(0), (QJsonObject{{QStringLiteral("text"), QStringLiteral("hi")}}));
    ASSERT_EQ(results.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(results.at(i).value(QStringLiteral("tool")).toString(),
                  (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}.at(i)));
        for (const QString& key : results.at(i).keys())
            EXPECT_FALSE(key.startsWith(QLatin1Char('_'))) << key.toStdString();
        // Nested markers go too.
        EXPECT_EQ(results.at(i).value(QStringLiteral("page")).toObject().keys(), QStringList{QStringLiteral("title")});
    }
}

TEST(GateVoiceToolDispatcherTest, OnlyFinalUntaintedWordsWithAFullIdentityCountAsTheModelsTrustedPlan) {
    struct Case {
        const char* name;
        QString finalText;
        bool echoSuspect;
        QString conversationID;
        QString callID;
        bool tainted;
        bool trusted;
    };
    const QString words = QStringLiteral("open the notes");
    const QString conversation = QStringLiteral("CONVERSATION");
    const QString id = QStringLiteral("call-1");
    const Case cases[] = {
        {"final words", words, false, conversation, id, false, true},
        {"words not final", QString(), false, conversation, id, false, false},
        {"only blanks are final", QStringLiteral(" \n "), false, conversation, id, false, false},
        {"echo suspect", words, true, conversation, id, false, false},
        {"no conversation", words, false, QString(), id, false, false},
        {"no call id", words, false, conversation, QString(), false, false},
        {"tainted by an earlier result", words, false, conversation, id, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context batch = finalTurn();
        batch.finalUserAuthorityText = c.finalText;
        batch.latestUserIntentText = QStringLiteral("open the");
        batch.echoSuspect = c.echoSuspect;
        batch.conversationID = c.conversationID;
        const std::optional<QString> callID = c.callID.isEmpty() ? std::nullopt : std::optional<QString>(c.callID);
        const ToolExecutionContext context = GateVoiceToolDispatcher::contextFor(batch, callID, c.tainted);
        EXPECT_EQ(context.semanticAuthority,
                  c.trusted ? ToolSemanticAuthority::trustedFinalGeminiPlan : ToolSemanticAuthority::legacyLocalText);
        const bool final = !c.finalText.trimmed().isEmpty();
        EXPECT_EQ(context.authorityIsFinal, final);
        EXPECT_EQ(context.userIntent, final ? c.finalText : QStringLiteral("open the"));
        EXPECT_EQ(context.containsUntrustedContent, c.tainted);
        EXPECT_EQ(context.callID, callID);
        EXPECT_EQ(context.conversationID, std::optional<QString>(c.conversationID));
        EXPECT_EQ(context.sessionGeneration, std::optional<int>(3));
        EXPECT_EQ(context.userIntentEpoch, std::optional<std::uint64_t>(9));
        EXPECT_EQ(context.voiceActionTraceID, batch.voiceActionTraceID);
        EXPECT_EQ(context.recentUserIntents, batch.recentUserIntents);
        EXPECT_EQ(context.hasFinalGeminiSemanticEnvelope(), c.trusted);
    }
}

TEST(GateVoiceToolDispatcherTest, AnOutsideTextResultTaintsEveryLaterCallOfTheBatchOnly) {
    QList<ToolExecutionContext> contexts;
    QStringList judged;
    GateVoiceToolDispatcher dispatcher(
        [&](QString name, QJsonObject, ToolExecutionContext context,
            std::function<bool()>) -> QCoro::Task<QJsonObject> {
            contexts.append(context);
            co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                  {QStringLiteral("outside"), name == QLatin1String("read_page")}};
        },
        [&](const QString& name, const QJsonObject&, const QJsonObject& result) {
            judged.append(name);
            return result.value(QStringLiteral("outside")).toBool();
        });
    run(dispatcher,
        {call(QStringLiteral("a"), QStringLiteral("open_app")), call(QStringLiteral("b"), QStringLiteral("read_page")),
         call(QStringLiteral("c"), QStringLiteral("open_app")), call(QStringLiteral("d"), QStringLiteral("type_text"))},
        finalTurn());
    ASSERT_EQ(contexts.size(), 4);
    const bool expectedTaint[] = {false, false, true, true};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(contexts.at(i).containsUntrustedContent, expectedTaint[i]) << i;
        EXPECT_EQ(contexts.at(i).semanticAuthority, expectedTaint[i] ? ToolSemanticAuthority::legacyLocalText
                                                                     : ToolSemanticAuthority::trustedFinalGeminiPlan)
            << i;
    }
    EXPECT_EQ(judged.mid(0, 2), (QStringList{QStringLiteral("open_app"), QStringLiteral("read_page")}));

    // The next batch starts clean.
    contexts.clear();
    run(dispatcher, {call(QStringLiteral("e"), QStringLiteral("open_app"))}, finalTurn());
    ASSERT_EQ(contexts.size(), 1);
    EXPECT_FALSE(contexts.at(0).containsUntrustedContent);
}

TEST(GateVoiceToolDispatcherTest, TheGateIsToldToCancelOnceTheSessionNoLongerWantsTheAnswers) {
    std::stop_source source;
    std::function<bool()> shouldCancel;
    GateVoiceToolDispatcher dispatcher(
        [&](QString, QJsonObject, ToolExecutionContext, std::function<bool()> cancel) -> QCoro::Task<QJsonObject> {
            shouldCancel = cancel;
            co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")}};
        },
        {});
    const QList<QJsonObject> results =
        run(dispatcher, {call(QString(), QStringLiteral("open_app"))}, finalTurn(), source.get_token());
    ASSERT_EQ(results.size(), 1);
    ASSERT_TRUE(shouldCancel);
    EXPECT_FALSE(shouldCancel());
    source.request_stop();
    EXPECT_TRUE(shouldCancel());
}

}  // namespace
}  // namespace qm
