#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <QList>
#include <QString>
#include <QUuid>

#include "Canvas/YouTube/ProgrammaticNavigationAuthority.h"

namespace qm::programmaticnavigationauthoritytests {
namespace {

using Owner = ProgrammaticNavigationIntentOwner;
using Registry = ProgrammaticNavigationAuthorityRegistry;

const QUuid kPlayRequest = QUuid::createUuid();

TEST(ProgrammaticNavigationAuthorityTest, KeysSpellOneHttpAddressOneWay) {
    struct Case {
        QString address;
        QString expected;
    } cases[] = {
        {"HTTPS://Example.COM", "https://example.com/"},
        {"HTTP://Example.com:80?q=Mixed&x=1#Top", "http://example.com/?q=Mixed&x=1#Top"},
        {"https://example.com:443/watch?v=abc", "https://example.com/watch?v=abc"},
        {"https://example.com:8443/a", "https://example.com:8443/a"},
        {"http://example.com:443/", "http://example.com:443/"},
        {"https://example.com:80/", "https://example.com:80/"},
        {"https://User@Example.com/Path", "https://User@example.com/Path"},
        {"https://example.com/A%20B?Q=%C3%A9", "https://example.com/A%20B?Q=%C3%A9"},
        {"about:blank", "about:blank"},
        {"FTP://Example.com/", "FTP://Example.com/"},
        {"file:///tmp/x", "file:///tmp/x"},
        {"not an address", "not an address"},
        {"https://exa mple.com/", "https://exa mple.com/"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Registry::urlKey(c.address), c.expected) << c.address.toStdString();
}

TEST(ProgrammaticNavigationAuthorityTest, ASubmissionFreezesItsNavigationAndCountsUp) {
    Registry registry;
    const auto first = registry.submit("https://example.com/a", 7, Owner::youtube(kPlayRequest), kPlayRequest);
    const auto second = registry.submit("https://example.com/b", 8, Owner::independent(), std::nullopt);

    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(second.sequence, 2u);
    EXPECT_EQ(registry.nextSequence, 2u);
    EXPECT_NE(first.submissionID, second.submissionID);
    EXPECT_EQ(first.expectedURL, "https://example.com/a");
    EXPECT_EQ(first.navigationEpoch, 7u);
    EXPECT_EQ(first.owner, Owner::youtube(kPlayRequest));
    EXPECT_EQ(first.activeRequestIDAtSubmission, kPlayRequest);
    EXPECT_EQ(registry.submittedByURL.at("https://example.com/a"), first);
    EXPECT_EQ(registry.submittedByURL.at("https://example.com/b"), second);
    EXPECT_TRUE(registry.approvedByURL.empty());
}

TEST(ProgrammaticNavigationAuthorityTest, AnotherSpellingReplacesAndRevokingTheFirstKeepsTheSecond) {
    Registry registry;
    const auto first = registry.submit("https://EXAMPLE.com/watch?v=abc", 1, Owner::independent(), std::nullopt);
    const auto second = registry.submit("https://example.com:443/watch?v=abc", 2, Owner::independent(), std::nullopt);
    ASSERT_EQ(registry.submittedByURL.size(), 1u);

    registry.revoke(first);
    EXPECT_EQ(registry.takeSubmitted("https://example.com/watch?v=abc"), second);
}

TEST(ProgrammaticNavigationAuthorityTest, EachMapKeepsTheNewestSixtyFour) {
    Registry registry;
    QList<ProgrammaticNavigationAuthorityBinding> submitted;
    for (int i = 1; i <= 65; ++i)
        submitted.append(registry.submit("https://example.com/" + QString::number(i), quint64(i), Owner::independent(),
                                         std::nullopt));
    ASSERT_EQ(registry.submittedByURL.size(), 64u);
    EXPECT_FALSE(registry.submittedByURL.contains("https://example.com/1"));
    quint64 lowest = UINT64_MAX;
    for (const auto& [key, binding] : registry.submittedByURL) lowest = std::min(lowest, binding.sequence);
    EXPECT_EQ(lowest, 2u);

    for (const auto& binding : submitted) registry.approve(binding);
    EXPECT_EQ(registry.approvedByURL.size(), 64u);
    EXPECT_FALSE(registry.takeApproved("https://example.com/1"));
    EXPECT_TRUE(registry.takeApproved("https://example.com/65"));
}

TEST(ProgrammaticNavigationAuthorityTest, ABindingIsTakenOnceByTheActionAndOnceByTheResponse) {
    Registry registry;
    const auto binding =
        registry.submit("https://example.com/results?q=a", 3, Owner::youtube(kPlayRequest), kPlayRequest);

    const auto atAction = registry.takeSubmitted("HTTPS://example.COM:443/results?q=a");
    EXPECT_EQ(atAction, binding);
    EXPECT_EQ(registry.takeSubmitted("https://example.com/results?q=a"), std::nullopt)
        << "a second navigation to the address is unannounced";

    registry.approve(*atAction);
    EXPECT_EQ(registry.takeSubmitted("https://example.com/results?q=a"), std::nullopt);
    EXPECT_EQ(registry.takeApproved("https://Example.com/results?q=a"), binding);
    EXPECT_EQ(registry.takeApproved("https://example.com/results?q=a"), std::nullopt);
    EXPECT_TRUE(registry.submittedByURL.empty());
    EXPECT_TRUE(registry.approvedByURL.empty());
}

TEST(ProgrammaticNavigationAuthorityTest, RevokingWithdrawsOnlyThatSubmission) {
    Registry registry;
    const auto approved = registry.submit("https://example.com/a", 1, Owner::independent(), std::nullopt);
    registry.approve(*registry.takeSubmitted("https://example.com/a"));
    // The same submission stored under another key still goes: revoking looks at every approval.
    registry.approvedByURL.insert_or_assign("https://example.com/redirected", approved);
    const auto pending = registry.submit("https://example.com/b", 2, Owner::independent(), std::nullopt);
    const auto other = registry.submit("https://example.com/c", 3, Owner::independent(), std::nullopt);
    registry.approve(other);

    registry.revoke(std::nullopt);
    EXPECT_EQ(registry.approvedByURL.size(), 3u);

    registry.revoke(approved);
    EXPECT_EQ(registry.approvedByURL.size(), 1u);
    EXPECT_EQ(registry.submittedByURL.size(), 2u);

    registry.revoke(pending);
    EXPECT_FALSE(registry.submittedByURL.contains("https://example.com/b"));
    EXPECT_TRUE(registry.submittedByURL.contains("https://example.com/c"));
    EXPECT_EQ(registry.takeApproved("https://example.com/c"), other);

    registry.revoke(pending);
    EXPECT_EQ(registry.submittedByURL.size(), 1u);
}

TEST(ProgrammaticNavigationAuthorityTest, OwnersAreEqualOnlyInCaseAndRequest) {
    const QUuid other = QUuid::createUuid();
    EXPECT_EQ(Owner::youtube(kPlayRequest), Owner::youtube(kPlayRequest));
    EXPECT_NE(Owner::youtube(kPlayRequest), Owner::youtube(other));
    EXPECT_NE(Owner::youtube(kPlayRequest), Owner::youtubeCleanup(kPlayRequest));
    EXPECT_NE(Owner::youtubeCleanup(kPlayRequest), Owner::revokedYouTube(kPlayRequest));
    EXPECT_EQ(Owner::independent(), Owner::independent());
    EXPECT_EQ(Owner::revokedYouTube(kPlayRequest).requestID(), kPlayRequest);
    EXPECT_EQ(Owner::independent().requestID(), std::nullopt);
}

}  // namespace
}  // namespace qm::programmaticnavigationauthoritytests
