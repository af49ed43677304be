#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "Canvas/Store/CanvasFileDrops.h"
#include "Canvas/Store/ImageNodeModel.h"
#include "CanvasStoreChatFixture.h"
#include "Core/Attention/ErrorCenter.h"
#include "Support/AgentChatSessionState.h"
#include "Support/TestSupport.h"

namespace qm::canvasfiledropstests {
namespace {

using namespace std::chrono_literals;
using Receipt = TerminalFileAttachmentReceipt;
using test::ScriptedAgentChatSession;

// Drops on a canvas whose chats are scripted; terminal cards here run no program.
class CanvasFileDropsTest : public test::CanvasStoreChatTest {
protected:
    void SetUp() override {
        test::CanvasStoreChatTest::SetUp();
        ASSERT_TRUE(files.isValid());
    }

    QUrl file(const QString& name, const QByteArray& contents = "x") {
        const QString path = files.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(contents);
        return QUrl::fromLocalFile(path);
    }
    QUrl image(const QString& name, QSize size) {
        const QString path = files.filePath(name);
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        EXPECT_TRUE(picture.save(path, "PNG"));
        return QUrl::fromLocalFile(path);
    }
    // A chat card whose chat is idle and running.
    CanvasNode chatCard() {
        const CanvasNode card = addCard(AgentKind::claude, TerminalPresentationMode::tui);
        EXPECT_TRUE(chatOf(card.id));
        if (ScriptedAgentChatSession* chat = chatOf(card.id)) {
            chat->setConnecting(false);
            test::editTranscript(*chat, [](AgentChatTranscript& t) { t.status = AgentChatStatus::idle(); });
        }
        return card;
    }
    QStringList attachedPaths(const QUuid& id) const {
        QStringList paths;
        for (const AgentChatAttachment& attachment : chats.session(id)->attachments()) paths.append(attachment.path);
        return paths;
    }
    QString chip(const QUuid& id) const { return store.fileDrops().attachmentFlash().value(id); }
    std::optional<Toast> lastToast() const {
        return errors.toasts().isEmpty() ? std::nullopt : std::optional(errors.toasts().last());
    }
    QPointF viewPoint(QPointF canvasPoint) const {
        const CanvasCamera& camera = store.camera();
        return canvasPoint * camera.scale() + QPointF(camera.offset().width(), camera.offset().height());
    }

