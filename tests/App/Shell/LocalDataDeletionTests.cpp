#include <gtest/gtest.h>

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QStringList>
#include <QTemporaryDir>

#include "App/Shell/LocalDataDeletion.h"
#include "Core/AppShell/AppState.h"
#include "Core/Stores/LocalRecords.h"
#include "Core/Stores/MemoryStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Support/TestSupport.h"

namespace qm::localdatadeletiontests {
namespace {

QCoro::Task<void> drained(QFuture<void> future) { co_await future; }

class LocalDataDeletionTest : public ::testing::Test {
protected:
    std::unique_ptr<LocalRecords> openRecords() {
        return std::make_unique<LocalRecords>(
            clock, clock.now(), folder,
            Analytics::Services{std::make_shared<InMemoryUserDefaults>(), std::make_shared<InMemorySecretStore>()});
    }

    LocalDataDeletion::Collaborators collaborators(LocalRecords& records) {
        return {.records = &records,
                .state = &state,
                .beginPrivacyPurge = [this] { steps.push_back(QStringLiteral("begin purge")); },
                .drainToolTasks =
                    [this] {
                        steps.push_back(QStringLiteral("drain tools"));
                        return drained(toolsStopped.future());
                    },
                .endPrivacyPurge = [this] { steps.push_back(QStringLiteral("end purge")); },
                .clearEphemeralAuthorizations = [this] { steps.push_back(QStringLiteral("clear authorizations")); }};
    }

    QTemporaryDir root;
    ManualClock clock;
    QString folder = root.filePath(QStringLiteral("support"));
    AppState state;
    QPromise<void> toolsStopped;
    QStringList steps;
};

TEST_F(LocalDataDeletionTest, NothingIsDeletedBeforeTheToolsHaveStopped) {
    auto records = openRecords();
    ASSERT_TRUE(records->memory().remember(QStringLiteral("The user prefers tabs.")));
    state.setCaptions({CaptionLine{QUuid::createUuid(), CaptionLine::Speaker::user, QStringLiteral("hello")}});
    LocalDataDeletion deletion(collaborators(*records));

    toolsStopped.start();
    auto deleting = deletion.deleteAllLocalConversationAndLearnedData();
    EXPECT_EQ(steps, (QStringList{"begin purge", "drain tools"}));
    EXPECT_EQ(records->memory().notes().size(), 1);
    EXPECT_EQ(state.captions().size(), 1);

    toolsStopped.finish();
    ASSERT_TRUE(test::waitUntil([&] { return deleting.isReady(); }));
    EXPECT_TRUE(QCoro::waitFor(deleting));
    EXPECT_EQ(steps, (QStringList{"begin purge", "drain tools", "clear authorizations", "end purge"}));
    EXPECT_TRUE(records->memory().notes().isEmpty());
    EXPECT_TRUE(state.captions().isEmpty());
}

TEST_F(LocalDataDeletionTest, ALedgerThatCannotBeReplacedFailsTheDeletionButEndsThePurge) {
    // A non-empty folder where the ledger file belongs can be neither read nor removed.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/action-ledger.json")));
    QFile inside(folder + QStringLiteral("/action-ledger.json/kept"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();
    auto records = openRecords();
    ASSERT_EQ(records->actionLedger(), nullptr);
    ASSERT_TRUE(records->memory().remember(QStringLiteral("The user prefers tabs.")));
    LocalDataDeletion deletion(collaborators(*records));

    toolsStopped.start();
    toolsStopped.finish();
    auto deleting = deletion.deleteAllLocalConversationAndLearnedData();
    EXPECT_FALSE(QCoro::waitFor(deleting));
    EXPECT_EQ(steps.back(), QStringLiteral("end purge"));
    // The rest is deleted all the same.
    EXPECT_TRUE(records->memory().notes().isEmpty());
}

}  // namespace
}  // namespace qm::localdatadeletiontests
