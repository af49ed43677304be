// How the canvas file follows a burst of changes: written once for the burst, never
// losing what was saved before it, also when the process is killed in the middle.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <random>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm {
namespace {

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The pages of the browser cards a canvas file holds; none when it does not decode.
std::optional<QSet<QString>> savedPages(const QString& path) {
    const auto layout = CanvasFileCodec::decode(readBytes(path));
    if (!layout) return std::nullopt;
    QSet<QString> pages;
    for (const CanvasStoredNode& node : layout->nodes)
        if (node.url) pages.insert(*node.url);
    return pages;
}

// Each write replaces the file by a new one.
ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

QString page(int burst, int card) { return QStringLiteral("https://burst.invalid/%1/%2").arg(burst).arg(card); }

class CanvasPersistenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspaces.replaceForTesting({}, std::nullopt);
        for (const char* name : {"a", "b"}) {
            QDir().mkpath(folder.filePath(QString::fromLatin1(name)));
            const auto created = workspaces.create(folder.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(created);
            ids.append(created->id);
        }
        ASSERT_TRUE(workspaces.activate(ids[0]));
    }
    void addBurst(int burst, int cards) {
        for (int card = 0; card < cards; ++card) store.addBrowserCommitted(QUrl(page(burst, card)));
    }
    QSet<QString> pagesOf(int burst, int cards) const {
        QSet<QString> pages;
        for (int card = 0; card < cards; ++card) pages.insert(page(burst, card));
        return pages;
    }
    QString file(int workspace) const { return workspaces.canvasFilePath(ids[workspace]); }

    QTemporaryDir folder;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.filePath(QStringLiteral("support")), folder.path(), clock};
    AgentChatManager chats;
    CanvasStore store{terminals, workspaces, chats, clock};
    QList<QUuid> ids;
};

TEST_F(CanvasPersistenceTest, AChangeIsWrittenAtOnceAndTheRestOfItsBurstOnceWhenTheTurnEnds) {
    addBurst(0, 1);
    EXPECT_EQ(savedPages(file(0)), pagesOf(0, 1)) << "a lone change is in the file when the call returns";
    const ino_t first = inodeOf(file(0));

    addBurst(1, 40);
    EXPECT_EQ(inodeOf(file(0)), first) << "the burst wrote nothing more while it ran";
    EXPECT_TRUE(store.persistence().hasWaitingSave());

    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(store.persistence().hasWaitingSave());
    EXPECT_EQ(savedPages(file(0)), pagesOf(0, 1) | pagesOf(1, 40));
}

TEST_F(CanvasPersistenceTest, WhatWaitsIsWrittenBeforeAnotherCanvasIsShownOrTheProcessEnds) {
    addBurst(0, 20);
    ASSERT_TRUE(QCoro::waitFor(store.switchWorkspace(ids[1])));
    EXPECT_EQ(savedPages(file(0)), pagesOf(0, 20)) << "the workspace left keeps its whole burst";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(savedPages(file(0)), pagesOf(0, 20));
    EXPECT_FALSE(savedPages(file(1)).value_or(QSet<QString>{}).intersects(pagesOf(0, 20)))
        << "the burst's turn ending after the switch writes none of it into the canvas shown";

    addBurst(1, 20);
    store.persist();
    EXPECT_EQ(savedPages(file(1)), pagesOf(1, 20));
}

// A writer killed as one of its bursts begins (the kill lands in the burst or in its
// write), in several runs: the file always decodes and holds every burst reported saved.
TEST(CanvasPersistenceKillTest, AKillLosesAtMostTheBurstInFlight) {
    const QString program = QStringLiteral(QM_TEST_PROGRAMS_DIR "/CanvasBurstWriter");
    ASSERT_TRUE(QFile::exists(program));
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> burstToKill(1, 6);

    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        QTemporaryDir folder;
        const QString support = folder.filePath(QStringLiteral("support"));
        QProcess writer;
        writer.start(program, {support, folder.path(), QStringLiteral("300")});
        ASSERT_TRUE(writer.waitForStarted());

        // Killed as soon as it says the chosen burst begins: mid-burst, or in its write.
        const int killAt = burstToKill(random);
        int saved = -1;
        QByteArray pending;
        bool killed = false;
        while (!killed && writer.waitForReadyRead(30000)) {
            pending += writer.readAllStandardOutput();
            for (qsizetype end; !killed && (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
                const QList<QByteArray> words = pending.left(end).split(' ');
                if (words.size() != 2) continue;
                if (words[0] == "saved") saved = words[1].toInt();
                if (words[0] == "burst" && words[1].toInt() == killAt) {
                    writer.kill();
                    killed = true;
                }
            }
        }
        ASSERT_TRUE(killed) << writer.readAllStandardError().toStdString();
        ASSERT_TRUE(writer.waitForFinished());
        ASSERT_EQ(saved, killAt - 1);

        // The workspace the writer made, found as the application would find it.
        ManualClock clock;
        WorkspaceStore workspaces{support, folder.path(), clock};
        const std::optional<QUuid> active = workspaces.activeWorkspaceID();
        ASSERT_TRUE(active);
        const std::optional<QSet<QString>> pages = savedPages(workspaces.canvasFilePath(*active));
        ASSERT_TRUE(pages) << "the canvas file does not decode";
        for (int burst = 0; burst <= saved; ++burst)
            for (int card = 0; card < 300; ++card)
                ASSERT_TRUE(pages->contains(page(burst, card))) << "burst " << burst << " card " << card << " lost";
    }
}

}  // namespace
}  // namespace qm
