#include "Core/AppShell/AppState.h"

#include <utility>

#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcAppState, "voice")

namespace qm {

namespace {

const char* phaseKindName(VoicePhase::Kind kind) {
    switch (kind) {
    case VoicePhase::Kind::error: return "error";
    case VoicePhase::Kind::off: return "off";
    case VoicePhase::Kind::connecting: return "connecting";
    case VoicePhase::Kind::listening: return "listening";
    case VoicePhase::Kind::thinking: return "thinking";
    case VoicePhase::Kind::speaking: return "speaking";
    }
    return "unknown";
}

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

QString transcriptSpeaker(CaptionLine::Speaker speaker) {
    return speaker == CaptionLine::Speaker::user ? QStringLiteral("You") : QStringLiteral("Quillmere");
}

}  // namespace

AppState::AppState(QObject* parent) : QObject(parent) {}

void AppState::setPhase(AppPhase phase) {
    if (m_phase == phase) return;
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void AppState::setVoicePhase(const VoicePhase& phase) {
    if (m_voicePhase == phase) return;
    if (m_voicePhase.kind() != phase.kind())
        qCInfo(lcAppState, "event=voice_phase kind=%s", phaseKindName(phase.kind()));
    m_voicePhase = phase;
    Q_EMIT voicePhaseChanged();
}

void AppState::setActivityHint(const QString& hint) {
    if (m_activityHint == hint) return;
    m_activityHint = hint;
    Q_EMIT activityHintChanged();
}

void AppState::setModelDownloadHint(const QString& hint) {
    if (m_modelDownloadHint == hint) return;
    m_modelDownloadHint = hint;
    Q_EMIT modelDownloadHintChanged();
}

void AppState::setShowSettings(bool show) {
    if (m_showSettings == show) return;
    m_showSettings = show;
    Q_EMIT showSettingsChanged();
}

void AppState::setVoiceKeyStatus(VoiceKeyStatus status) {
    if (m_voiceKeyStatus == status) return;
    m_voiceKeyStatus = status;
    Q_EMIT voiceKeyStatusChanged();
}

void AppState::setCaptions(QList<CaptionLine> captions) {
    m_captions = std::move(captions);
    Q_EMIT captionsChanged();
    captureTypedHistoryIfNeeded();
}

void AppState::setTypedConversation(const TypedConversationState& conversation) {
    if (m_typedConversation == conversation) return;
    m_typedConversation = conversation;
    Q_EMIT typedConversationChanged();
}

void AppState::setTypedDraft(const QString& draft) {
    if (m_typedConversation.draft == draft) return;
    m_typedConversation.draft = draft;
    Q_EMIT typedConversationChanged();
}

qsizetype AppState::indexOfLine(const QUuid& id) const {
    for (qsizetype i = 0; i < m_captions.size(); ++i)
        if (m_captions.at(i).id == id) return i;
    return -1;
}

qsizetype AppState::currentLineIndex(CaptionLine::Speaker speaker) const {
    const auto it = m_turnLineIDs.find(speaker);
    return it == m_turnLineIDs.end() ? -1 : indexOfLine(it->second);
}

void AppState::trimCaptions() {
    if (m_captions.size() <= maximumCaptionLines) return;
    QList<CaptionLine> lines = m_captions;
    lines.remove(0, lines.size() - maximumCaptionLines);
    setCaptions(std::move(lines));
}

QUuid AppState::appendLine(CaptionLine::Speaker speaker, const QString& text) {
    const CaptionLine line{QUuid::createUuid(), speaker, text};
    m_turnLineIDs[speaker] = line.id;
    QList<CaptionLine> lines = m_captions;
    lines.append(line);
    setCaptions(std::move(lines));
    trimCaptions();
    return line.id;
}

QUuid AppState::beginCaption(CaptionLine::Speaker speaker) { return appendLine(speaker, QString()); }

void AppState::appendCaption(CaptionLine::Speaker speaker, const QString& fragment) {
    const qsizetype index = currentLineIndex(speaker);
    if (index < 0) {
        appendLine(speaker, fragment);
        return;
    }
    // Fragments carry their own spacing: join them exactly as they came.
    QList<CaptionLine> lines = m_captions;
    lines[index].text += fragment;
    setCaptions(std::move(lines));
    trimCaptions();
}

void AppState::setCaption(const QUuid& id, const QString& text) {
    const qsizetype index = indexOfLine(id);
    if (index < 0) return;
    QList<CaptionLine> lines = m_captions;
    lines[index].text = text;
    setCaptions(std::move(lines));
}

void AppState::setLiveUserCaption(const QString& text) {
    const qsizetype index = currentLineIndex(CaptionLine::Speaker::user);
    if (index < 0) {
        appendLine(CaptionLine::Speaker::user, text);
        return;
    }
    QList<CaptionLine> lines = m_captions;
    lines[index].text = text;
    setCaptions(std::move(lines));
}

void AppState::finalizeCaption(const QUuid& id) {
    std::erase_if(m_turnLineIDs, [&](const auto& entry) { return entry.second == id; });
    QList<CaptionLine> lines = m_captions;
    lines.removeIf([&](const CaptionLine& line) { return line.id == id && isBlank(line.text); });
    setCaptions(std::move(lines));
}

void AppState::discardCurrentCaption(CaptionLine::Speaker speaker) {
    const auto it = m_turnLineIDs.find(speaker);
    if (it == m_turnLineIDs.end()) return;
    const QUuid id = it->second;
    m_turnLineIDs.erase(it);
    QList<CaptionLine> lines = m_captions;
    lines.removeIf([&](const CaptionLine& line) { return line.id == id; });
    setCaptions(std::move(lines));
}

void AppState::endCaptionTurn() {
    m_turnLineIDs.clear();
    QList<CaptionLine> lines = m_captions;
    lines.removeIf([](const CaptionLine& line) { return isBlank(line.text); });
    setCaptions(std::move(lines));
}

void AppState::clearCaptionHistory() {
    ++m_captionClearGeneration;
    Q_EMIT captionClearGenerationChanged();
    m_pendingTypedCommandSubmissionID.reset();
    m_typedConversation.isSubmitting = false;
    m_typedHistoryCapturing = false;
    m_captionsBeforeTypedSegment.clear();
    m_turnLineIDs.clear();
    setCaptions({});
    m_typedConversation = TypedConversationState{};
    Q_EMIT typedConversationChanged();
}

void AppState::beginTypedHistoryCapture() {
    m_captionsBeforeTypedSegment.clear();
    for (const CaptionLine& line : m_captions) m_captionsBeforeTypedSegment.insert(line.id);
    // What the transcript already holds stays as history.
    m_typedConversation.transcript.previousLiveIDs.clear();
    m_typedHistoryCapturing = true;
    Q_EMIT typedConversationChanged();
}

void AppState::endTypedHistoryCapture() {
    captureTypedHistoryIfNeeded();
    m_typedHistoryCapturing = false;
    m_captionsBeforeTypedSegment.clear();
}

void AppState::captureTypedHistoryIfNeeded() {
    if (!m_typedHistoryCapturing) return;
    QList<TypedConversationTranscript::Message> live;
    qsizetype shownBefore = 0;
    for (const CaptionLine& line : m_captions) {
        if (m_captionsBeforeTypedSegment.contains(line.id)) {
            ++shownBefore;
            continue;
        }
        live.append({line.id, transcriptSpeaker(line.speaker), line.text});
    }
    // Lines from before the typed exchange take room in the window the captions show.
    const qsizetype limit = shownBefore < maximumCaptionLines ? maximumCaptionLines - shownBefore : 1;
    m_typedConversation.transcript.ingest(live, limit, false);
    Q_EMIT typedConversationChanged();
}

std::optional<AppState::TypedCommandSubmissionLease> AppState::beginTypedCommandSubmission() {
    const QString text = m_typedConversation.draft.trimmed();
    if (text.isEmpty() || m_typedConversation.isSubmitting) return std::nullopt;
    TypedCommandSubmissionLease lease{QUuid::createUuid(), text, m_captionClearGeneration};
    m_pendingTypedCommandSubmissionID = lease.id;
    m_typedConversation.isSubmitting = true;
    Q_EMIT typedConversationChanged();
    return lease;
}

bool AppState::isCurrentTypedCommandSubmission(const TypedCommandSubmissionLease& lease) const {
    return m_pendingTypedCommandSubmissionID == lease.id && m_captionClearGeneration == lease.clearGeneration;
}

void AppState::cancelTypedCommandSubmission() {
    m_pendingTypedCommandSubmissionID.reset();
    if (!m_typedConversation.isSubmitting) return;
    m_typedConversation.isSubmitting = false;
    Q_EMIT typedConversationChanged();
}

bool AppState::completeTypedCommandSubmission(const TypedCommandSubmissionLease& lease, bool accepted) {
    if (!isCurrentTypedCommandSubmission(lease)) return false;
    m_pendingTypedCommandSubmissionID.reset();
    m_typedConversation.isSubmitting = false;
    if (accepted) {
        m_typedConversation.lastSubmittedCommand = lease.text;
        m_typedConversation.draft.clear();
    }
    Q_EMIT typedConversationChanged();
    return accepted;
}

}  // namespace qm
