#pragma once

#include <optional>

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtGlobal>

#include "Agents/Kinds/AgentKind.h"
#include "Core/Execution/BoundFilesystemEntry.h"
#include "Core/Media/RequestedMediaIdentityPolicy.h"
#include "Core/Tools/ToolName.h"
#include "Foundation/Json/StoredJson.h"
#include "Orchestrator/Gate/ListedConversation.h"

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
    // The one coding-agent card there is: words that choose its chat need not name it.
    bool soleAgentCard = false;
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

// Which text of a terminal delivery is authoritative, and where it came from.
struct TerminalPayloadAuthority {
    // The text is the user's own and no later stage may replace it.
    bool authoritative = false;
    // The delivery tool the authority was established for.
    std::optional<ToolName> deliveryTool;
    // Taken from what the user said earlier in the conversation.
    bool conversation = false;
    // The user's new words that supersede a failed delivery.
    bool supersession = false;
    // A retry bound to a stored replan capability.
    bool replanCapability = false;

    // The complete instruction checked against the words, and the card it was checked for.
    struct Instruction {
        QString payload;
        QString source;
        QString targetIdText;

        bool operator==(const Instruction&) const = default;
    };
    std::optional<Instruction> instruction;

    bool operator==(const TerminalPayloadAuthority&) const = default;
};

// How a payload was separated from the words that route it.
enum class PayloadBoundaryKind {
    trustedStructuredPlan,
    groundedCognitionTerminalSlice,
    screenGrounded,
    storedComputerUseGoalSlice,
    groundedCognitionAppDeliverySlice,
    extractedFromSpeech,
    derivedBetweenRoutingWrappers,
    independentlyReviewedTerminalInstruction,
};

struct PayloadBoundaryMark {
    std::optional<PayloadBoundaryKind> kind;
    // "lead:trail" of the layout the words asked for.
    std::optional<QString> layout;
    std::optional<QString> submitMode;
    // The media the words name, for the player to match against the catalog.
    std::optional<QList<RequestedMediaIdentityPolicy::CatalogIdentity>> catalog;
    std::optional<QList<RequestedMediaIdentityPolicy::CatalogIdentity>> authoritativeCatalog;

    bool operator==(const PayloadBoundaryMark&) const = default;
};

struct ScreenAuthority {
    // An observed screen frame authorised this one shell command.
    bool commandAuthority = false;

    bool operator==(const ScreenAuthority&) const = default;
};

// The control (or controls, or window) of another application that a screen observer
// bound for one effect: a numbered Accessibility listing's element, or the computer-control
// driver's. Every part is what the observer said; nothing is inferred from an absence.
struct BoundScreenControl {
    std::optional<QString> snapshotToken;
    std::optional<qint64> pid;
    std::optional<QString> app;
    std::optional<QString> window;
    std::optional<QString> title;
    // The label the listing shows ("button") and the Accessibility role ("AXButton").
    std::optional<QString> role;
    std::optional<QString> axRole;
    // One flag for a control; the JSON form of each control's flag for a sequence.
    std::optional<QJsonValue> enabled;
    // The driver bound it: its one-use element token or, for a sequence, one per control.
    bool computerControl = false;
    std::optional<QString> elementToken;
    std::optional<QStringList> sequenceTokens;
    std::optional<QStringList> titles;
    std::optional<QStringList> roles;
    std::optional<QStringList> axRoles;
    std::optional<QJsonValue> windowId;
    std::optional<QString> editorDestination;
    // The model's destination, kept only when the user's own words contain it.
    std::optional<QString> expectedDestination;

    bool operator==(const BoundScreenControl&) const = default;
    bool isBound() const { return snapshotToken.has_value(); }
};

// The text field of another application that one typing is bound to, under a one-use token.
struct BoundTypingTarget {
    std::optional<QString> token;
    std::optional<qint64> pid;
    std::optional<QString> app;
    std::optional<QString> window;
    std::optional<QString> role;
    // The destination the binding proved, when one was asked for.
    std::optional<QString> context;

    bool operator==(const BoundTypingTarget&) const = default;
    bool isBound() const { return token.has_value(); }
};

// Where a delivery into another application, or typing, took its target and text from.
struct BoundAppDelivery {
    bool conversationTarget = false;
    bool conversationPayload = false;
    bool authoritativePayload = false;
    bool typingConversationPayload = false;

    bool operator==(const BoundAppDelivery&) const = default;
};

// --- The screen, keyboard and computer-control targets ----------------------------------
// A point on the image of a snapshot's window that a pointer action was bound to.
struct BoundVisualPoint {
    // The driver bound the point on its own snapshot image.
    bool visual = false;
    std::optional<QString> pointerAction;
    std::optional<QStringList> modifiers;
    // Pixels of the snapshot image; the end point only for a drag.
    std::optional<qint64> x;
    std::optional<qint64> y;
    std::optional<qint64> toX;
    std::optional<qint64> toY;
    std::optional<qint64> imageWidth;
    std::optional<qint64> imageHeight;
    // The window's frame when the snapshot was taken.
    std::optional<qint64> windowX;
    std::optional<qint64> windowY;
    std::optional<qint64> windowWidth;
    std::optional<qint64> windowHeight;

