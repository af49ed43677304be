#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Canvas/Store/AnnotatedCaptures.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Store/CanvasStoredLayout.h"

namespace qm::annotatedcapturestests {
namespace {

class AnnotatedCapturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        captures = folder.filePath(QStringLiteral("Captures"));
        QDir().mkpath(captures);
    }

    QString file(const QString& name, int ageInDays) {
        const QString path = QDir(captures).filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("png");
        out.close();
        QFile touched(path);
        EXPECT_TRUE(touched.open(QIODevice::ReadWrite));
        EXPECT_TRUE(touched.setFileTime(now.addDays(-ageInDays), QFileDevice::FileModificationTime));
        return path;
    }

    QString canvasNaming(const QString& imagePath) {
        CanvasStoredLayout layout;
        CanvasStoredNode node;
        node.kind = CanvasStoredNode::imageKind;
        node.id = QUuid::createUuid();
        node.imagePath = imagePath;
        node.width = node.height = 100;
        layout.nodes.append(node);
        const QString path = folder.filePath(QStringLiteral("canvas-") + QString::number(++canvases) + ".json");
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(*CanvasFileCodec::encode(layout));
        return path;
    }

    QTemporaryDir folder;
    QString captures;
    QDateTime now = QDateTime::currentDateTimeUtc();
    int canvases = 0;
};

TEST_F(AnnotatedCapturesTest, OnlyOldAnnotatedCopiesNoCanvasNamesAreRemoved) {
    const QString oldCopy = file(QStringLiteral("annotated-A.png"), 8);
    const QString keptByCanvas = file(QStringLiteral("annotated-B.png"), 30);
    const QString recent = file(QStringLiteral("annotated-C.png"), 6);
    const QString capture = file(QStringLiteral("Screenshot 1.png"), 40);
    const QString dropped = file(QStringLiteral("dropped-1700000000000.png"), 40);
    const QStringList canvases = {canvasNaming(keptByCanvas), folder.filePath(QStringLiteral("never-saved.json"))};

    EXPECT_EQ(AnnotatedCaptures::pruneStale(captures, canvases, now), 1);
    EXPECT_FALSE(QFile::exists(oldCopy));
    for (const QString& path : {keptByCanvas, recent, capture, dropped})
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
}

TEST_F(AnnotatedCapturesTest, ACanvasThatCannotBeReadKeepsEveryCopy) {
    const QString oldCopy = file(QStringLiteral("annotated-A.png"), 8);
    const QString damaged = folder.filePath(QStringLiteral("damaged.json"));
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("{not json");
    out.close();
    EXPECT_EQ(AnnotatedCaptures::pruneStale(captures, {damaged}, now), 0);
    EXPECT_TRUE(QFile::exists(oldCopy));
}

// Runs the prune on a worker; a reader stuck on the FIFO is let go by a writer so that a
// failure ends the test instead of hanging it.
int pruneWithHangGuard(const QString& captures, const QString& canvas, const QDateTime& now, const QString& fifo) {
    auto pruning =
        std::async(std::launch::async, [&] { return AnnotatedCaptures::pruneStale(captures, {canvas}, now); });
    if (pruning.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
        ADD_FAILURE() << "the prune blocked on " << canvas.toStdString();
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    return pruning.get();
}

TEST_F(AnnotatedCapturesTest, ALinkedDeviceFifoOrOversizedCanvasIsNotReadAndKeepsEveryCopy) {
    const QString oldCopy = file(QStringLiteral("annotated-A.png"), 8);
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString oversized = folder.filePath(QStringLiteral("oversized.json"));
    {
        // Sparse: the size alone must refuse it, before a byte is read.
        QFile out(oversized);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(out.resize(CanvasFileCodec::maximumFileBytes + 1));
    }
    const QString linkToZero = folder.filePath(QStringLiteral("zero.json"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), linkToZero));
    // Even a link to a good canvas is not followed: the store never reads through one.
    const QString linkToCanvas = folder.filePath(QStringLiteral("linked.json"));
    ASSERT_TRUE(QFile::link(canvasNaming(folder.filePath(QStringLiteral("elsewhere.png"))), linkToCanvas));

    for (const QString& canvas : {fifo, oversized, linkToZero, linkToCanvas}) {
        EXPECT_EQ(pruneWithHangGuard(captures, canvas, now, fifo), 0) << canvas.toStdString();
        EXPECT_TRUE(QFile::exists(oldCopy)) << canvas.toStdString();
    }
    EXPECT_EQ(QFileInfo(linkToZero).symLinkTarget(), QStringLiteral("/dev/zero"));
}

}  // namespace
}  // namespace qm::annotatedcapturestests
