#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include <QList>
#include <QObject>
#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Foundation/Runtime/Clock.h"
#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftCapabilityState.h"
#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftRenderBindingState.h"
#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftRenderSegment.h"
#include "Terminal/Sessions/Reading/TerminalEditorEvidence.h"
#include "Terminal/Sessions/Reading/TerminalStyledRow.h"

namespace qm {

// One session's claim to a draft the application typed itself, and the editor
// generation and salt every draft identity of the session is made from. Any edit
// of the composer drops the claim; an empty composer that persists at one output
// revision for the contradiction window revokes it. Main thread only.
class TerminalAuthoredDraftTracker : public QObject {
    Q_OBJECT

public:
    // The composer's cells as the screen shows them now.
    struct ComposerCells {
        QList<TerminalStyledRow> styledRows;
        QList<TerminalComposerCellSpan> composerSpans;
    };

    // What the tracker reads of its session's child and screen.
    struct Context {
        // Upper-case, without braces, as identities name it.
        QString sessionID;
        AgentKind agent = AgentKind::shell;
        Clock* clock = &Clock::system();
        std::function<bool()> isRunning;
        // Counts output chunks from the child.
        std::function<std::uint64_t()> outputRevision;
        std::function<TerminalEditorContentState()> editorContentState;
        std::function<ComposerCells()> composerCells;
    };

    // An empty composer must persist this long at one output revision to revoke
    // the claim; the recheck after output comes later.
    static constexpr std::chrono::milliseconds contradictionWindow{120};
    static constexpr std::chrono::milliseconds recheckDelay{130};

    explicit TerminalAuthoredDraftTracker(Context context, QObject* parent = nullptr);

    const TerminalAuthoredDraftCapabilityState& capability() const { return m_capability; }
    const TerminalAuthoredDraftRenderBindingState& renderBinding() const { return m_renderBinding; }
    std::uint64_t editorMutationGeneration() const { return m_editorMutationGeneration; }
    const QString& identitySalt() const { return m_identitySalt; }

    // A new child: the claim goes and every earlier identity is retired.
    void reset();
    // The composer was edited by anyone: the claim goes and the generation moves.
    void recordEditorMutation();

    // What a Codex composer should show once `normalizedPrompt` is typed; when
    // appending, after the draft already there. None for other agents or on doubt.
    std::optional<QList<TerminalAuthoredDraftRenderSegment>> preparedRenderSegments(bool appendsToDraft,
                                                                                    const QString& normalizedPrompt);
    // Claims the draft just typed (no claim for the shell), with what it should render as.
    void establish(const std::optional<QList<TerminalAuthoredDraftRenderSegment>>& renderSegments);

    // The claimed identity for a composer read as `editorContentState` now; none
    // without a current claim. A reading: it may only revoke the claim, which the
    // contradiction rule allows any reader.
    std::optional<QString> reconciledIdentity(TerminalEditorContentState editorContentState) const;
    // After output: judges the claim now, and once more after the recheck delay in
    // case the output stopped while the composer read empty.
    void reconcileAfterOutput();

    // The cells of a multi-row Codex draft the style rules cannot delimit, proven by
    // what the claimed draft should render as; none without a current Codex claim.
    std::optional<QList<TerminalComposerCellSpan>> codexComposerSpans(const QList<TerminalStyledRow>& rows,
                                                                      int cursorRow, int cursorColumn) const;
    // The identity of the draft the screen shows, under this session's generation and salt.
    std::optional<QString> screenDraftIdentity(int cursorRow, int cursorColumn, const QList<TerminalStyledRow>& rows,
                                               const QList<TerminalComposerCellSpan>& composerSpans) const;

Q_SIGNALS:
    // The claim was made, changed or dropped. A revocation by a reading is
    // announced from the event loop.
    void changed();

private:
    // Drops the claim; true when there was one to drop.
    bool drop();
    bool isCurrent(const QString& sessionID, AgentKind agent, std::uint64_t generation) const;

    Context m_context;
    std::uint64_t m_editorMutationGeneration = 0;
    QString m_identitySalt;
    // Readers of the composer record contradicting readings and may revoke these.
    mutable TerminalAuthoredDraftCapabilityState m_capability;
    mutable TerminalAuthoredDraftRenderBindingState m_renderBinding;
};

}  // namespace qm
