#pragma once

#include <cstdint>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include "Foundation/Runtime/Clock.h"

class QWindow;

namespace qm {

class AgentChatSession;
class CanvasStore;
class FilePicker;

// What a chat card's composer shows and does over the card's chat session: the
// placeholder, hint line and send help that say before Return what will happen, the
// send that keeps the draft until the session reports it went out, the hint that says
// what went wrong, attaching files and stopping a turn. The draft and attachments stay
// in the session's continuity; this holds only the hint and the editor height. An
// information hint goes 5 s after its text last changed (on the clock); a warning stays
// until something replaces or clears it. Main thread only.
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

public:
    static constexpr double minimumEditorHeight = 40;
    static constexpr Nanoseconds informationHintLifetime = std::chrono::seconds(5);

    // `canvas` flashes the card after a message went out; `files` asks for
    // attachments (none: attaching does nothing).
    ComposerController(AgentChatSession& session, QUuid nodeID, Clock& clock, CanvasStore* canvas, FilePicker* files,
                       QObject* parent = nullptr);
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

Q_SIGNALS:
    void changed();
    void editorHeightChanged();
    void hostWindowChanged();

private:
    void sessionChanged();
    void scheduleHintTimeout();
    void clearSubmittedDraftIfUnchanged(const QString& draft, const QString& identity);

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
};

}  // namespace qm
