#include <gtest/gtest.h>

#include <QFile>

#include "AgentCardTestFixture.h"
#include "Core/Attention/ErrorCenter.h"

namespace qm::canvasfiledropsterminaltests {
namespace {

using Receipt = TerminalFileAttachmentReceipt;

// Files dropped on a terminal card running the fake agent as Codex, on a real terminal.
class CanvasFileDropsTerminalTest : public test::AgentCardTest {
protected:
    void SetUp() override {
        test::AgentCardTest::SetUp();
        record = folder.filePath(QStringLiteral("record"));
    }

    QUrl file(const QString& name) {
        const QString path = folder.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
        return QUrl::fromLocalFile(path);
    }

    // Every byte the agent read from its terminal, in order.
    QByteArray agentReads() const {
        QFile in(record);
        if (!in.open(QIODevice::ReadOnly)) return {};
        QByteArray bytes;
        for (const QByteArray& line : in.readAll().split('\n')) {
            if (!line.startsWith("read ")) continue;
            // Bytes outside printable ASCII, and the backslash, are recorded as \xHH.
            const QByteArray text = line.mid(5);
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
                    bytes += static_cast<char>(text.mid(i + 2, 2).toInt(nullptr, 16));
                    i += 3;
                } else {
                    bytes += text[i];
                }
            }
        }
        return bytes;
    }

    QString chip(const QUuid& id) const { return store.fileDrops().attachmentFlash().value(id); }

    QString record;
    ErrorCenter errors{clock};
};

TEST_F(CanvasFileDropsTerminalTest, ADroppedFileIsTypedEscapedIntoTheAgentsPromptWithoutReturn) {
    const CanvasNode card = addRunningCard(AgentKind::codex, projectA, QStringLiteral("--record '%1'").arg(record));
    TerminalSession& session = sessionOf(card);
    ASSERT_TRUE(runUntil([&] {
        return session.runtimeState() == TerminalRuntimeState::ready &&
               session.deliveryComposerState() == TerminalComposerState::empty;
    }));

    // A name holding ESC would reach the terminal as keys: it is refused, nothing typed.
    std::optional<Receipt> refused;
    EXPECT_TRUE(store.handleTerminalFileDrop({file(QStringLiteral("bad\x1b]0;x\x07.png"))}, card.id, &errors,
                                             [&](const Receipt& r) { refused = r; }));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, Receipt::Kind::failed);
    ASSERT_FALSE(errors.toasts().isEmpty());
    EXPECT_EQ(errors.toasts().last().title, QStringLiteral("Attachment wasn't inserted"));

    const QUrl url = file(QStringLiteral("My File (1).png"));
    QList<Receipt> receipts;
    EXPECT_TRUE(store.handleTerminalFileDrop({url}, card.id, &errors, [&](const Receipt& r) { receipts.append(r); }));
    ASSERT_TRUE(runUntil([&] { return !receipts.isEmpty() && receipts.last() != Receipt::queued(); }));
    EXPECT_EQ(receipts.last(), Receipt::attached());
    EXPECT_EQ(chip(card.id), QStringLiteral("My File (1).png attached"));
    ASSERT_FALSE(errors.toasts().isEmpty());
    EXPECT_EQ(errors.toasts().last().style, ToastStyle::success);
    EXPECT_EQ(errors.toasts().last().title, QStringLiteral("Attached to ") + session.title());
    EXPECT_EQ(errors.toasts().last().message, QStringLiteral("The file path is now in the agent's prompt box."));

    const QByteArray typed = QStringLiteral(" %1/My\\ File\\ \\(1\\).png ").arg(folder.path()).toUtf8();
    ASSERT_TRUE(runUntil([&] { return agentReads().contains(typed); })) << agentReads().toStdString();
    const QByteArray reads = agentReads();
    EXPECT_FALSE(reads.contains('\r')) << "the path is not submitted";
    EXPECT_FALSE(reads.contains("bad")) << "the refused name was not typed";
}

}  // namespace
}  // namespace qm::canvasfiledropsterminaltests
