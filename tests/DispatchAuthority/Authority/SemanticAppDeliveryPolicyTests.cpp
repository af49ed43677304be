#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "DispatchAuthority/Authority/SemanticAppDeliveryPolicy.h"

using namespace qm;
namespace Policy = SemanticAppDeliveryPolicy;

namespace {

SemanticAppDeliveryTarget notes() {
    return {QStringLiteral("A1"),
            QStringLiteral("Notes"),
            QStringLiteral("com.example.notes"),
            501,
            {QStringLiteral("Notes")}};
}

SemanticAppDeliveryTarget messages() {
    return {QStringLiteral("A2"),
            QStringLiteral("Messages"),
            QStringLiteral("com.example.messages"),
            502,
            {QStringLiteral("Messages"), QStringLiteral("iMessage")}};
}

AppDeliverySemanticProposal deliver(const char* key, const char* prefix, const char* suffix) {
    AppDeliverySemanticProposal proposal;
    proposal.operation = QStringLiteral("deliver");
    proposal.targetKey = QString::fromLatin1(key);
    proposal.submitMode = QStringLiteral("insert_only");
    proposal.confidence = QStringLiteral("high");
    proposal.routingPrefix = QString::fromLatin1(prefix);
    proposal.routingSuffix = QString::fromLatin1(suffix);
    proposal.leadingLayout = QStringLiteral("unchanged");
    proposal.trailingLayout = QStringLiteral("unchanged");
    proposal.repeatMode = QStringLiteral("deduplicate");
    return proposal;
}

}  // namespace

TEST(SemanticAppDeliveryPolicy, TypeHelloIntoNotes) {
    const auto plan = Policy::bind(deliver("A1", "type", "into Notes"), QStringLiteral("type hello into Notes"),
                                   {messages(), notes()});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->target, notes());
    EXPECT_EQ(plan->payload, QStringLiteral("hello"));
    EXPECT_FALSE(plan->submit);
    EXPECT_FALSE(plan->allowRepeat);
    EXPECT_EQ(plan->destination, std::nullopt);
    EXPECT_EQ(plan->signature(), QStringLiteral("d33389be815dd68a1b63051e76f7dfb9178c45a86652bc4c5c23a3dc1e05a1db"));
}

TEST(SemanticAppDeliveryPolicy, RefusesWeakOrUnnamedProposals) {
    const QString utterance = QStringLiteral("type hello into Notes");
    const QList<SemanticAppDeliveryTarget> targets{notes()};
    auto medium = deliver("A1", "type", "into Notes");
    medium.confidence = QStringLiteral("medium");
    auto control = deliver("A1", "type", "into Notes");
    control.operation = QStringLiteral("control");
    auto submitNone = deliver("A1", "type", "into Notes");
    submitNone.submitMode = QStringLiteral("none");
    auto repeatOnce = deliver("A1", "type", "into Notes");
    repeatOnce.repeatMode = QStringLiteral("once");
    auto badLayout = deliver("A1", "type", "into Notes");
    badLayout.trailingLayout = QStringLiteral("Newline");
    struct Row {
        const char* name;
        AppDeliverySemanticProposal proposal;
        QString utterance;
        QList<SemanticAppDeliveryTarget> targets;
    };
    const Row rows[] = {
        {"medium confidence", medium, utterance, targets},
        {"not a delivery", control, utterance, targets},
        {"no candidates", deliver("A1", "type", "into Notes"), utterance, {}},
        {"unknown key", deliver("A9", "type", "into Notes"), utterance, targets},
        {"app not named", deliver("A1", "write", "here"), QStringLiteral("write hello here"), targets},
        {"submit mode none", submitNone, utterance, targets},
        {"unexpected repeat mode", repeatOnce, utterance, targets},
        {"unknown layout", badLayout, utterance, targets},
        {"target words could be payload", deliver("A1", "type", ""), utterance, targets},
        {"app name inside the payload", deliver("A1", "write", ""), QStringLiteral("write notes for the meeting"),
         targets},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Policy::bind(row.proposal, row.utterance, row.targets), std::nullopt) << row.name;
}

