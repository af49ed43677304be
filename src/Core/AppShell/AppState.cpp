#include "Core/AppShell/AppState.h"

#include <utility>

namespace qm {

namespace {

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

QString transcriptSpeaker(CaptionLine::Speaker speaker) {
    return speaker == CaptionLine::Speaker::user ? QStringLiteral("You") : QStringLiteral("Quillmere");
}

}  // namespace

AppState::AppState(QObject* parent) : QObject(parent) {}

void AppState::setPhase(AppPhase phase) {
    if (phase_ == phase) return;
    phase_ = phase;
    Q_EMIT phaseChanged();
}

void AppState::setVoicePhase(const VoicePhase& phase) {
    if (voicePhase_ == phase) return;
    voicePhase_ = phase;
    Q_EMIT voicePhaseChanged();
}

void AppState::setActivityHint(const QString& hint) {
    if (activityHint_ == hint) return;
    activityHint_ = hint;
    Q_EMIT activityHintChanged();
}

void AppState::setShowSettings(bool show) {
    if (showSettings_ == show) return;
    showSettings_ = show;
    Q_EMIT showSettingsChanged();
}

void AppState::setCaptions(QList<CaptionLine> captions) {
    captions_ = std::move(captions);
    Q_EMIT captionsChanged();
    captureTypedHistory();
}

void AppState::setTypedConversation(const TypedConversationState& conversation) {
    if (typedConversation_ == conversation) return;
    typedConversation_ = conversation;
    Q_EMIT typedConversationChanged();
}

void AppState::setTypedDraft(const QString& draft) {
    if (typedConversation_.draft == draft) return;
    typedConversation_.draft = draft;
    Q_EMIT typedConversationChanged();
}

qsizetype AppState::indexOfLine(const QUuid& id) const {
    for (qsizetype i = 0; i < captions_.size(); ++i)
        if (captions_.at(i).id == id) return i;
    return -1;
}

qsizetype AppState::currentLineIndex(CaptionLine::Speaker speaker) const {
    const auto it = turnLineIDs_.find(speaker);
    return it == turnLineIDs_.end() ? -1 : indexOfLine(it->second);
}

void AppState::trimCaptions() {
    if (captions_.size() <= maximumCaptionLines) return;
    QList<CaptionLine> lines = captions_;
    lines.remove(0, lines.size() - maximumCaptionLines);
    setCaptions(std::move(lines));
}

QUuid AppState::appendLine(CaptionLine::Speaker speaker, const QString& text) {
    const CaptionLine line{QUuid::createUuid(), speaker, text};
    turnLineIDs_[speaker] = line.id;
    QList<CaptionLine> lines = captions_;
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
    QList<CaptionLine> lines = captions_;
    lines[index].text += fragment;
    setCaptions(std::move(lines));
    trimCaptions();
}

void AppState::setCaption(const QUuid& id, const QString& text) {
    const qsizetype index = indexOfLine(id);
    if (index < 0) return;
    QList<CaptionLine> lines = captions_;
    lines[index].text = text;
    setCaptions(std::move(lines));
}

void AppState::setLiveUserCaption(const QString& text) {
    const qsizetype index = currentLineIndex(CaptionLine::Speaker::user);
    if (index < 0) {
        appendLine(CaptionLine::Speaker::user, text);
        return;
    }
    QList<CaptionLine> lines = captions_;
    lines[index].text = text;
    setCaptions(std::move(lines));
}

void AppState::finalizeCaption(const QUuid& id) {
    std::erase_if(turnLineIDs_, [&](const auto& entry) { return entry.second == id; });
    QList<CaptionLine> lines = captions_;
    lines.removeIf([&](const CaptionLine& line) { return line.id == id && isBlank(line.text); });
    setCaptions(std::move(lines));
}

void AppState::discardCurrentCaption(CaptionLine::Speaker speaker) {
    const auto it = turnLineIDs_.find(speaker);
    if (it == turnLineIDs_.end()) return;
    const QUuid id = it->second;
    turnLineIDs_.erase(it);
    QList<CaptionLine> lines = captions_;
    lines.removeIf([&](const CaptionLine& line) { return line.id == id; });
    setCaptions(std::move(lines));
}

void AppState::endCaptionTurn() {
    turnLineIDs_.clear();
    QList<CaptionLine> lines = captions_;
    lines.removeIf([](const CaptionLine& line) { return isBlank(line.text); });
    setCaptions(std::move(lines));
}

void AppState::clearCaptionHistory() {
    ++captionClearGeneration_;
    Q_EMIT captionClearGenerationChanged();
    pendingTypedCommandSubmissionID_.reset();
    typedConversation_.isSubmitting = false;
    typedHistoryCapturing_ = false;
    captionsBeforeTypedSegment_.clear();
    turnLineIDs_.clear();
    setCaptions({});
    typedConversation_ = TypedConversationState{};
    Q_EMIT typedConversationChanged();
}

void AppState::beginTypedHistoryCapture() {
    captionsBeforeTypedSegment_.clear();
    for (const CaptionLine& line : captions_) captionsBeforeTypedSegment_.insert(line.id);
    // What the transcript already holds stays as history.
    typedConversation_.transcript.previousLiveIDs.clear();
    typedHistoryCapturing_ = true;
    Q_EMIT typedConversationChanged();
}

void AppState::captureTypedHistory() {
    if (!typedHistoryCapturing_) return;
    QList<TypedConversationTranscript::Message> live;
    qsizetype shownBefore = 0;
    for (const CaptionLine& line : captions_) {
        if (captionsBeforeTypedSegment_.contains(line.id)) {
            ++shownBefore;
            continue;
        }
        live.append({line.id, transcriptSpeaker(line.speaker), line.text});
    }
    // Lines from before the typed exchange take room in the window the captions show.
    const qsizetype limit = shownBefore < maximumCaptionLines ? maximumCaptionLines - shownBefore : 1;
    typedConversation_.transcript.ingest(live, limit, false);
    Q_EMIT typedConversationChanged();
}

std::optional<AppState::TypedCommandSubmissionLease> AppState::beginTypedCommandSubmission() {
    const QString text = typedConversation_.draft.trimmed();
    if (text.isEmpty() || typedConversation_.isSubmitting) return std::nullopt;
    TypedCommandSubmissionLease lease{QUuid::createUuid(), text, captionClearGeneration_};
    pendingTypedCommandSubmissionID_ = lease.id;
    typedConversation_.isSubmitting = true;
    Q_EMIT typedConversationChanged();
    return lease;
}

bool AppState::isCurrentTypedCommandSubmission(const TypedCommandSubmissionLease& lease) const {
    return pendingTypedCommandSubmissionID_ == lease.id && captionClearGeneration_ == lease.clearGeneration;
}

bool AppState::completeTypedCommandSubmission(const TypedCommandSubmissionLease& lease, bool accepted) {
    if (!isCurrentTypedCommandSubmission(lease)) return false;
    pendingTypedCommandSubmissionID_.reset();
    typedConversation_.isSubmitting = false;
    if (accepted) {
        typedConversation_.lastSubmittedCommand = lease.text;
        typedConversation_.draft.clear();
        typedConversation_.followsResponses = true;
    }
    Q_EMIT typedConversationChanged();
    return accepted;
}

}  // namespace qm
