#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/LocalRecords.h"
#include "Core/Stores/TelemetryStore.h"
#include "Core/Stores/UsageStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"

namespace qm::localrecordstests {
namespace {

class LocalRecordsTest : public ::testing::Test {
protected:
    std::unique_ptr<LocalRecords> open() {
        return std::make_unique<LocalRecords>(
            clock, clock.now(), folder,
            Analytics::Services{std::make_shared<InMemoryUserDefaults>(), std::make_shared<InMemorySecretStore>()});
    }

    QByteArray ledgerBytes() const {
        QFile file(ledgerPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir root;
    ManualClock clock;
    QString folder = root.filePath(QStringLiteral("support"));
    QString ledgerPath = folder + QStringLiteral("/action-ledger.json");
};

TEST_F(LocalRecordsTest, EveryRecordedToolResultCountsTowardReliability) {
    auto records = open();
    const qint64 before = records->usage().reliabilityThisRun().confirmed;
    records->telemetry().record(QStringLiteral("open_app"), {}, 10);
    EXPECT_EQ(records->usage().reliabilityThisRun().confirmed, before + 1);
}

TEST_F(LocalRecordsTest, AHealthyLedgerIsEmptiedInPlace) {
    auto records = open();
    ActionLedger* ledger = records->actionLedger();
    ASSERT_NE(ledger, nullptr);
    ASSERT_TRUE(ledger->begin(QStringLiteral("conv"), QStringLiteral("call-1"), QStringLiteral("run_shell"), {}));
    ASSERT_FALSE(QJsonDocument::fromJson(ledgerBytes()).object()["entries"].toArray().isEmpty());

    EXPECT_TRUE(records->resetActionLedger());
    EXPECT_EQ(records->actionLedger(), ledger);
    EXPECT_TRUE(QJsonDocument::fromJson(ledgerBytes()).object()["entries"].toArray().isEmpty());
}

TEST_F(LocalRecordsTest, ALedgerThatCouldNotOpenIsReplacedOnlyWhenItsFileCanGo) {
    const struct {
        const char* name;
        bool blockedByFolder;  // a non-empty folder where the file belongs cannot be removed
    } cases[] = {{"damaged file", false}, {"folder in its place", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.blockedByFolder) {
            ASSERT_TRUE(QDir().mkpath(ledgerPath));
            QFile inside(ledgerPath + QStringLiteral("/kept"));
            ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
        } else {
            QFile damaged(ledgerPath);
            ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
            damaged.write("{ not json");
        }

        auto records = open();
        ASSERT_EQ(records->actionLedger(), nullptr);
        ASSERT_TRUE(records->actionLedgerInitializationError().has_value());
        // Opening never touches what it could not read.
        if (!c.blockedByFolder) {
            EXPECT_EQ(ledgerBytes(), QByteArray("{ not json"));
        }

        EXPECT_EQ(records->resetActionLedger(), !c.blockedByFolder);
        EXPECT_EQ(records->actionLedger() != nullptr, !c.blockedByFolder);
        EXPECT_EQ(records->actionLedgerInitializationError().has_value(), c.blockedByFolder);
        if (c.blockedByFolder) {
            EXPECT_TRUE(QFile::exists(ledgerPath + QStringLiteral("/kept")));
        }
    }
}

}  // namespace
}  // namespace qm::localrecordstests
