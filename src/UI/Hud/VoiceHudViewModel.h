#pragma once

#include <functional>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include "Core/AppShell/AppState.h"
#include "Foundation/Runtime/Clock.h"
#include "Voice/Session/TypedAssistantTurnPresenter.h"

namespace qm {

class ProviderLimitCenter;
class SettingsStore;
class VoiceSession;
class WorkspaceStore;

// The voice pill and what it stacks above itself: the provider-limit banner, a
// pending typed confirmation, the captions or the typed transcript panel, and the
// command composer. It holds the pill's own view state (composer shown, panel
// shown) and derives every text, icon and flag the views draw from the stores it
// observes; every action goes to the voice session or the application state.
// Main thread only.
class VoiceHudViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // The pill.
    Q_PROPERTY(QString phaseKind READ phaseKind NOTIFY changed)
    Q_PROPERTY(QString phaseLabel READ phaseLabel NOTIFY changed)
    Q_PROPERTY(QString hintLine READ hintLine NOTIFY changed)
    Q_PROPERTY(bool textMode READ textMode NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString microphoneSymbol READ microphoneSymbol NOTIFY changed)
    Q_PROPERTY(QString microphoneTooltip READ microphoneTooltip NOTIFY changed)
    Q_PROPERTY(bool showsHistoryButton READ showsHistoryButton NOTIFY changed)
    Q_PROPERTY(bool showsEqualizer READ showsEqualizer NOTIFY changed)
    Q_PROPERTY(bool equalizerActive READ equalizerActive NOTIFY changed)
    // Empty without an active workspace.
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY changed)
    Q_PROPERTY(bool statusDotAnimates READ statusDotAnimates NOTIFY changed)
    // The captions panel: rows of "id", "speaker", "assistant" and "text", and
    // whether a row is held to two lines.
    Q_PROPERTY(bool showsCaptions READ showsCaptions NOTIFY changed)
    Q_PROPERTY(QVariantList captionLines READ captionLines NOTIFY captionLinesChanged)
    Q_PROPERTY(bool captionsLimited READ captionsLimited NOTIFY changed)
    // The confirmation card; the id is empty while none is shown.
    Q_PROPERTY(QString confirmationId READ confirmationId NOTIFY changed)
    Q_PROPERTY(QString confirmationQuestion READ confirmationQuestion NOTIFY changed)
    // The limit banner: empty while none is shown; else "id", "headline",
    // "detail", "total" and "accessibleLabel".
    Q_PROPERTY(QVariantMap banner READ banner NOTIFY bannerChanged)
    // The composer.
    Q_PROPERTY(bool showingCommandComposer READ showingCommandComposer WRITE setShowingCommandComposer NOTIFY changed)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY changed)
    Q_PROPERTY(bool showsRestoreLastCommand READ showsRestoreLastCommand NOTIFY changed)
    Q_PROPERTY(bool waitingForTypedTurn READ waitingForTypedTurn NOTIFY changed)
    Q_PROPERTY(QString sendTitle READ sendTitle NOTIFY changed)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
    // The typed transcript panel.
    Q_PROPERTY(bool showsTextTranscript READ showsTextTranscript WRITE setShowsTextTranscript NOTIFY changed)
    Q_PROPERTY(QString transcriptText READ transcriptText NOTIFY changed)
    Q_PROPERTY(bool omittedEarlierMessages READ omittedEarlierMessages NOTIFY changed)
    // "history", "accepted" or "placeholder".
    Q_PROPERTY(QString panelContent READ panelContent NOTIFY changed)
    Q_PROPERTY(QString acceptedText READ acceptedText NOTIFY changed)
    Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY changed)
    Q_PROPERTY(bool copyEnabled READ copyEnabled NOTIFY changed)

