#pragma once

#include <optional>

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtGlobal>

#include "Core/Tools/ToolName.h"
#include "Foundation/Json/StoredJson.h"
#include "Terminal/Sessions/Launch/AgentKind.h"

namespace qm {

// How the spoken reference found its terminal.
enum class TerminalReferenceKind { exact, focused, sole };
// What let a read attach to its terminal.
enum class TerminalAttachmentAuthority { spokenExact, focused, sole };

// The terminal a call was bound to and the evidence for it. Every part is optional
// because a stage writes only what it established; nothing is inferred from its absence.
struct BoundTerminal {
    // The card id as the binder wrote it (UUID text); compared as text, never re-parsed.
    std::optional<QString> idText;
    std::optional<AgentKind> agent;
    std::optional<QString> directory;
    // May be empty: an untitled card is bound with an empty title.
    std::optional<QString> title;
    std::optional<TerminalReferenceKind> referenceKind;
    std::optional<bool> wasFocused;
    // Known only when the binder had the user's words to judge it by.
    std::optional<bool> outermostSpokenTarget;
    // The spoken title names this card and no other.
    bool uniqueNearSpokenTitle = false;
    bool implicitFocus = false;
    bool implicitRead = false;
    std::optional<TerminalAttachmentAuthority> attachmentAuthority;

    bool operator==(const BoundTerminal&) const = default;

    // The id when it is UUID text (either case); none otherwise.
    std::optional<QUuid> uuid() const {
        if (!idText || !StoredJson::isUuidText(*idText)) return std::nullopt;
        return QUuid::fromString(*idText);
    }
    // The id, agent, directory and title are all there; the title may be empty.
    bool hasIdentity() const { return uuid() && agent && directory && title; }
    // The binder's identity is complete: a UUID id, an agent, a non-empty directory and title.
    bool locallyBound() const { return hasIdentity() && !directory->isEmpty() && !title->isEmpty(); }
    bool isShell() const { return agent == AgentKind::shell; }
};

// The draft a terminal delivery continues and how its submit was asked for.
struct BoundDraft {
    std::optional<QString> identity;
    // The submit was rebound to the application's own intact draft while the agent works.
    bool authoredSubmit = false;
    // The composer read as empty though it showed a placeholder.
    bool cognitionConfirmedEmpty = false;
    // A send into a live agent types straight into its input.
    bool immediateLiveAgentInput = false;

    bool operator==(const BoundDraft&) const = default;
};

// The terminal a handoff reads from; a blank title is no title and is not kept.
struct BoundHandoffSource {
    std::optional<QString> idText;
    std::optional<AgentKind> agent;
    std::optional<QString> directory;
    std::optional<QString> title;

    bool operator==(const BoundHandoffSource&) const = default;
};

// The pending question a card answer is bound to.
struct BoundQuestion {
    std::optional<QString> id;
    std::optional<qint64> generation;
    // Option id to label; present (maybe empty) once the question itself was found.
    std::optional<QMap<QString, QString>> optionLabels;

    bool operator==(const BoundQuestion&) const = default;
};

// What the gate's stages established about a call, carried with the call rather than in
// its arguments, so that nothing a caller sends can pose as one. GateBindingsJson renders
// it where the keyed form is needed: the ledger, and the handler's arguments.
struct GateBindings {
    BoundTerminal terminal;
    BoundDraft draft;
    BoundHandoffSource handoffSource;
    BoundQuestion question;

    bool operator==(const GateBindings&) const = default;

    // The bound values that are only data of a call to `tool`, as its data arguments are:
    // the words that repeat a card's title name the card and never govern the call.
    QStringList boundData(ToolName tool) const {
        QStringList data;
        const ToolRow& row = toolRow(tool);
        if (row.has(ToolTrait::boundSourceTitleData) && handoffSource.title) data.append(*handoffSource.title);
        if (row.has(ToolTrait::boundTitleData) && terminal.title) data.append(*terminal.title);
        return data;
    }
};

}  // namespace qm
