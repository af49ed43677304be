#include <gtest/gtest.h>

#include <limits>

#include "DispatchAuthority/Authority/LocalProviderEffectArbiter.h"
#include "DispatchAuthority/Authority/LocalSpeechFinalSequenceAccumulator.h"
#include "DispatchAuthority/Authority/ProviderTranscriptEvidenceAccumulator.h"
#include "DispatchAuthority/Authority/RetiredLocalAuthoritySegments.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"

using namespace qm;

TEST(ProviderTranscriptEvidence, FragmentsOfOneEpochAccumulate) {
    ProviderTranscriptEvidenceAccumulator evidence;
    evidence.append(QStringLiteral("x"), 3, 1.0);
    const ProviderTranscriptEvidenceAccumulator before = evidence;
    evidence.append(QString(), 4, 2.0);
    EXPECT_EQ(evidence, before);  // an empty fragment changes nothing, not even lastUpdate
    EXPECT_EQ(evidence.epoch, 3u);

    evidence.append(QStringLiteral(" run the "), 5, 3.0);
    evidence.append(QStringLiteral("tests "), 5, 4.0);
    EXPECT_EQ(evidence.currentText(5), QStringLiteral("run the tests"));
    EXPECT_EQ(evidence.text, QStringLiteral(" run the tests "));
    EXPECT_EQ(evidence.revision, 2);
    EXPECT_EQ(evidence.lastUpdate, 4.0);
    EXPECT_EQ(evidence.currentText(6), QString());
}

TEST(ProviderTranscriptEvidence, RevisionWrapsWithoutOverflow) {
    ProviderTranscriptEvidenceAccumulator evidence;
    evidence.append(QStringLiteral("a"), 1, 0.0);
    evidence.revision = std::numeric_limits<qint64>::max();
    evidence.append(QStringLiteral("b"), 1, 1.0);
    EXPECT_EQ(evidence.revision, std::numeric_limits<qint64>::min());
}

TEST(ProviderTranscriptEvidence, MediaEvidenceWaits) {
    ProviderTranscriptEvidenceAccumulator evidence;
    evidence.append(QStringLiteral("old words"), 6, 1.0);
    evidence.beginMediaEvidenceWait(7);
    EXPECT_EQ(evidence.epoch, 7u);
    EXPECT_TRUE(evidence.text.isEmpty());
    EXPECT_FALSE(evidence.lastUpdate.has_value());
    EXPECT_EQ(evidence.mediaEvidenceWaiterCount, 1);
    evidence.beginMediaEvidenceWait(7);
    EXPECT_EQ(evidence.mediaEvidenceWaiterCount, 2);

    // Blank text never retains the ingress, even with open waits.
    evidence.append(QStringLiteral("   "), 7, 2.0);
    EXPECT_EQ(evidence.mediaEvidenceWaiterCount, 2);
    EXPECT_EQ(evidence.retainedIngressEpochAtTurnComplete(7), std::nullopt);
    evidence.append(QStringLiteral("play jazz"), 7, 3.0);
    EXPECT_EQ(evidence.retainedIngressEpochAtTurnComplete(7), 7u);
    EXPECT_EQ(evidence.retainedIngressEpochAtTurnComplete(8), std::nullopt);

    evidence.finishMediaEvidenceWait(6);  // another epoch: ignored
    EXPECT_EQ(evidence.mediaEvidenceWaiterCount, 2);
    evidence.finishMediaEvidenceWait(7);
    evidence.finishMediaEvidenceWait(7);
    EXPECT_EQ(evidence.mediaEvidenceWaiterCount, 0);
    EXPECT_FALSE(evidence.mediaEvidenceAwaitEpoch.has_value());
    evidence.finishMediaEvidenceWait(7);
    EXPECT_EQ(evidence.mediaEvidenceWaiterCount, 0);

    evidence.beginMediaEvidenceWait(7);
    evidence.append(QStringLiteral("next"), 8, 4.0);
    EXPECT_EQ(evidence.mediaEvidenceWaiterCount, 0);
    EXPECT_FALSE(evidence.mediaEvidenceAwaitEpoch.has_value());
}

TEST(ProviderTranscriptEvidence, WaiterCountStaysOpenAtTheTop) {
    ProviderTranscriptEvidenceAccumulator evidence;
    evidence.beginMediaEvidenceWait(2);
    evidence.mediaEvidenceWaiterCount = std::numeric_limits<qint64>::max();
    evidence.beginMediaEvidenceWait(2);
    EXPECT_EQ(evidence.mediaEvidenceWaiterCount, std::numeric_limits<qint64>::max());
}