public:
    using Lease = AppState::TypedCommandSubmissionLease;

    // What the pill reads of and asks of the voice session; `observe` fills it
    // from the real session. Empty members read as false or do nothing.
    struct Voice {
        std::function<bool()> isActive;
        std::function<bool()> isTextOnlySession;
        std::function<bool()> usingLocalCaptions;
        // The audio pipeline's barge-in availability, under its lock.
        std::function<bool()> voiceBargeInAvailable;
        // The on-device transcriber runs, under its lock.
        std::function<bool()> transcriberActive;
        std::function<std::optional<TypedConfirmationPresentation>()> pendingTypedConfirmation;
        std::function<void(const QUuid& id)> armVisibleTypedConfirmation;
        std::function<void()> toggle;
        // True when the session accepted the command.
        std::function<QCoro::Task<bool>(QString text, std::optional<Lease> lease)> submitAssistantCommand;
    };

    // Replaces the general pasteboard's content; none writes nothing.
    using PasteboardWriter = std::function<void(const QString& text)>;
    // The system clipboard, the pasteboard unless another is given.
    static void writeSystemPasteboard(const QString& text);

    VoiceHudViewModel(AppState& state, Clock& clock, SettingsStore* settings, WorkspaceStore* workspaces,
                      ProviderLimitCenter* limits, Voice voice = {},
                      PasteboardWriter writePasteboard = writeSystemPasteboard, QObject* parent = nullptr);
    ~VoiceHudViewModel() override;

    // Reads and drives `session`, and redraws on its changes.
    void observe(VoiceSession& session);
    // The session's observed values changed (for a `Voice` filled by hand).
    void voiceChanged();
    // The zone and locale the banner's reset moment is written in; the system's by default.
    void setCalendar(const QTimeZone& zone, const QLocale& locale);

    QString phaseKind() const;
    QString phaseLabel() const;
    QString hintLine() const;
    bool textMode() const;
    bool running() const;
    QString microphoneSymbol() const;
    QString microphoneTooltip() const;
    bool showsHistoryButton() const;
    bool showsEqualizer() const;
    bool equalizerActive() const;
    QString workspaceName() const;
    bool statusDotAnimates() const;
    bool showsCaptions() const;
    QVariantList captionLines() const;
    bool captionsLimited() const;
    QString confirmationId() const;
    QString confirmationQuestion() const;
    QVariantMap banner() const;
    bool showingCommandComposer() const { return m_showingCommandComposer; }
    void setShowingCommandComposer(bool showing);
    QString draft() const;
    void setDraft(const QString& draft);
    bool isSubmitting() const;
    bool showsRestoreLastCommand() const;
    bool waitingForTypedTurn() const;
    QString sendTitle() const;
    bool sendEnabled() const;
    bool showsTextTranscript() const { return m_showsTextTranscript; }
    void setShowsTextTranscript(bool shows);
    QString transcriptText() const;
    bool omittedEarlierMessages() const;
    QString panelContent() const;
    QString acceptedText() const;
    bool clearEnabled() const;
    bool copyEnabled() const;

    // The microphone button.
    Q_INVOKABLE void toggleVoice();
    // The keyboard button; the composer takes focus when it opens.
    Q_INVOKABLE void toggleComposer();
    // The history button and the panel's hide button.
    Q_INVOKABLE void toggleTranscript();
    // Sends the draft through the submission lease. When the session answers
    // without suspending, the submission has ended when this returns.
    Q_INVOKABLE void submitCommand();
    Q_INVOKABLE void restoreLastCommand();
    Q_INVOKABLE void cancelQueuedRequest();
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void copyTranscript();
    Q_INVOKABLE void openSettings();
    // The confirmation card with this id came on screen.
    Q_INVOKABLE void confirmationShown(const QString& id);

    // The animation frame time now (seconds since 2001, from the clock).
    Q_INVOKABLE double frameTime() const;
    // "scale" and "opacity" of the pulsing dot at a frame time.
    Q_INVOKABLE QVariantMap statusDotPulse(double frameTime) const;
    Q_INVOKABLE QVariantList equalizerHeights(bool active, double frameTime) const;
    // Milliseconds between the frames of the timeline the dot and the bars share; 0 when
    // neither moves. `windowActive`: the window is in front.
    Q_INVOKABLE int indicatorFrameInterval(bool dotAnimates, bool barsShown, bool barsActive, bool windowActive) const;

Q_SIGNALS:
    void changed();
    // Apart from `changed`, so typing in the composer does not rebuild the caption rows.
    void captionLinesChanged();
    void bannerChanged();

private:
    static QCoro::Task<void> runSubmission(QPointer<VoiceHudViewModel> self, Lease lease);

    bool voiceFlag(const std::function<bool()>& read) const { return read && read(); }
    // The voice shortcut's keys while one answers; empty while none does.
    QString answeringShortcut() const;
    std::optional<TypedConfirmationPresentation> shownConfirmation() const;
    void refresh();
    void refreshBanner();
    void bannerTick();

    PasteboardWriter m_writePasteboard;
    QPointer<AppState> m_state;
    Clock& m_clock;
    QPointer<SettingsStore> m_settings;
    QPointer<WorkspaceStore> m_workspaces;
    QPointer<ProviderLimitCenter> m_limits;
    Voice m_voice;
    QTimeZone m_zone;
    QLocale m_locale;
    bool m_showingCommandComposer = false;
    bool m_showsTextTranscript = false;
    // What the lifecycle rules compare against.
    bool m_wasTextOnly = false;
    bool m_wasActivePhase = false;
    // The banner's periodic timeline: the date it last ticked, while a notice shows.
    ScopedTimer m_bannerTimeline;
    std::optional<QDateTime> m_bannerNow;
    QList<QMetaObject::Connection> m_voiceConnections;
};

}  // namespace qm
