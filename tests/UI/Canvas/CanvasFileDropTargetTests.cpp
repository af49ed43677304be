#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/ImageNodeModel.h"
#include "Core/Attention/ErrorCenter.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

// Drags from other programs, as the window receives them, over the canvas screen.
class CanvasFileDropTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui.canvas->setErrorCenter(ui.errors.get());
        ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr);
        ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
        images = ui.home.filePath(QStringLiteral("dropped"));
        QQuickItem* background = ui.find(QStringLiteral("canvasFileDropTarget"));
        ASSERT_NE(background, nullptr);
        background->setProperty("imageDirectory", images);
    }

    // An agent card whose session exists but runs no program.
    CanvasNode agentCard(QPointF position) {
        const auto session = ui.terminals->createPreparedSession(AgentKind::codex, QStringLiteral("/bin/sh"),
                                                                 ui.home.path(), std::nullopt, {}, false);
        EXPECT_TRUE(session);
        CanvasNode node;
        node.id = session ? (*session)->id : QUuid::createUuid();
        node.content = TerminalNodeContent{node.id, AgentKind::codex};
        node.title = QStringLiteral("Codex");
        node.position = position;
        node.size = QSizeF(600, 400);
        node.z = 1;
        return node;
    }
    // A point of the card's header, away from its title and buttons, in window points.
    QPointF header(const CanvasNode& node) {
        const QRectF rect = ui.sceneRect(itemNamed(
            ui.find(QStringLiteral("node-") + node.id.toString(QUuid::WithoutBraces)), QStringLiteral("nodeHeader")));
        return QPointF(rect.left() + rect.width() * 0.6, rect.center().y());
    }
    QPointF windowPoint(QPointF canvasPoint) const {
        const CanvasCamera& camera = ui.canvas->camera();
        return canvasPoint * camera.scale() + QPointF(camera.offset().width(), camera.offset().height());
    }

    QUrl file(const QString& name) {
        const QString path = ui.home.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
        return QUrl::fromLocalFile(path);
    }
    QUrl image(const QString& name, QSize size) {
        const QString path = ui.home.filePath(name);
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::darkMagenta);
        EXPECT_TRUE(picture.save(path, "PNG"));
        return QUrl::fromLocalFile(path);
    }
    static std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(list);
        return data;
    }

    // Enters the window at `point`; whether an item took the drag.
    bool enter(QPointF point, const QMimeData& data) {
        QDragEnterEvent event(point.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(ui.window(), &event);
        return event.isAccepted();
    }
    void move(QPointF point, const QMimeData& data) {
        QDragMoveEvent event(point.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(ui.window(), &event);
    }
    void leave() {
        QDragLeaveEvent event;
        QCoreApplication::sendEvent(ui.window(), &event);
    }
    void drop(QPointF point, const QMimeData& data) {
        ASSERT_TRUE(enter(point, data));
        QDropEvent event(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(ui.window(), &event);
        ui.settle();
    }

    QStringList toastLines() const {
        QStringList lines;
        for (const Toast& toast : ui.errors->toasts())
            lines.append(toast.title + QStringLiteral(" | ") + toast.message);
        return lines;
    }

    QmlHarness ui;
    QString images;
};

TEST_F(CanvasFileDropTargetTest, EachItemDroppedOnTheBackgroundIsHandledOnItsOwnAtTheDropPoint) {
    const QPointF point = windowPoint(QPointF(900, 400));
    const auto data = urls({file(QStringLiteral("notes.txt")), QUrl(QStringLiteral("https://example.com/page")),
                            image(QStringLiteral("Diagram.PNG"), QSize(320, 180)), file(QStringLiteral("spec.pdf"))});
    drop(point, *data);

    EXPECT_EQ(toastLines(),
              (QStringList{
                  QStringLiteral("Dropped notes.txt | Drop it onto a terminal to attach it to that agent."),
                  QStringLiteral("Dropped item couldn't be read | The system returned an invalid or missing local file "
                                 "URL."),
                  QStringLiteral("Added to canvas | Drop onto a terminal to attach it to an agent instead."),
                  QStringLiteral("Dropped spec.pdf | Drop it onto a terminal to attach it to that agent."),
              }));
    ASSERT_EQ(ui.canvas->nodes().size(), 1);
    EXPECT_EQ(ui.canvas->nodes().first().position, QPointF(900 - 320, 400 - 40));
}

TEST_F(CanvasFileDropTargetTest, ImageDataDroppedOnTheBackgroundIsSavedAsANewPictureCard) {
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    QMimeData data;
    data.setData(QStringLiteral("image/png"), png);

    drop(windowPoint(QPointF(700, 500)), data);
    ASSERT_EQ(ui.canvas->nodes().size(), 1);
    const CanvasNode& card = ui.canvas->nodes().first();
    ASSERT_TRUE(card.isImage());
    const QString saved = std::get<ImageNodeContent>(card.content).model->filePath;
    EXPECT_EQ(QFileInfo(saved).absolutePath(), QDir(images).absolutePath());
    EXPECT_TRUE(QFileInfo(saved).fileName().startsWith(QStringLiteral("dropped-")));
    EXPECT_EQ(QImage(saved).size(), QSize(200, 100));
}

TEST_F(CanvasFileDropTargetTest, ACardAttachesEveryItemOfADropOrNone) {
    const CanvasNode node = agentCard(QPointF(100, 100));
    ui.canvas->setNodes({node});
    ui.settle();
    const QString none = QStringLiteral(" No files from this drop were attached.");
    QMimeData garbledImage;
    garbledImage.setData(QStringLiteral("image/png"), QByteArray("\x89PNG not really"));
    struct Case {
        const char* what;
        std::unique_ptr<QMimeData> data;
        QString toast;
        QString chip;
    };
    Case cases[] = {
        {"an address among files",
         urls({file(QStringLiteral("one.txt")), file(QStringLiteral("two.txt")),
               QUrl(QStringLiteral("https://example.com/x.png"))}),
         QStringLiteral("Attachments couldn't be read | The system returned an invalid or missing local file URL.") +
             none,
         QString()},
        {"a file that is gone",
         urls({file(QStringLiteral("three.txt")), QUrl::fromLocalFile(ui.home.filePath(QStringLiteral("gone.txt")))}),
         QStringLiteral("Attachments couldn't be read | The system returned an invalid or missing local file URL.") +
             none,
         QString()},
        {"an unreadable image", nullptr,
         QStringLiteral("Attachments couldn't be read | The image provider did not return a readable image.") + none,
         QString()},
        // Every item read: the store takes the drop (this card's terminal is not running).
        {"two files", urls({file(QStringLiteral("four.txt")), file(QStringLiteral("five.txt"))}),
         QStringLiteral("Attachment wasn't inserted | That terminal is no longer running."),
         QStringLiteral("2 files failed")},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.clock.advance(std::chrono::seconds(4));
        drop(header(node), c.data ? *c.data : garbledImage);
        ASSERT_FALSE(toastLines().isEmpty());
        EXPECT_EQ(toastLines().last(), c.toast);
        EXPECT_EQ(ui.canvas->fileDrops().attachmentFlash().value(node.id), c.chip);
        EXPECT_EQ(ui.canvas->nodes().size(), 1) << "nothing lands on the canvas";
        EXPECT_TRUE(QDir(images).isEmpty()) << "a failed card drop leaves no picture behind";
    }
}

TEST_F(CanvasFileDropTargetTest, TheHoverFollowsTheDragAndOnlyAnAgentCardIsATarget) {
    const CanvasNode agent = agentCard(QPointF(100, 100));
    const auto picture = ui.canvas->addImage(image(QStringLiteral("pic.png"), QSize(320, 180)).toLocalFile(),
                                             QStringLiteral("pic.png"), QPointF(1200, 400));
    ASSERT_TRUE(picture);
    ui.canvas->setNodes({agent, *picture});
    ui.settle();
    const auto data = urls({file(QStringLiteral("report.pdf"))});
    const auto hovered = [&] { return ui.canvas->fileDrops().dropHoverNodeID(); };

    QMimeData text;
    text.setText(QStringLiteral("just words"));
    EXPECT_FALSE(enter(header(agent), text)) << "text alone is neither a file nor an image";
    EXPECT_EQ(hovered(), std::nullopt);
    leave();

    ASSERT_TRUE(enter(windowPoint(QPointF(900, 700)), *data));
    EXPECT_EQ(hovered(), std::nullopt);
    move(header(agent), *data);
    EXPECT_EQ(hovered(), agent.id);
    move(windowPoint(picture->position + QPointF(100, 100)), *data);
    EXPECT_EQ(hovered(), std::nullopt) << "an image card is no target";
    move(header(agent), *data);
    EXPECT_EQ(hovered(), agent.id);
    leave();
    EXPECT_EQ(hovered(), std::nullopt);

    // On an image card the file falls through to the background, which explains.
    drop(windowPoint(picture->position + QPointF(100, 100)), *data);
    ASSERT_FALSE(toastLines().isEmpty());
    EXPECT_EQ(toastLines().last(),
              QStringLiteral("Dropped report.pdf | Drop it onto a terminal to attach it to that agent."));
    EXPECT_EQ(ui.canvas->nodes().size(), 2);
}

TEST_F(CanvasFileDropTargetTest, ACardUnderADragShowsItsRingAndThenTheChipOfTheAttachment) {
    const CanvasNode node = agentCard(QPointF(100, 100));
    ui.canvas->setNodes({node});
    ui.settle();
    QQuickItem* card = ui.find(QStringLiteral("node-") + node.id.toString(QUuid::WithoutBraces));
    // The ring and the chip are made only while they show.
    EXPECT_EQ(itemNamed(card, QStringLiteral("nodeDropHighlight")), nullptr);
    EXPECT_EQ(itemNamed(card, QStringLiteral("attachmentChip")), nullptr);

    const auto data = urls({file(QStringLiteral("My File (1).png"))});
    ASSERT_TRUE(enter(header(node), *data));
    ui.canvas->fileDrops().showAttachmentChip(node.id, QStringLiteral("My File (1).png"),
                                              CanvasFileDrops::ChipStatus::attached);
    ui.settle();
    QQuickItem* ring = itemNamed(card, QStringLiteral("nodeDropHighlight"));
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_GT(ring->opacity(), 0.9);
    QQuickItem* chip = itemNamed(card, QStringLiteral("attachmentChip"));
    ASSERT_TRUE(chip && chip->isVisible());
    QStringList texts;
    for (QQuickItem* label : itemsNamed(chip, QString()))
        if (label->property("textFormat").isValid()) texts.append(label->property("text").toString());
    EXPECT_TRUE(texts.contains(QStringLiteral("My File (1).png attached"))) << texts.join(u'|').toStdString();
    ui.saveScreenshotIfAsked(QStringLiteral("agent-card-drop-feedback"),
                             ui.sceneRect(card).adjusted(-30, -30, 30, 30).toAlignedRect());

    leave();
    ui.settle();
    EXPECT_EQ(itemNamed(card, QStringLiteral("nodeDropHighlight")), nullptr) << "the ring goes once the drag leaves";
}

}  // namespace
}  // namespace qm