    QTemporaryDir files;
};

TEST_F(CanvasFileDropsTest, ADropOnAChatCardIsQueuedWhileTheChatStartsOrHasExited) {
    const CanvasNode card = chatCard();
    ScriptedAgentChatSession& chat = *chatOf(card.id);
    struct Case {
        const char* what;
        bool connecting;
        AgentChatStatus status;
        Receipt receipt;
        const char* word;
        int pulses;
    };
    const QList<Case> cases = {
        {"connecting", true, AgentChatStatus::idle(), Receipt::queued(), "queued", 0},
        {"connected", false, AgentChatStatus::idle(), Receipt::attached(), "attached", 1},
        {"exited", false, AgentChatStatus::exited(), Receipt::queued(), "queued", 0},
    };
    int drop = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chat.setConnecting(c.connecting);
        test::editTranscript(chat, [&](AgentChatTranscript& t) { t.status = c.status; });
        const QUrl url = file(QStringLiteral("notes-%1.txt").arg(++drop));
        const int pulses = store.injectionPulse(card.id);
        const int toasts = errors.toasts().size();
        std::optional<Receipt> receipt;
        EXPECT_TRUE(store.handleTerminalFileDrop({url}, card.id, &errors, [&](const Receipt& r) { receipt = r; }));
        EXPECT_EQ(receipt, c.receipt);
        EXPECT_EQ(chip(card.id), url.fileName() + QLatin1Char(' ') + QString::fromUtf8(c.word));
        EXPECT_EQ(store.injectionPulse(card.id) - pulses, c.pulses);
        EXPECT_TRUE(attachedPaths(card.id).contains(url.toLocalFile()));
        EXPECT_EQ(errors.toasts().size(), toasts) << "the chat shows no toast";
    }
}

TEST_F(CanvasFileDropsTest, TheSameDropOnTheSameCardWithinASecondIsASecondDeliveryOfIt) {
    const CanvasNode card = chatCard();
    const CanvasNode other = chatCard();
    const QUrl a = file(QStringLiteral("a.txt"));
    const QUrl b = file(QStringLiteral("b.txt"));
    const auto drop = [&](const QList<QUrl>& urls, const QUuid& onto) {
        std::optional<Receipt> receipt;
        EXPECT_TRUE(store.handleTerminalFileDrop(urls, onto, &errors, [&](const Receipt& r) { receipt = r; }));
        return receipt;
    };

    EXPECT_EQ(drop({a, b}, card.id), Receipt::attached());
    const int pulses = store.injectionPulse(card.id);
    const QString shown = chip(card.id);
    EXPECT_EQ(shown, QStringLiteral("2 files attached"));
    clock.advance(500ms);
    EXPECT_EQ(drop({a, b}, card.id), Receipt::duplicate());
    EXPECT_EQ(store.injectionPulse(card.id), pulses) << "a duplicate delivers nothing";
    EXPECT_EQ(drop({b, a}, card.id), Receipt::attached()) << "another order is another drop";
    EXPECT_EQ(drop({a, b}, other.id), Receipt::attached()) << "another card is another drop";
    clock.advance(1s);
    EXPECT_EQ(drop({a, b}, card.id), Receipt::attached()) << "1.5 s after the first, it is delivered again";
}

TEST_F(CanvasFileDropsTest, ADropThatIsNotOfExistingSafeFilesAttachesNothing) {
    const CanvasNode card = chatCard();
    const QUrl present = file(QStringLiteral("present.txt"));
    struct Case {
        const char* what;
        QList<QUrl> urls;
        QString reason;
        QString name;
    };
    const QString unresolved = QStringLiteral("The drop did not resolve to an existing local file.");
    const QString control = QStringLiteral("The file name contains a control character, so it wasn't typed.");
    const QList<Case> cases = {
        {"nothing", {}, unresolved, QStringLiteral("0 files")},
        {"a missing second file",
         {present, QUrl::fromLocalFile(files.filePath(QStringLiteral("gone.txt")))},
         unresolved,
         QStringLiteral("2 files")},
        {"a web address", {QUrl(QStringLiteral("https://example.com/a.png"))}, unresolved, QStringLiteral("a.png")},
        {"an escape", {file(QStringLiteral("evil\x1b[31m.txt"))}, control, QStringLiteral("evil\x1b[31m.txt")},
        {"a line feed", {present, file(QStringLiteral("two\nlines.txt"))}, control, QStringLiteral("2 files")},
        {"a delete", {file(QStringLiteral("rub\x7fout.txt"))}, control, QStringLiteral("rub\x7fout.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Receipt> receipt;
        EXPECT_TRUE(store.handleTerminalFileDrop(c.urls, card.id, &errors, [&](const Receipt& r) { receipt = r; }));
        EXPECT_EQ(receipt, Receipt::failed(c.reason));
        EXPECT_EQ(chip(card.id), c.name + QStringLiteral(" failed"));
        ASSERT_TRUE(lastToast());
        EXPECT_EQ(lastToast()->style, ToastStyle::warning);
        EXPECT_EQ(lastToast()->title, QStringLiteral("Attachment wasn't inserted"));
        EXPECT_EQ(lastToast()->message, c.reason);
        EXPECT_TRUE(attachedPaths(card.id).isEmpty());
    }
}

TEST_F(CanvasFileDropsTest, OnlyAnAgentCardTakesAttachments) {
    const QUrl picture = image(QStringLiteral("shot.png"), QSize(40, 30));
    const auto imageCard = store.addImage(picture.toLocalFile(), QStringLiteral("shot.png"));
    ASSERT_TRUE(imageCard);
    for (const QUuid& id : {imageCard->id, QUuid::createUuid()}) {
        std::optional<Receipt> receipt;
        EXPECT_FALSE(store.handleTerminalFileDrop({picture}, id, &errors, [&](const Receipt& r) { receipt = r; }));
        EXPECT_EQ(receipt, Receipt::failed(QStringLiteral("The selected canvas node is not a terminal.")));
        EXPECT_TRUE(store.fileDrops().attachmentFlash().isEmpty());
        EXPECT_TRUE(errors.toasts().isEmpty());
    }
}

TEST_F(CanvasFileDropsTest, ADropOnATerminalThatIsNotRunningFails) {
    const CanvasNode started = addCard(AgentKind::codex, TerminalPresentationMode::terminal);
    const std::optional<CanvasNode> card = store.node(started.id);
    ASSERT_TRUE(card && terminals.session(card->id));
    terminals.session(card->id)->terminate();
    ASSERT_TRUE(test::waitUntil([&] { return !terminals.session(card->id)->isRunning(); }));
    const QUrl url = file(QStringLiteral("plan.md"));
    std::optional<Receipt> receipt;
    EXPECT_TRUE(store.handleTerminalFileDrop({url}, card->id, &errors, [&](const Receipt& r) { receipt = r; }));
    const QString reason = QStringLiteral("That terminal is no longer running.");
    EXPECT_EQ(receipt, Receipt::failed(reason));
    EXPECT_EQ(chip(card->id), QStringLiteral("plan.md failed"));
    ASSERT_TRUE(lastToast());
    EXPECT_EQ(lastToast()->style, ToastStyle::warning);
    EXPECT_EQ(lastToast()->title, QStringLiteral("Attachment wasn't inserted"));
    EXPECT_EQ(lastToast()->message, reason);
}

TEST_F(CanvasFileDropsTest, AnImageDroppedOnEmptyCanvasBecomesACardAtTheDropPoint) {
    struct Case {
        QSize pixels;
        double height;
        // Taller than the view, a picture starts at the top of the band clear of the toolbar.
        double top;
    };
    for (const Case& c : {Case{{1920, 1080}, 404, 260}, Case{{100, 1000}, 6444, 72}, Case{{2000, 100}, 284, 260}}) {
        SCOPED_TRACE(c.height);
        store.setNodes({});
        const QUrl url = image(QStringLiteral("Shot-%1.PNG").arg(c.pixels.width()), c.pixels);
        store.fileDrops().handleFileDrop(url, viewPoint(QPointF(1000, 300)), &errors);
        ASSERT_EQ(store.nodes().size(), 1);
        const CanvasNode& card = store.nodes().first();
        EXPECT_TRUE(card.isImage());
        EXPECT_EQ(card.title, url.fileName());
        EXPECT_EQ(card.position, QPointF(680, c.top));
        EXPECT_EQ(card.size, QSizeF(640, c.height));
        ASSERT_TRUE(lastToast());
        EXPECT_EQ(lastToast()->style, ToastStyle::info);
        EXPECT_EQ(lastToast()->title, QStringLiteral("Added to canvas"));
        EXPECT_EQ(lastToast()->message, QStringLiteral("Drop onto a terminal to attach it to an agent instead."));
    }
}

TEST_F(CanvasFileDropsTest, WhatIsDroppedOnAnImageCardDoesNotAttach) {
    const auto imageCard = store.addImage(image(QStringLiteral("base.png"), QSize(640, 480)).toLocalFile(),
                                          QStringLiteral("base.png"), QPointF(320, 40));
    ASSERT_TRUE(imageCard);
    const QPointF inside = viewPoint(imageCard->position + QPointF(100, 100));

    store.fileDrops().handleFileDrop(file(QStringLiteral("Quarterly report.pdf")), inside, &errors);
    EXPECT_EQ(store.nodes().size(), 1) << "a PDF adds nothing";
    ASSERT_TRUE(lastToast());
    EXPECT_EQ(lastToast()->title, QStringLiteral("Dropped Quarterly report.pdf"));
    EXPECT_EQ(lastToast()->message, QStringLiteral("Drop it onto a terminal to attach it to that agent."));

    store.fileDrops().handleFileDrop(image(QStringLiteral("over.jpg"), QSize(64, 64)), inside, &errors);
    EXPECT_EQ(store.nodes().size(), 2) << "an image becomes a card of its own";

    const int toasts = errors.toasts().size();
    store.fileDrops().handleFileDrop(file(QStringLiteral("broken.png"), "not an image"), inside, &errors);
    EXPECT_EQ(store.nodes().size(), 2);
    EXPECT_EQ(errors.toasts().size(), toasts) << "an image that does not load is dropped without a word";
}

TEST_F(CanvasFileDropsTest, TheHoverHighlightClearsThreeSecondsAfterTheLastUpdate) {
    const CanvasNode agent = chatCard();
    const auto imageCard = store.addImage(image(QStringLiteral("i.png"), QSize(64, 64)).toLocalFile(),
                                          QStringLiteral("i.png"), QPointF(5000, 5000));
    ASSERT_TRUE(imageCard);
    CanvasFileDrops& drops = store.fileDrops();
    const QPointF overAgent = viewPoint(agent.position + QPointF(10, 10));

    drops.updateDropHover(std::optional(viewPoint(imageCard->position + QPointF(10, 10))));
    EXPECT_EQ(drops.dropHoverNodeID(), std::nullopt) << "only an agent card is a target";
    drops.updateDropHover(std::optional(imageCard->id));
    EXPECT_EQ(drops.dropHoverNodeID(), std::nullopt);

    drops.updateDropHover(std::optional(overAgent));
    EXPECT_EQ(drops.dropHoverNodeID(), agent.id);
    clock.advance(2900ms);
    drops.updateDropHover(std::optional(agent.id));
    clock.advance(2900ms);
    EXPECT_EQ(drops.dropHoverNodeID(), agent.id) << "each update restarts the time";
    clock.advance(200ms);
    EXPECT_EQ(drops.dropHoverNodeID(), std::nullopt);

    drops.updateDropHover(std::optional(overAgent));
    drops.updateDropHover(std::optional<QPointF>());
    EXPECT_EQ(drops.dropHoverNodeID(), std::nullopt) << "leaving the canvas clears it";
}

TEST_F(CanvasFileDropsTest, AChipIsRemovedOnlyByItsOwnTimer) {
    const CanvasNode card = chatCard();
    CanvasFileDrops& drops = store.fileDrops();
    drops.showAttachmentChip(card.id, QStringLiteral("first.png"), CanvasFileDrops::ChipStatus::attached);
    clock.advance(1s);
    drops.showAttachmentChip(card.id, QStringLiteral("second.png"), CanvasFileDrops::ChipStatus::attached);
    EXPECT_EQ(chip(card.id), QStringLiteral("second.png attached"));
    clock.advance(2300ms);
    EXPECT_EQ(chip(card.id), QStringLiteral("second.png attached")) << "the first chip's timer fired";
    clock.advance(900ms);
    EXPECT_EQ(chip(card.id), QString());
}

}  // namespace
}  // namespace qm::canvasfiledropstests
