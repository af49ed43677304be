#include "Voice/Session/AssistantCaption.h"

#include <QCoreApplication>
#include <QJsonArray>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/WorldStateStore.h"
#include "Cognition/CognitionService.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Stores/Analytics.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/FrontmostAppMonitor.h"
#include "Platform/UserDefaults.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Live/ReceiptLanguageCatalog.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceSystemPrompt.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"
#include "Voice/Speech/WakeWordListener.h"

QM_LOGGING_CATEGORY(lcAssistantCaption, "voice")

namespace qm {

AssistantCaption::AssistantCaption(AppState& state, const VoiceTurn& turn, VoiceTurns& turns)
    : m_state(state), m_turn(turn), m_turns(turns) {}

void AssistantCaption::handlePlaybackProgress(std::uint64_t captionEpoch, int frames) {
    if (m_activeAssistantCaptionEpoch != captionEpoch) return;
    const QString before = m_assistantCaptionTimeline.visibleText();
    m_assistantCaptionTimeline.presentAudio(frames, captionEpoch);
    if (m_assistantCaptionTimeline.visibleText() != before) syncAssistantCaption();
}

void AssistantCaption::handlePlaybackDrained(std::uint64_t captionEpoch) {
    if (m_activeAssistantCaptionEpoch != captionEpoch) return;
    m_assistantCaptionTimeline.markPlaybackDrained(captionEpoch);
    syncAssistantCaption();
}

quint64 AssistantCaption::ensureAssistantCaptionTurn() {
    if (m_activeAssistantCaptionEpoch) return *m_activeAssistantCaptionEpoch;
    const quint64 epoch = ++m_assistantCaptionEpochCounter;
    m_assistantCaptionTimeline.begin(epoch);
    m_activeAssistantCaptionEpoch = epoch;
    m_activeAssistantCaptionUserIntentEpoch = m_turn.epoch();
    m_activeAssistantCaptionLineID = m_state.beginCaption(CaptionLine::Speaker::tandrel);
    m_assistantCaptionHasAudio = false;
    return epoch;
}

void AssistantCaption::appendAssistantTranscript(const QString& fragment) {
    if (fragment.isEmpty()) return;
    const quint64 epoch = ensureAssistantCaptionTurn();
    if (m_assistantCaptionTimeline.appendTranscript(fragment, epoch)) syncAssistantCaption();
}

void AssistantCaption::syncAssistantCaption() {
    if (!m_activeAssistantCaptionLineID) return;
    const QString visible = m_assistantCaptionTimeline.visibleText();
    m_state.setCaption(*m_activeAssistantCaptionLineID, visible);
    if (m_activeAssistantCaptionUserIntentEpoch)
        Q_EMIT visibleTextShown(*m_activeAssistantCaptionUserIntentEpoch, visible);
    m_turns.setPendingModelTranscript(visible);
    m_recentModelSpeech = visible;
}

void AssistantCaption::finalizeAssistantCaption(quint64 epoch) {
    if (m_activeAssistantCaptionEpoch != epoch) return;
    closeAssistantCaptionLine();
    m_assistantTranscriptIngress.markUserBoundary();
}

void AssistantCaption::closeAssistantCaptionLine() {
    syncAssistantCaption();
    if (m_activeAssistantCaptionLineID) m_state.finalizeCaption(*m_activeAssistantCaptionLineID);
    m_turns.flushTurnTranscripts();
    m_state.endCaptionTurn();
    m_activeAssistantCaptionEpoch.reset();
    m_activeAssistantCaptionUserIntentEpoch.reset();
    m_activeAssistantCaptionLineID.reset();
    m_assistantCaptionHasAudio = false;
    m_recentModelSpeech.clear();
}

void AssistantCaption::interruptAssistantCaption() {
    if (m_activeAssistantCaptionEpoch) {
        const quint64 epoch = *m_activeAssistantCaptionEpoch;
        if (m_assistantCaptionTimeline.epoch() == epoch) m_assistantCaptionTimeline.interrupt(epoch);
        closeAssistantCaptionLine();
    }
    m_assistantTranscriptIngress.markInterrupted();
}

void AssistantCaption::beginSession() {
    m_recentModelSpeech.clear();
    m_activeAssistantCaptionEpoch.reset();
    m_activeAssistantCaptionUserIntentEpoch.reset();
    m_activeAssistantCaptionLineID.reset();
    m_assistantCaptionHasAudio = false;
    m_assistantTranscriptIngress.reset();
}

}  // namespace qm