TEST(ProviderTranscriptEvidence, IngressOwnerAtTurnComplete) {
    using ToolDispatchAuthorityPolicy::providerTranscriptIngressOwnerAtTurnComplete;
    EXPECT_EQ(providerTranscriptIngressOwnerAtTurnComplete(4, std::nullopt, 5), std::nullopt);
    EXPECT_EQ(providerTranscriptIngressOwnerAtTurnComplete(4, 5, 5), 5u);
    EXPECT_EQ(providerTranscriptIngressOwnerAtTurnComplete(5, std::nullopt, 5), 5u);
    EXPECT_EQ(providerTranscriptIngressOwnerAtTurnComplete(std::nullopt, 4, 5), std::nullopt);
}

TEST(LocalSpeechFinalSequence, KeepsTheFirst256Finals) {
    LocalSpeechFinalSequenceAccumulator sequence;
    sequence.begin(1, 1, 0.0);
    for (int i = 0; i < 300; ++i) sequence.recordFinal(QStringLiteral("w%1").arg(i), i, i);
    ASSERT_EQ(sequence.segments.size(), 256);
    EXPECT_EQ(sequence.segments.last().id, 255);
    EXPECT_EQ(sequence.lastFinalAtUptime, 299.0);  // dropped finals still move the time
    sequence.recordFinal(QStringLiteral(" fixed "), 10, 300.0);
    EXPECT_EQ(sequence.segments[10].text, QStringLiteral("fixed"));
    EXPECT_EQ(sequence.segments.size(), 256);
}

TEST(LocalSpeechFinalSequence, CorrectionsAndPartials) {
    LocalSpeechFinalSequenceAccumulator sequence;
    sequence.begin(4, 2, 10.0);
    EXPECT_EQ(sequence.startedAtUptime, 10.0);
    EXPECT_FALSE(sequence.lastFinalAtUptime.has_value());
    EXPECT_EQ(sequence.recordFinal(QStringLiteral(" "), 9, 10.5), QString());
    EXPECT_TRUE(sequence.segments.isEmpty());
    EXPECT_EQ(sequence.lastFinalAtUptime, 10.5);

    sequence.recordFinal(QStringLiteral("A"), 1, 11.0);
    sequence.recordFinal(QStringLiteral("x"), 2, 11.0);
    sequence.recordFinal(QStringLiteral("B"), 3, 11.0);
    EXPECT_EQ(sequence.recordFinal(QStringLiteral("  "), 2, 12.0), QStringLiteral("A B"));
    EXPECT_EQ(sequence.textIncludingCurrent(QStringLiteral(" C "), 4), QStringLiteral("A  B C"));
    EXPECT_EQ(sequence.textIncludingCurrent(QStringLiteral("b2"), 3), QStringLiteral("A  b2"));
    EXPECT_EQ(sequence.textIncludingCurrent(QString(), 4), QStringLiteral("A  B"));

    sequence.begin(5, 2, 20.0);
    EXPECT_TRUE(sequence.segments.isEmpty());
    EXPECT_EQ(sequence.epoch, 5u);
}

TEST(RetiredLocalAuthoritySegments, BoundedOldestFirst) {
    RetiredLocalAuthoritySegments retired;
    for (qint64 segment = 1; segment <= 17; ++segment) retired.retire(segment);
    QList<qint64> expected;
    for (qint64 segment = 2; segment <= 17; ++segment) expected.append(segment);
    EXPECT_EQ(retired.ordered, expected);
    EXPECT_FALSE(retired.members.contains(1));
    const RetiredLocalAuthoritySegments before = retired;
    retired.retire(5);
    retired.retire(std::nullopt);
    EXPECT_EQ(retired, before);

    retired.capacity = -1;  // a nonsense capacity empties the set instead of looping
    retired.retire(40);
    EXPECT_TRUE(retired.ordered.isEmpty());
    EXPECT_TRUE(retired.members.isEmpty());
}

