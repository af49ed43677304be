#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include "Agents/Catalog/AgentModels.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Foundation/Runtime/Clock.h"
#include "UI/Cards/AgentChipMenuModel.h"
#include "UI/Cards/AgentRestartQuestion.h"

class QWindow;

namespace qm {

class AgentChatSession;
class CanvasStore;
class ErrorCenter;
class FilePicker;

// Which chip menu of the composer is open; raw values "permissions", "model", "effort".
enum class ComposerMenu { permissions, model, effort };

// What a chat card's composer shows and does over the card's chat session: the
// placeholder, hint line and send help that say before Return what will happen, the
// send that keeps the draft until the session reports it went out, the hint that says
// what went wrong, attaching files and stopping a turn. The draft and attachments stay
// in the session's continuity; this holds only the hint and the editor height. An
// information hint goes 5 s after its text last changed (on the clock); a warning stays
// until something replaces or clears it. Its setting chips (ComposerControllerChips.cpp)
// show the card's permission mode, model, effort and fast mode and change them through
// the canvas store, asking first where a change restarts a working agent or lets it act
// without asking. Main thread only.
class ComposerController final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat card")
    Q_MOC_INCLUDE(<QWindow>)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QColor tint READ tint NOTIFY changed)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY changed)
    Q_PROPERTY(QString composerHint READ composerHint NOTIFY changed)
    Q_PROPERTY(bool hintIsWarning READ hintIsWarning NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(bool canInterrupt READ canInterrupt NOTIFY changed)
    Q_PROPERTY(QString sendHelp READ sendHelp NOTIFY changed)
    Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY changed)
    Q_PROPERTY(QVariantList attachments READ attachments NOTIFY changed)
    Q_PROPERTY(double editorHeight READ editorHeight WRITE setEditorHeight NOTIFY editorHeightChanged)
    Q_PROPERTY(QWindow* hostWindow READ hostWindow WRITE setHostWindow NOTIFY hostWindowChanged)
    Q_PROPERTY(QString permissionValue READ permissionValue NOTIFY changed)
    Q_PROPERTY(QString modelSymbol READ modelSymbol NOTIFY changed)
    Q_PROPERTY(QString modelValue READ modelValue NOTIFY changed)
    Q_PROPERTY(QString effortValue READ effortValue NOTIFY changed)
    Q_PROPERTY(bool fastOn READ fastOn NOTIFY changed)
    Q_PROPERTY(bool showsEffortChip READ showsEffortChip NOTIFY changed)
    Q_PROPERTY(bool showsFastChip READ showsFastChip NOTIFY changed)
    Q_PROPERTY(QString openMenu READ openMenuValue NOTIFY changed)
    Q_PROPERTY(qm::AgentChipMenuModel* chipMenu READ chipMenu CONSTANT)
    Q_PROPERTY(QVariant pendingRestart READ pendingRestart NOTIFY restartChanged)