TEST(SemanticAppDeliveryPolicy, LayoutSubmitRepeatAndDestination) {
    auto proposal = deliver("A2", "send", "to general in Messages");
    proposal.submitMode = QStringLiteral("submit");
    proposal.repeatMode = QStringLiteral("repeat");
    proposal.leadingLayout = QStringLiteral("newline");
    proposal.destination = QStringLiteral(" general ");
    const auto plan = Policy::bind(proposal, QStringLiteral("send hi team to general in Messages"), {messages()});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->payload, QStringLiteral("\nhi team"));
    EXPECT_TRUE(plan->submit);
    EXPECT_TRUE(plan->allowRepeat);
    EXPECT_EQ(plan->destination, QStringLiteral("general"));

    // A destination the user did not say leaves the plan bound without one.
    proposal.destination = QStringLiteral("the general channel");
    const auto unsaid = Policy::bind(proposal, QStringLiteral("send hi team to general in Messages"), {messages()});
    ASSERT_TRUE(unsaid);
    EXPECT_EQ(unsaid->destination, std::nullopt);
}

TEST(SemanticAppDeliveryPolicy, MentionsNeedScriptAwareBoundaries) {
    const QList<SemanticAppDeliveryTarget> targets{notes(), messages()};
    struct Row {
        const char* utterance;
        QStringList excluded;
        QStringList keys;
    };
    const Row rows[] = {
        {"write hello in Notes2", {}, {"A1"}},
        {"write hello in Notesapp", {}, {}},
        {"write hello in NOTES and imessage", {}, {"A1", "A2"}},
        {"write hello in Notes_2", {}, {}},
        {"写进Notes里", {}, {"A1"}},
        {"open the notes app in my workspace", {"notes app"}, {}},
        {"open the notes app and notes", {"notes app"}, {"A1"}},
        {"put it in Nötes", {}, {"A1"}},
    };
    for (const Row& row : rows) {
        QStringList keys;
        for (const auto& target :
             Policy::exactlyMentionedTargets(QString::fromUtf8(row.utterance), targets, row.excluded))
            keys.append(target.key);
        EXPECT_EQ(keys, row.keys) << row.utterance;
    }
}

TEST(SemanticAppDeliveryPolicy, BoundDestination) {
    const QStringList terms{QStringLiteral("Messages")};
    const QString utterance = QStringLiteral("send hi to general in Messages");
    EXPECT_EQ(Policy::boundDestination(QStringLiteral("general"), utterance, terms), QStringLiteral("general"));
    EXPECT_EQ(Policy::boundDestination(QStringLiteral("Messages"), utterance, terms), std::nullopt);
    EXPECT_EQ(Policy::boundDestination(QStringLiteral("gen"), utterance, terms), std::nullopt);
    EXPECT_EQ(Policy::boundDestination(QStringLiteral("random"), utterance, terms), std::nullopt);
    EXPECT_EQ(Policy::boundDestination(QStringLiteral("  "), utterance, terms), std::nullopt);
}

TEST(SemanticAppDeliveryPolicy, SignatureFields) {
    SemanticAppDeliveryPlan plan{notes(), QStringLiteral("hello"), false, std::nullopt, false};
    const QByteArray input = QByteArray("com.example.notes") + '\0' + '\0' + "hello" + '\0' + "false" + '\0' + "false";
    EXPECT_EQ(plan.signature(),
              QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex()));
    SemanticAppDeliveryPlan repeat = plan;
    repeat.allowRepeat = true;
    EXPECT_NE(repeat.signature(), plan.signature());
    SemanticAppDeliveryPlan relaunched = plan;
    relaunched.target.processIdentifier = 9999;
    relaunched.target.appName = QStringLiteral("Notes (2)");
    EXPECT_EQ(relaunched.signature(), plan.signature());
    SemanticAppDeliveryPlan withDestination = plan;
    withDestination.destination = QString();
    EXPECT_EQ(withDestination.signature(), plan.signature());
}
