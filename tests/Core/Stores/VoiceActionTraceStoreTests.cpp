#include <gtest/gtest.h>

#include <chrono>

#include <QJsonObject>

#include "Core/Stores/VoiceActionTraceStore.h"
#include "Foundation/Runtime/ManualClock.h"

namespace qm::voiceactiontracestoretests {
namespace {

TEST(VoiceActionTraceStoreTest, ResultsClassifyAndTheStoreKeepsTheNewest256) {
    ManualClock clock;
    VoiceActionTraceStore store(clock);
    struct Case {
        QJsonObject result;
        bool effectful;
        VoiceActionTraceOutcome outcome;
        bool committedMark;
    };
    const Case cases[] = {
        {QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")}}, true, VoiceActionTraceOutcome::committed,
         true},
        {QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")},
                     {QStringLiteral("error"), QStringLiteral("x")}},
         true, VoiceActionTraceOutcome::pending, false},
        {QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")},
                     {QStringLiteral("effect_committed"), true},
                     {QStringLiteral("verified"), true},
                     {QStringLiteral("requested_outcome_verified"), false}},
         true, VoiceActionTraceOutcome::committed, true},
        {QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("verified"), false}}, false,
         VoiceActionTraceOutcome::pending, false},
        {QJsonObject{{QStringLiteral("status"), QStringLiteral("uncertain")}}, false, VoiceActionTraceOutcome::failed,
         false},
    };
    for (const Case& c : cases) {
        const QUuid id = store.begin(VoiceActionTraceSource::speech);
        store.recordResult(id, QStringLiteral("create_terminal"), c.result, c.effectful);
        ASSERT_FALSE(store.recent().isEmpty());
        EXPECT_EQ(store.recent().last().outcome, c.outcome);
        EXPECT_EQ(store.recent().last().firstUptime(VoiceActionTraceStage::effectCommitted).has_value(),
                  c.committedMark);
    }
    EXPECT_FALSE(VoiceActionTraceStore::isAcceptedAction(QString(81, QLatin1Char('a'))));
    EXPECT_FALSE(VoiceActionTraceStore::isAcceptedAction(QStringLiteral("open mail")));
    EXPECT_TRUE(VoiceActionTraceStore::isAcceptedAction(QStringLiteral("create_terminal")));

    int stages = 0;
    QObject::connect(&store, &VoiceActionTraceStore::stageMarked,
                     [&](const QUuid&, VoiceActionTraceStage, double) { ++stages; });
    const QUuid id = store.begin(VoiceActionTraceSource::typed);
    store.mark(id, VoiceActionTraceStage::endpointCommitted);
    clock.advance(std::chrono::milliseconds(250));
    store.mark(id, VoiceActionTraceStage::endpointCommitted);
    store.finish(id, VoiceActionTraceOutcome::failed);
    store.finish(id, VoiceActionTraceOutcome::verified);
    EXPECT_EQ(stages, 2);
    EXPECT_EQ(store.recent().last().firstUptime(VoiceActionTraceStage::endpointCommitted), 0.0);
    EXPECT_EQ(store.recent().last().outcome, VoiceActionTraceOutcome::failed);
    EXPECT_TRUE(
        VoiceActionTraceStore::latencyLine(store.recent().last()).contains(QStringLiteral("input_to_tool_ms=-1")));
    for (int i = 0; i < 300; ++i)
        store.finish(store.begin(VoiceActionTraceSource::speech), VoiceActionTraceOutcome::pending);
    EXPECT_EQ(store.recent().size(), VoiceActionTraceStore::recentLimit);
}

}  // namespace
}  // namespace qm::voiceactiontracestoretests
