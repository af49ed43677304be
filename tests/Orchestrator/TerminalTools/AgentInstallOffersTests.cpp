// The install offers held for the user's next answer: at most one per conversation,
// session generation and agent, none older than 300 s, at most 32.
#include <gtest/gtest.h>

#include <QDateTime>

#include "Agents/Installers/TerminalAgentInstallPolicy.h"
#include "Orchestrator/TerminalTools/AgentInstallOffers.h"

namespace qm::agentinstalloffertests {
namespace {

const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

PendingAgentInstallOffer offer(const QString& token, const QString& conversation, qint64 secondsAfterStart,
                               AgentKind agent = AgentKind::grok, qint64 generation = 1) {
    return PendingAgentInstallOffer{.token = token,
                                    .conversationID = conversation,
                                    .sessionGeneration = generation,
                                    .originUserIntentEpoch = 1,
                                    .createdAt = kStart.addSecs(secondsAfterStart),
                                    .agent = agent};
}

TEST(AgentInstallOffersTest, TheThirtyThirdOfferEvictsTheOldestOnly) {
    AgentInstallOffers offers;
    for (int i = 0; i < 32; ++i) offers.store(offer(QString("t%1").arg(i), QString("c%1").arg(i), i));
    ASSERT_EQ(offers.size(), 32);
    offers.store(offer("new", "c-new", 40));
    EXPECT_EQ(offers.size(), 32);
    EXPECT_EQ(offers.find("t0"), nullptr);
    EXPECT_NE(offers.find("t1"), nullptr);
    EXPECT_NE(offers.find("new"), nullptr);
}

TEST(AgentInstallOffersTest, AnOfferReplacesOnlyItsOwnConversationGenerationAndAgent) {
    AgentInstallOffers offers;
    offers.store(offer("grok-1", "c", 0));
    offers.store(offer("codex-1", "c", 0, AgentKind::codex));
    offers.store(offer("grok-gen2", "c", 0, AgentKind::grok, 2));
    offers.store(offer("grok-2", "c", 10));
    EXPECT_EQ(offers.size(), 3);
    EXPECT_EQ(offers.find("grok-1"), nullptr);

    // Exactly 300 s old stays; a moment more and it goes.
    offers.prune(kStart.addSecs(310));
    EXPECT_EQ(offers.size(), 1);
    offers.prune(kStart.addMSecs(310'001));
    EXPECT_EQ(offers.size(), 0);
    EXPECT_EQ(offers.take("grok-2"), std::nullopt);
}

// The gate binds the install to the very words the offer showed the user.
TEST(AgentInstallOffers, TheVerifiedArchiveIsNamedOneWay) {
    const TerminalAgentInstaller::SelectedRecipe archive{TerminalAgentInstallProvider::cursorVerifiedArchive(),
                                                         std::nullopt};
    EXPECT_EQ(AgentInstallOffers::providerName(archive), "Quillmere verified-archive installer");
    EXPECT_EQ(AgentInstallOffers::commandDisplay(archive),
              "Verified Cursor archive from " + *TerminalAgentInstallPolicy::documentationURL("cursor"));
}

}  // namespace
}  // namespace qm::agentinstalloffertests
