#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include <QDateTime>
#include <QString>
#include <QUuid>

#include "Cognition/Questions/ReceiptLanguageDecision.h"
#include "Terminal/Tasks/TerminalTask.h"

namespace qm {

class EffectCancellationToken;

// A main-thread step held in a field: starting it again stops the previous one.
struct VoiceTaskSlot {
    VoiceTaskSlot() = default;
    VoiceTaskSlot(const VoiceTaskSlot&) = delete;
    VoiceTaskSlot& operator=(const VoiceTaskSlot&) = delete;
    VoiceTaskSlot(VoiceTaskSlot&&) = default;
    VoiceTaskSlot& operator=(VoiceTaskSlot&& other) noexcept {
        source = std::move(other.source);
        other.source.reset();
        return *this;
    }
    // A step still sleeping wakes and ends without effect.
    ~VoiceTaskSlot() { cancel(); }
    std::optional<std::stop_source> source;
    explicit operator bool() const { return source.has_value(); }
    std::stop_token start() {
        cancel();
        source.emplace();
        return source->get_token();
    }
    void cancel() {
        if (source) source->request_stop();
        source.reset();
    }
    // Forgets a step that is ending on its own, without asking it to stop.
    void release() { source.reset(); }
};

// One batch of the model's tool calls being run.
struct DispatchTask {
    std::stop_source source;
    std::shared_ptr<EffectCancellationToken> deliveryToken;
};

// The user's final words of a stalled turn, sent once more after the reconnect.
struct PendingStalledTurnReplay {
    QString text;
    qint64 sessionGeneration = 0;
    quint64 authorityEpoch = 0;
    qint64 replayCount = 0;
};

// What the conversation log holds of one turn's user words.
struct UserTranscriptRecord {
    quint64 epoch = 0;
    QUuid id;
    std::optional<QString> finalText;
    std::optional<QString> providerText;
    QString savedText;
};

// A finished agent task waiting for a quiet moment to be told.
struct QueuedTaskAnnouncement {
    TerminalTask task;
    qint64 sessionGeneration = 0;
    QDateTime enqueuedAt;
};

// The language spoken receipts use for a turn.
struct ResolvedReceiptLanguage {
    quint64 epoch = 0;
    ReceiptLanguageDecision decision;
};

}  // namespace qm
