#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtEmulator.h"

namespace qm::test {

// A screen an agent drew on a real terminal: its output from its start, recorded under
// the terminal fixtures' folder of that agent and fed to an emulator of the size it ran at,
// read the way a session reads its own.
struct RecordedAgentScreen {
    RecordedAgentScreen(AgentKind agent, const char* folder, const char* name, int columns, int rows)
        : agent(agent), emulator(columns, rows) {
        QFile file(QStringLiteral(QM_TERMINAL_FIXTURES_DIR "/") + QLatin1String(folder) + u'/' + QLatin1String(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        emulator.feed(file.readAll());
    }

    // What the screen reads as under `reader`'s rules, by default its own agent's.
    TerminalActivitySignal activity(bool identityVerified, std::optional<AgentKind> reader = std::nullopt) const {
        const AgentKind as = reader.value_or(agent);
        const auto snapshot = TerminalSession::readInteractionSnapshot(emulator.screen(), as);
        return TerminalReadinessPolicy::activity({
            .agent = as,
            .visibleText = snapshot.visibleText,
            .statusEvidenceRows = snapshot.statusEvidenceRows,
            .reportedTitle = emulator.title(),
            .usesAlternateBuffer = snapshot.usesAlternateBuffer,
            .acceptsBracketedPaste = snapshot.acceptsBracketedPaste,
            .identityPreviouslyVerified = identityVerified,
            .emptyEditorIsStyleVerified = snapshot.editorEvidence.contentState == TerminalEditorContentState::empty,
        });
    }

    TerminalComposerState composer(bool identityVerified) const {
        const auto snapshot = TerminalSession::readInteractionSnapshot(emulator.screen(), agent);
        return TerminalReadinessPolicy::composerState({
            .agent = agent,
            .visibleText = snapshot.visibleText,
            .statusEvidenceRows = snapshot.statusEvidenceRows,
            .reportedTitle = emulator.title(),
            .usesAlternateBuffer = snapshot.usesAlternateBuffer,
            .acceptsBracketedPaste = snapshot.acceptsBracketedPaste,
            .identityPreviouslyVerified = identityVerified,
            .editorContentState = snapshot.editorEvidence.contentState,
            .processIsRunning = true,
        });
    }

    AgentKind agent;
    VtEmulator emulator;
};

}  // namespace qm::test
