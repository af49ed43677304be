#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Canvas/Store/AgentCardTestFixture.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Support/ExecutableScript.h"
#include "Terminal/Sessions/Reading/TerminalComposerState.h"
#include "Terminal/Sessions/TerminalRuntimeState.h"

namespace qm::test {

// A canvas of real terminal cards for the tests of what the gate binds and writes: the
// fake agent in any agent's style on its own terminal, the plain shell, a card whose
// program has ended, native chat cards (scripted sessions that run no agent) and image
// cards, with focus and the manual clock of `AgentCardTest`, and the context of a final
// voice-model turn. Cards open in `projectA` (no workspace is active). Every fake agent records what it reads and
// submits; read it back with `agentReads` and `agentSubmits`. Starting a card does not wait for it: `waitUntilReady`
// does.
class TerminalCanvasTest : public AgentCardTest {
protected:
    // A terminal card running the fake agent in `agent`'s style (not the shell), titled
    // `title`; `options` go to the fake agent as they stand (see its usage text).
    CanvasNode addAgentCard(AgentKind agent, const QString& title, const QString& options = {}) {
        const QString record = folder.filePath(QStringLiteral("record-%1").arg(++m_cards));
        const auto card = store.addPreparedTerminal(
            agent, agentProgram(agent, QStringLiteral("--record '%1' %2").arg(record, options)), projectA, title, {},
            std::nullopt, TerminalPresentationMode::terminal);
        EXPECT_TRUE(card);
        if (!card) return {};
        m_records.insert(card->id, record);
        return *card;
    }

    // A plain shell card (the login shell, quiet) titled `title`.
    CanvasNode addShellCard(const QString& title) {
        const auto card = store.addPreparedTerminal(AgentKind::shell, std::nullopt, projectA, title, {}, std::nullopt,
                                                    TerminalPresentationMode::terminal);
        EXPECT_TRUE(card);
        return card ? *card : CanvasNode{};
    }

    // A terminal card of `agent` whose program ended at once: its session and card stay,
    // neither running.
    CanvasNode addExitedCard(AgentKind agent, const QString& title) {
        const QString script = folder.filePath(QStringLiteral("bin/exits-%1").arg(++m_cards));
        EXPECT_TRUE(writeExecutableScript(script, "#!/bin/sh\nexit 0\n"));
        const auto card = store.addPreparedTerminal(agent, script, projectA, title, {}, std::nullopt,
                                                    TerminalPresentationMode::terminal);
        EXPECT_TRUE(card);
        if (!card) return {};
        EXPECT_TRUE(runUntil([&] { return !sessionOf(*card).isRunning(); }));
        return *card;
    }

    // A card showing `agent` as a native chat: its chat runs and is idle, its
    // terminal session exists but runs nothing.
    CanvasNode addChatCard(AgentKind agent, const QString& title) {
        const auto card = store.addPreparedTerminal(agent, agentProgram(agent), projectA, title, {}, std::nullopt,
                                                    TerminalPresentationMode::tui);
        EXPECT_TRUE(card);
        if (!card) return {};
        EXPECT_TRUE(chats.session(card->id) && chats.session(card->id)->isRunning());
        return *card;
    }

    // An image card, for a canvas whose focus is not a terminal.
    CanvasNode addImageCard(const QString& title) {
        const QString path = folder.filePath(QStringLiteral("image-%1.png").arg(++m_cards));
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::white);
        EXPECT_TRUE(image.save(path));
        const auto card = store.addImage(path, title);
        EXPECT_TRUE(card);
        return card ? *card : CanvasNode{};
    }

    void focus(const CanvasNode& card) { store.camera().focus(card.id); }

    // The context of a call from the voice model's final turn, on `words`: complete call
    // identity (conversation, call, session generation 1, epoch 1).
    static ToolExecutionContext finalGeminiPlan(const QString& words) {
        ToolExecutionContext context;
        context.userIntent = words;
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
        context.authorityIsFinal = true;
        context.conversationID = QStringLiteral("conversation");
        context.callID = QStringLiteral("call");
        context.sessionGeneration = 1;
        context.userIntentEpoch = 1;
        return context;
    }

    // Until the card's program shows its prompt with an empty composer (a fake agent's
    // composer takes a prompt then; a shell's prompt is up).
    bool waitUntilReady(const CanvasNode& card) {
        TerminalSession& session = sessionOf(card);
        const bool ok = runUntil([&] {
            return session.runtimeState() == TerminalRuntimeState::ready &&
                   session.deliveryComposerState() == TerminalComposerState::empty;
        });
        // What the card shows says why it never came up.
        EXPECT_TRUE(ok) << session.visibleOutput(20).toStdString();
        return ok;
    }

    // The bytes the card's fake agent has read from its terminal so far, in order.
    QByteArray agentReads(const CanvasNode& card) const {
        QByteArray bytes;
        for (const QByteArray& line : recordLines(card))
            if (line.startsWith("read ")) bytes += unescaped(line.mid(5));
        return bytes;
    }

    // The prompts the card's fake agent has taken as submitted, in order.
    QStringList agentSubmits(const CanvasNode& card) const {
        QStringList prompts;
        for (const QByteArray& line : recordLines(card))
            if (line.startsWith("submit ")) prompts.append(QString::fromUtf8(unescaped(line.mid(7))));
        return prompts;
    }

private:
    QList<QByteArray> recordLines(const CanvasNode& card) const {
        QFile file(m_records.value(card.id));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll().split('\n');
    }

    // The record writes bytes outside printable ASCII, and the backslash, as \xHH.
    static QByteArray unescaped(const QByteArray& text) {
        QByteArray bytes;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
                bytes += static_cast<char>(text.mid(i + 2, 2).toInt(nullptr, 16));
                i += 3;
            } else {
                bytes += text[i];
            }
        }
        return bytes;
    }

    int m_cards = 0;
    QHash<QUuid, QString> m_records;
};

}  // namespace qm::test
