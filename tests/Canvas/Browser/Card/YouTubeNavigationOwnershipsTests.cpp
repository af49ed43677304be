#include <gtest/gtest.h>

#include <QUrl>

#include "Canvas/Browser/Card/YouTubeNavigationOwnerships.h"
#include "Canvas/YouTube/ProgrammaticNavigationAuthority.h"
#include "Foundation/Runtime/ManualClock.h"

using namespace std::chrono_literals;

namespace qm {
namespace {

QUrl resultsFor(const QString& query) {
    return QUrl(QStringLiteral("https://www.youtube.com/results?search_query=") +
                QString::fromLatin1(QUrl::toPercentEncoding(query)));
}

class YouTubeNavigationOwnershipsTest : public ::testing::Test {
protected:
    QUuid add(const QString& title, const std::optional<QUuid>& active = std::nullopt) {
        const QUuid id = QUuid::createUuid();
        ownerships.registerRequest(id, {{title, std::nullopt}}, active);
        return id;
    }

    ManualClock clock;
    YouTubeNavigationOwnerships ownerships{clock};
};

TEST_F(YouTubeNavigationOwnershipsTest, RecordsExpireAndOverflowButTheActiveRequestsSurvives) {
    const QUuid active = add(QStringLiteral("one"));
    const QUuid old = add(QStringLiteral("two"));
    clock.advance(91s);
    const QUuid fresh = add(QStringLiteral("three"), active);
    EXPECT_EQ(ownerships.order(), (QList<QUuid>{active, fresh}));
    EXPECT_FALSE(ownerships.record(old));

    QList<QUuid> added;
    for (int i = 0; i < 64; ++i) added.append(add(QString::number(i), active));
    // Past the limit the oldest go first; the active request moves to the newest end instead.
    ASSERT_EQ(ownerships.order().size(), 64);
    EXPECT_TRUE(ownerships.order().contains(active));
    EXPECT_TRUE(ownerships.record(active));
    EXPECT_FALSE(ownerships.record(fresh));
    EXPECT_FALSE(ownerships.record(added.first()));
    EXPECT_TRUE(ownerships.record(added.last()));

    // Registering again replaces the record and makes it the newest.
    ownerships.registerRequest(added[5], {{QStringLiteral("five"), QStringLiteral("band")}}, active);
    EXPECT_EQ(ownerships.order().last(), added[5]);
    EXPECT_EQ(ownerships.record(added[5])->searchQueries, QStringList{QStringLiteral("five by band")});
}

TEST_F(YouTubeNavigationOwnershipsTest, ANavigationBelongsToTheOwnersRequestThenTheActiveThenTheNewestCancelled) {
    const QUuid first = add(QStringLiteral("song"));
    const QUuid second = add(QStringLiteral("song"));
    const QUuid third = add(QStringLiteral("other"));
    const QUrl song = resultsFor(QStringLiteral("song"));
    const auto owner = ProgrammaticNavigationIntentOwner::youtube;

    EXPECT_FALSE(ownerships.owningRequest(song, ProgrammaticNavigationIntentOwner::independent(), first));
    EXPECT_EQ(ownerships.owningRequest(song, owner(second), first), second);
    EXPECT_EQ(ownerships.owningRequest(song, owner(third), first), first);
    // Neither the owner's nor the active request claims it: only a cancelled record may.
    EXPECT_FALSE(ownerships.owningRequest(song, owner(third), std::nullopt));
    ownerships.markCancelled(first);
    ownerships.markCancelled(second);
    EXPECT_EQ(ownerships.owningRequest(song, owner(third), std::nullopt), second);

    EXPECT_EQ(ownerships.owningRequestConstrainedTo(song, owner(first), std::nullopt), first);
    EXPECT_FALSE(ownerships.owningRequestConstrainedTo(song, owner(third), first));
    EXPECT_FALSE(ownerships.owningRequestConstrainedTo(song, ProgrammaticNavigationIntentOwner::independent(), first));
}

TEST_F(YouTubeNavigationOwnershipsTest, ASelectedVideoAddsItsWatchPageToTheClaim) {
    const QUuid id = add(QStringLiteral("song"));
    const QUrl watch(QStringLiteral("https://www.youtube.com/watch?list=x&v=abcdef123"));
    EXPECT_FALSE(ownerships.record(id)->matches(watch));
    ownerships.setSelectionReceipt(id, QStringLiteral("abcdef123"), true);
    EXPECT_TRUE(ownerships.record(id)->matches(watch));
    EXPECT_TRUE(ownerships.record(id)->matches(resultsFor(QStringLiteral("song"))));
    EXPECT_TRUE(ownerships.record(id)->selectionEnqueued);
    EXPECT_FALSE(ownerships.record(id)->matches(QUrl(QStringLiteral("https://www.youtube.com/watch?v=ABCDEF123"))));
    // Unknown requests change nothing.
    ownerships.setSelectionReceipt(QUuid::createUuid(), QStringLiteral("zzzzzz"), true);
    ownerships.markCancelled(QUuid::createUuid());
    EXPECT_EQ(ownerships.order().size(), 1);
}

}  // namespace
}  // namespace qm
