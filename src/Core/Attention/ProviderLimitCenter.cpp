#include "Core/Attention/ProviderLimitCenter.h"

#include <algorithm>
#include <chrono>

#include "Core/Attention/CognitionRateLimitPolicy.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcProviderLimits, "providerlimits")

namespace qm {

using namespace std::chrono_literals;

ProviderLimitCenter::ProviderLimitCenter(Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock), expiryTimer_(clock) {}

std::optional<ProviderLimitNotice> ProviderLimitCenter::current() const {
    const QDateTime now = clock_.now();
    std::optional<ProviderLimitNotice> best;
    auto rank = [](const ProviderLimitNotice& n) {
        return std::pair(n.scope == ProviderLimitNotice::Scope::total ? 1 : 0, n.detectedAt.toMSecsSinceEpoch());
    };
    for (const auto* candidate : {&assistant_, &voice_}) {
        if (!*candidate || (*candidate)->resetsAt <= now) continue;
        // Strictly greater, so the assistant's stays on a full tie.
        if (!best || rank(**candidate) > rank(*best)) best = **candidate;
    }
    return best;
}

void ProviderLimitCenter::applyAssistant(const std::optional<ProviderLimitNotice>& notice, std::uint64_t revision) {
    if (awaitingAssistantFence_ || revision <= assistantRevision_) return;
    assistantRevision_ = revision;
    if (notice == assistant_) return;
    setAssistant(notice);
    announceIfNew(notice);
    scheduleExpiry();
}

void ProviderLimitCenter::reportVoiceLimit(const QString& model, bool allModelsBlocked) {
    ProviderLimitNotice notice;
    notice.source = ProviderLimitNotice::Source::voice;
    notice.model = model;
    notice.scope = allModelsBlocked ? ProviderLimitNotice::Scope::total : ProviderLimitNotice::Scope::partial;
    notice.detectedAt = clock_.now();
    notice.resetsAt = std::min(notice.detectedAt.addSecs(3600), CognitionRateLimitPolicy::nextPacificMidnight(notice.detectedAt));

    // A partial report never replaces a live total one.
    if (voice_ && voice_->scope == ProviderLimitNotice::Scope::total &&
        notice.scope == ProviderLimitNotice::Scope::partial && voice_->resetsAt > clock_.now())
        return;
    setVoice(notice);
    announceIfNew(notice);
    scheduleExpiry();
}

void ProviderLimitCenter::clearVoice() {
    if (!voice_) return;
    setVoice(std::nullopt);
    scheduleExpiry();
}

void ProviderLimitCenter::clearAll() {
    awaitingAssistantFence_ = true;
    setVoice(std::nullopt);
    setAssistant(std::nullopt);
    announced_.clear();
    scheduleExpiry();
}

void ProviderLimitCenter::releaseAssistantFence(std::uint64_t revision) {
    awaitingAssistantFence_ = false;
    assistantRevision_ = std::max(assistantRevision_, revision);
}

void ProviderLimitCenter::setAssistant(std::optional<ProviderLimitNotice> notice) {
    if (notice == assistant_) return;
    assistant_ = std::move(notice);
    Q_EMIT noticesChanged();
}

void ProviderLimitCenter::setVoice(std::optional<ProviderLimitNotice> notice) {
    if (notice == voice_) return;
    voice_ = std::move(notice);
    Q_EMIT noticesChanged();
}

void ProviderLimitCenter::announceIfNew(const std::optional<ProviderLimitNotice>& notice) {
    if (!notice) return;
    const QString id = notice->id();
    if (announced_.contains(id)) return;
    announced_.insert(id);
    if (announced_.size() > maximumAnnounced) announced_ = QSet<QString>{id};
    qCInfo(lcProviderLimits, "event=limit_announced source=%s scope=%s", qPrintable(rawValue(notice->source)),
           qPrintable(rawValue(notice->scope)));
    if (onNewNotice) onNewNotice(*notice);
}

void ProviderLimitCenter::scheduleExpiry() {
    expiryTimer_.cancel();
    std::optional<QDateTime> earliest;
    for (const auto* notice : {&assistant_, &voice_})
        if (*notice && (!earliest || (*notice)->resetsAt < *earliest)) earliest = (*notice)->resetsAt;
    if (!earliest) return;
    const qint64 delayMs = std::max<qint64>(0, clock_.now().msecsTo(*earliest));
    const auto wait = std::chrono::milliseconds(std::min<qint64>(delayMs, maximumExpiryWaitSeconds * 1000)) + 500ms;
    // The timer belongs to this object: a newer schedule or the center's end cancels it.
    expiryTimer_.start(wait, [this] { expire(); });
}

void ProviderLimitCenter::expire() {
    const QDateTime now = clock_.now();
    if (assistant_ && assistant_->resetsAt <= now) setAssistant(std::nullopt);
    if (voice_ && voice_->resetsAt <= now) setVoice(std::nullopt);
    scheduleExpiry();
}

}  // namespace qm