TEST(RetiredLocalAuthoritySegments, PartialsAreSwallowedUntilTheFinal) {
    RetiredLocalAuthoritySegments retired;
    retired.retire(9);
    retired.retire(3);
    EXPECT_TRUE(retired.consumesRetiredCallback(9, false));
    EXPECT_TRUE(retired.consumesRetiredCallback(9, false));
    EXPECT_TRUE(retired.consumesRetiredCallback(9, true));
    EXPECT_FALSE(retired.consumesRetiredCallback(9, true));
    EXPECT_FALSE(retired.consumesRetiredCallback(9, false));
    EXPECT_EQ(retired.ordered, QList<qint64>{3});
}

namespace {

LocalProviderEffectArbiter arbiterIn(LocalProviderEffectArbiter::Phase phase, quint64 epoch = 4) {
    return {LocalProviderEffectArbiter::Claim{QStringLiteral("local-1"), QStringLiteral("sig"),
                                              QStringLiteral("type hello"), epoch, phase}};
}

}  // namespace

TEST(LocalProviderEffectArbiter, VerdictsByPhase) {
    using Phase = LocalProviderEffectArbiter::Phase;
    struct Row {
        Phase phase;
        bool live;
        bool cancelWhenTaskCancelled;
    };
    const Row rows[] = {
        {Phase::running, true, true},
        {Phase::committed, true, false},
        {Phase::finishedHandled, true, false},
        {Phase::finishedUnhandled, false, true},
    };
    for (const Row& row : rows) {
        const LocalProviderEffectArbiter arbiter = arbiterIn(row.phase);
        SCOPED_TRACE(static_cast<int>(row.phase));
        EXPECT_EQ(arbiter.providerReasserts(QStringLiteral("sig")), row.live);
        EXPECT_FALSE(arbiter.providerReasserts(QStringLiteral("other")));
        EXPECT_EQ(arbiter.retainsLocalEffect(4), row.live);
        EXPECT_EQ(arbiter.retainsLocalEffect(std::nullopt), row.live);
        EXPECT_FALSE(arbiter.retainsLocalEffect(5));
        EXPECT_EQ(arbiter.coordinatesProvider(QStringLiteral("sig"), 4), row.live);
        EXPECT_FALSE(arbiter.coordinatesProvider(QStringLiteral("sig"), 5));
        EXPECT_EQ(arbiter.shouldCancelLocalEffect(QStringLiteral("local-1"), true, true), row.cancelWhenTaskCancelled);
        EXPECT_FALSE(arbiter.shouldCancelLocalEffect(QStringLiteral("local-1"), true, false));
        EXPECT_TRUE(arbiter.shouldCancelLocalEffect(QStringLiteral("local-1"), false, false));
        EXPECT_TRUE(arbiter.shouldCancelLocalEffect(QStringLiteral("local-2"), true, false));
    }
    const LocalProviderEffectArbiter empty;
    EXPECT_FALSE(empty.retainsLocalEffect(std::nullopt));
    EXPECT_TRUE(empty.shouldCancelLocalEffect(QStringLiteral("local-1"), true, false));
}

TEST(LocalProviderEffectArbiter, FinishOnlyForTheOwningCall) {
    LocalProviderEffectArbiter arbiter = arbiterIn(LocalProviderEffectArbiter::Phase::committed, 9);
    const LocalProviderEffectArbiter before = arbiter;
    EXPECT_EQ(arbiter.finish(QStringLiteral("other"), true), std::nullopt);
    EXPECT_EQ(arbiter, before);
    EXPECT_EQ(arbiter.finish(QStringLiteral("local-1"), false), 9u);
    EXPECT_EQ(arbiter.claim->phase, LocalProviderEffectArbiter::Phase::finishedUnhandled);
    EXPECT_EQ(arbiter.finish(QStringLiteral("local-1"), true), 9u);
    EXPECT_EQ(arbiter.claim->phase, LocalProviderEffectArbiter::Phase::finishedHandled);
}

TEST(ToolDispatchAuthorityPolicy, TurnPredicates) {
    using namespace ToolDispatchAuthorityPolicy;
    EXPECT_FALSE(shouldFlushLocalFinalImmediately(false, 3, {3}));
    EXPECT_TRUE(shouldFlushLocalFinalImmediately(true, 3, {1, 3}));
    EXPECT_FALSE(shouldFlushLocalFinalImmediately(true, 2, {1, 3}));
    EXPECT_FALSE(assistantAudioClosesWitnessedTurn(true, QStringLiteral("  ")));
    EXPECT_FALSE(assistantAudioClosesWitnessedTurn(false, QStringLiteral("hello")));
    EXPECT_TRUE(assistantAudioClosesWitnessedTurn(true, QStringLiteral("hello")));
}