    bool operator==(const BoundVisualPoint&) const = default;
    bool isBound() const { return visual && x && y; }
};

// The window a keyboard shortcut was bound to: the frontmost application's focused one, or the
// front window of the application the words named.
struct BoundKeyboardTarget {
    std::optional<qint64> pid;
    std::optional<QString> app;
    // May be empty: a window without a title.
    std::optional<QString> window;
    // The words named the application, which need not be in front yet.
    bool named = false;

    bool operator==(const BoundKeyboardTarget&) const = default;
    bool isBound() const { return pid && app && window; }
};

// The running application a raw desktop-driver call acts in, found from the process its
// arguments name; the user's words must name it for an input action to go.
struct BoundDriverTarget {
    std::optional<qint64> pid;
    // The application's name and its program's file name ("Calculator", "gnome-calculator").
    std::optional<QString> app;
    std::optional<QString> program;
    // It owned the window with the keyboard focus when the call was bound.
    bool frontmost = false;

    bool operator==(const BoundDriverTarget&) const = default;
};

// The computer-control task a call continues, and the scope it was authorised for.
struct BoundComputerControlTask {
    bool bound = false;
    std::optional<QString> token;
    std::optional<QString> conversation;
    std::optional<qint64> generation;
    std::optional<qint64> epoch;

    bool operator==(const BoundComputerControlTask&) const = default;
};
// --- end of the screen targets -----------------------------------------------------------

// --- The browser targets -----------------------------------------------------------------
// The page of one browser card as it stood when the call was bound. The card is carried
// by its id (UUID text); the handler finds it again by that id.
struct BoundBrowserPage {
    std::optional<QString> browserIdText;
    std::optional<QString> url;
    std::optional<QString> title;
    std::optional<qint64> generation;

    bool operator==(const BoundBrowserPage&) const = default;
    bool isBound() const { return browserIdText.has_value(); }
};

// A numbered link of a page reading whose destination was verified.
struct BoundBrowserLink {
    std::optional<QString> browserIdText;
    // The verified destination, exactly the link's address when it was checked.
    std::optional<QString> href;
    // May be empty.
    std::optional<QString> host;
    // Absent when the destination reported none.
    std::optional<QStringList> addresses;
    std::optional<QString> policyReason;
    std::optional<QString> title;

    bool operator==(const BoundBrowserLink&) const = default;
    bool isBound() const { return browserIdText.has_value(); }
};

// One element of a page, kept by the page under a one-use token, and the page it is on.
struct BoundDomElement {
    std::optional<QString> browserIdText;
    std::optional<QString> url;
    std::optional<qint64> generation;
    std::optional<QString> token;
    // "field" or "click".
    std::optional<QString> kind;
    std::optional<QString> fingerprintSHA256;
    std::optional<QString> label;
    std::optional<QString> tag;
    std::optional<QString> inputType;
    std::optional<QString> role;
    std::optional<QString> href;
    std::optional<bool> hasForm;
    std::optional<QString> name;
    std::optional<QString> formAction;
    std::optional<QString> formMethod;

    bool operator==(const BoundDomElement&) const = default;
    bool isBound() const { return token.has_value(); }
};
// --- end of the browser targets ----------------------------------------------------------

// What a parked terminal action is matched on: the card it was bound to and the draft it
// continues, as bound.
struct ConfirmationIdentity {
    std::optional<QString> terminalIdText;
    std::optional<QString> draftIdentity;

    bool operator==(const ConfirmationIdentity&) const = default;
};

// What the gate's stages established about a call, carried with the call rather than in
// its arguments, so that nothing a caller sends can pose as one. GateBindingsJson renders
// it where the keyed form is needed: the ledger, and the handler's arguments.
struct GateBindings {
    BoundTerminal terminal;
    BoundDraft draft;
    BoundHandoffSource handoffSource;
    BoundQuestion question;
    TerminalPayloadAuthority terminalPayload;
    PayloadBoundaryMark payloadBoundary;
    ScreenAuthority screen;
    BoundAppDelivery app;
    BoundScreenControl screenControl;
    BoundTypingTarget typingTarget;
    // Screen, keyboard and computer control.
    BoundVisualPoint visualPoint;
    BoundKeyboardTarget keyboard;
    BoundDriverTarget driver;
    // The menu items a shortcut chooses, outermost first, once admitted.
    std::optional<QStringList> menuPath;
    BoundComputerControlTask task;
    // An unbound "type_text" may use its handler's screen-grounded rescue.
    bool screenGroundingCandidate = false;
    // The user's own words asked to send the typed text into an application that is
    // neither a document editor nor a terminal, so its Return is a planned submission.
    bool composerSend = false;
    // A scroll found no page or window of its own: the visible application is scrolled.
    bool directAppScroll = false;
    // The browser.
    BoundBrowserPage page;
    BoundBrowserLink link;
    BoundDomElement dom;
    // The one local file or folder a read or listing is bound to.
    std::optional<BoundFilesystemEntry> fileEntry;
    // A reopen's chat as the latest listing showed it; only the word rules read it.
    std::optional<ListedConversation> listedConversation;
    // The title of the card a close was bound to by its id: the words name it by the title.
    std::optional<QString> closedCardTitle;

    ConfirmationIdentity confirmationIdentity() const { return {terminal.idText, draft.identity}; }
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
