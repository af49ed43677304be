#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include "Core/AppShell/CaptionLine.h"
#include "Core/AppShell/TypedConversationState.h"
#include "Core/AppShell/VoiceKeyStatus.h"
#include "Core/AppShell/VoicePhase.h"

namespace qm {

enum class AppPhase { onboarding, ready };

// The state the window's views share with the voice subsystems: the application
// and voice phases, the caption lines of the current exchange, the typed
// conversation with its one submission in flight, an activity hint, whether
// Settings is shown, and whether the voice has a checked key. Main thread only; nothing here fails.
//
// Each speaker has at most one current line per turn. Its text grows by fragments
// exactly as they arrive or is replaced whole; a turn ends by forgetting the
// current lines and dropping blank ones. The list never keeps more than 40 lines.
class AppState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qm::AppPhase phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(qm::VoicePhase voicePhase READ voicePhase WRITE setVoicePhase NOTIFY voicePhaseChanged)
    Q_PROPERTY(QList<qm::CaptionLine> captions READ captions WRITE setCaptions NOTIFY captionsChanged)
    Q_PROPERTY(qm::TypedConversationState typedConversation READ typedConversation WRITE setTypedConversation NOTIFY
                   typedConversationChanged)
    Q_PROPERTY(QString typedDraft READ typedDraft WRITE setTypedDraft NOTIFY typedConversationChanged)
    Q_PROPERTY(quint64 captionClearGeneration READ captionClearGeneration NOTIFY captionClearGenerationChanged)
    Q_PROPERTY(QString activityHint READ activityHint WRITE setActivityHint NOTIFY activityHintChanged)
    Q_PROPERTY(QString modelDownloadHint READ modelDownloadHint NOTIFY modelDownloadHintChanged)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)

public:
    static constexpr qsizetype maximumCaptionLines = 40;

    // The token of one typed command submission; it goes stale once another
    // submission begins, once it completes, or once the captions are cleared.
    struct TypedCommandSubmissionLease {
        QUuid id;
        QString text;  // the draft, trimmed
        std::uint64_t clearGeneration = 0;

        friend bool operator==(const TypedCommandSubmissionLease&, const TypedCommandSubmissionLease&) = default;
    };

    explicit AppState(QObject* parent = nullptr);

    AppPhase phase() const { return m_phase; }
    void setPhase(AppPhase phase);
    const VoicePhase& voicePhase() const { return m_voicePhase; }
    void setVoicePhase(const VoicePhase& phase);
    const QString& activityHint() const { return m_activityHint; }
    void setActivityHint(const QString& hint);
    // The on-device speech model's download as the pill shows it beside any activity hint
    // ("Downloading the speech model… 43 %"); "" while none runs.
    const QString& modelDownloadHint() const { return m_modelDownloadHint; }
    void setModelDownloadHint(const QString& hint);
    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool show);
    VoiceKeyStatus voiceKeyStatus() const { return m_voiceKeyStatus; }
    void setVoiceKeyStatus(VoiceKeyStatus status);

    const QList<CaptionLine>& captions() const { return m_captions; }
    // Every assignment is announced and then copied into the typed transcript
    // while that capture is on, also when nothing changed.
    void setCaptions(QList<CaptionLine> captions);

    const TypedConversationState& typedConversation() const { return m_typedConversation; }
    void setTypedConversation(const TypedConversationState& conversation);
    const QString& typedDraft() const { return m_typedConversation.draft; }
    void setTypedDraft(const QString& draft);

    std::uint64_t captionClearGeneration() const { return m_captionClearGeneration; }

    QUuid beginCaption(CaptionLine::Speaker speaker);
    void appendCaption(CaptionLine::Speaker speaker, const QString& fragment);
    void setCaption(const QUuid& id, const QString& text);
    void setLiveUserCaption(const QString& text);
    void finalizeCaption(const QUuid& id);
    void discardCurrentCaption(CaptionLine::Speaker speaker);
    void endCaptionTurn();
    // Returns captions, typed conversation and submission to their first state;
    // the clear generation keeps counting, so every lease goes stale.
    void clearCaptionHistory();

    // From now on, caption lines not shown yet are copied into the transcript.
    void beginTypedHistoryCapture();
    // A spoken turn or the end of the session closes the typed segment: lines shown so
    // far are captured, later ones are not.
    void endTypedHistoryCapture();

    std::optional<TypedCommandSubmissionLease> beginTypedCommandSubmission();
    bool isCurrentTypedCommandSubmission(const TypedCommandSubmissionLease& lease) const;
    // True only for a current lease that was accepted.
    bool completeTypedCommandSubmission(const TypedCommandSubmissionLease& lease, bool accepted);
    // Forgets the pending submission, so no lease of it is current any more.
    void clearPendingTypedCommandSubmission() { m_pendingTypedCommandSubmissionID.reset(); }
    // The composer's cancel of a queued request: the lease goes stale and the
    // submission ends; the draft stays.
    void cancelTypedCommandSubmission();

    // Copies the caption lines of the typed segment into the typed transcript while
    // that capture is on; runs after every change to the caption lines.
    void captureTypedHistoryIfNeeded();

Q_SIGNALS:
    void phaseChanged();
    void voicePhaseChanged();
    void captionsChanged();
    void typedConversationChanged();
    void captionClearGenerationChanged();
    void activityHintChanged();
    void modelDownloadHintChanged();
    void showSettingsChanged();
    void voiceKeyStatusChanged();

private:
    // Index of the speaker's current line, when it is still shown; else -1.
    qsizetype currentLineIndex(CaptionLine::Speaker speaker) const;
    qsizetype indexOfLine(const QUuid& id) const;
    QUuid appendLine(CaptionLine::Speaker speaker, const QString& text);
    void trimCaptions();

    std::optional<QUuid> m_pendingTypedCommandSubmissionID;
    AppPhase m_phase = AppPhase::onboarding;
    VoicePhase m_voicePhase = VoicePhase::off();
    QList<CaptionLine> m_captions;
    TypedConversationState m_typedConversation;
    std::uint64_t m_captionClearGeneration = 0;
    QString m_activityHint;
    QString m_modelDownloadHint;
    bool m_showSettings = false;
    VoiceKeyStatus m_voiceKeyStatus = VoiceKeyStatus::checked;
    std::map<CaptionLine::Speaker, QUuid> m_turnLineIDs;
    bool m_typedHistoryCapturing = false;
    QSet<QUuid> m_captionsBeforeTypedSegment;
};

}  // namespace qm