public:
    using ModelOption = TerminalPresentationPolicy::ModelOption;
    // The models an agent offers, asked once per composer.
    using ModelQuery = std::function<QCoro::Task<QList<ModelOption>>(AgentKind)>;

    static constexpr double minimumEditorHeight = 40;
    static constexpr Nanoseconds informationHintLifetime = std::chrono::seconds(5);

    // `canvas` flashes the card after a message went out and applies the chips' changes;
    // `files` asks for attachments (none: attaching does nothing); `errors` takes the
    // store's toasts about refused settings; `models` lists the agent's models (none: the
    // built-in list).
    ComposerController(AgentChatSession& session, QUuid nodeID, Clock& clock, CanvasStore* canvas, FilePicker* files,
                       ErrorCenter* errors = nullptr, ModelQuery models = {}, QObject* parent = nullptr);
    ~ComposerController() override;

    QString draft() const;
    // Every edit of the editor: into the session's draft.
    void setDraft(const QString& draft);
    QString name() const;
    QColor tint() const;
    QString placeholder() const;
    // The draft is exactly empty (a draft of spaces hides the placeholder).
    bool showsPlaceholder() const;
    QString composerHint() const;
    bool hintIsWarning() const { return m_hintIsWarning; }
    // The transient hint, none while the default line shows.
    const std::optional<QString>& hint() const { return m_hint; }
    bool busy() const;
    bool canSend() const;
    bool canInterrupt() const;
    QString sendHelp() const;
    QString sendLabel() const;
    // One map per attachment: "id", "name", "state" (raw value).
    QVariantList attachments() const;
    double editorHeight() const { return m_editorHeight; }
    void setEditorHeight(double height);
    QWindow* hostWindow() const;
    void setHostWindow(QWindow* window);

    // Replaces the transient hint (none: the default line); an information hint starts
    // its 5 s only when its text differs from the one shown.
    void setHint(std::optional<QString> hint, bool warning);

    // Hands the trimmed draft to the session and acts on its outcome once it arrives;
    // returns at once. Nothing happens without text or attachments.
    Q_INVOKABLE void send();
    // Asks for files and attaches them.
    Q_INVOKABLE void attach();
    // Stops the running turn and pauses the queued follow-ups.
    Q_INVOKABLE void stop();
    Q_INVOKABLE void removeAttachment(const QString& attachmentID);

    // --- Setting chips
    QString permissionValue() const;
    QString modelSymbol() const;
    QString modelValue() const;
    QString effortValue() const;
    bool fastOn() const;
    bool showsEffortChip() const;
    bool showsFastChip() const;
    const std::optional<ComposerMenu>& openMenu() const { return m_openMenu; }
    QString openMenuValue() const;
    // The open menu's rows; while none is open, those it last showed.
    AgentChipMenuModel* chipMenu() const { return m_chipMenu; }
    QVariant pendingRestart() const { return m_restart.viewValue(); }
    // The agent's models once listed; empty before.
    const QList<ModelOption>& models() const { return m_models; }
    bool modelsLoaded() const { return m_modelsLoaded; }

    // A chip was clicked: opens its menu, or closes it when it is the open one.
    Q_INVOKABLE void toggleMenu(const QString& menu);
    Q_INVOKABLE void closeMenu();
    // The pointer entered or left the chip named "permissions", "model", "effort" or "fast".
    Q_INVOKABLE void hoverChip(const QString& chip, bool hovering);
    Q_INVOKABLE void toggleFastMode();
    Q_INVOKABLE void confirmRestart(const QString& id);
    Q_INVOKABLE void dismissRestart();

    // Each does nothing for the value already set; asks first where the change needs it.
    // `mode` is a permission mode's raw value; none is the agent's default.
    void changePermission(const QString& mode);
    void changeModel(const std::optional<QString>& model);
    // As typed: trimmed, and refused with a warning unless a plausible identifier.
    void applyCustomModel(const QString& typed);
    void changeEffort(const std::optional<QString>& effort);
    void changeFastMode(std::optional<bool> fast);
    // Says ahead whether a change of the hovered chip switches in place; a warning stays.
    void setHoverHint(bool hovering, bool live);
    void announceChange(const QString& value, bool live);

Q_SIGNALS:
    void changed();
    void editorHeightChanged();
    void hostWindowChanged();
    // A restart question was asked or went away.
    void restartChanged();

private:
    void sessionChanged();
    void scheduleHintTimeout();
    void clearSubmittedDraftIfUnchanged(const QString& draft, const QString& identity);
    void loadModels(ModelQuery query);
    void setModels(QList<ModelOption> models);
    void refreshChipMenu();
    void chooseFromMenu(const QString& id);
    void chooseCustom(const QString& value);
    // Asks `title` first when `confirmation` is set, else applies at once.
    void askOrApply(bool confirmation, QString title, QString message, QString confirmLabel,
                    std::function<void(TerminalAgentLaunchConfiguration&)> change, QString failure, QString announced);
    void apply(std::function<void(TerminalAgentLaunchConfiguration&)> change, QString failure, QString announced);
    // "Restarts … and resumes this conversation.", with the busy suffix while it works.
    QString restartMessage(bool live) const;
    QString busySuffix(bool live) const;

    QPointer<AgentChatSession> m_session;
    const QUuid m_nodeID;
    Clock& m_clock;
    QPointer<CanvasStore> m_canvas;
    FilePicker* m_files;
    // A QObject pointer: the header does without QWindow's.
    QPointer<QObject> m_hostWindow;
    std::optional<QString> m_hint;
    bool m_hintIsWarning = false;
    TimerId m_hintTimer = 0;
    double m_editorHeight = minimumEditorHeight;
    std::uint64_t m_seenStartGeneration = 0;
    QPointer<ErrorCenter> m_errors;
    QList<ModelOption> m_models;
    bool m_modelsLoaded = false;
    std::optional<ComposerMenu> m_openMenu;
    AgentChipMenuModel* m_chipMenu;
    AgentRestartQuestion m_restart;
};

}  // namespace qm
