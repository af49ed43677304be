#include "Core/Attention/ProviderLimitCenter.h"

#include <algorithm>
#include <chrono>

#include "Core/Attention/CognitionRateLimitPolicy.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcProviderLimits, "providerlimits")

namespace qm {

using namespace std::chrono_literals;

ProviderLimitCenter::ProviderLimitCenter(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_expiryTimer(clock) {}

std::optional<ProviderLimitNotice> ProviderLimitCenter::current() const {
    const QDateTime now = m_clock.now();
    std::optional<ProviderLimitNotice> best;
    auto rank = [](const ProviderLimitNotice& n) {
        return std::pair(n.scope == ProviderLimitNotice::Scope::total ? 1 : 0, n.detectedAt.toMSecsSinceEpoch());
    };
    for (const auto* candidate : {&m_assistant, &m_voice}) {
        if (!*candidate || (*candidate)->resetsAt <= now) continue;
        // Strictly greater, so the assistant's stays on a full tie.
        if (!best || rank(**candidate) > rank(*best)) best = **candidate;
    }
    return best;
}

void ProviderLimitCenter::applyAssistant(const std::optional<ProviderLimitNotice>& notice, std::uint64_t revision) {
    if (m_awaitingAssistantFence || revision <= m_assistantRevision) return;
    m_assistantRevision = revision;
    if (notice == m_assistant) return;
    setAssistant(notice);
    announceIfNew(notice);
    scheduleExpiry();
}

void ProviderLimitCenter::reportVoiceLimit(const QString& model, bool allModelsBlocked) {
    ProviderLimitNotice notice;
    notice.source = ProviderLimitNotice::Source::voice;
    notice.model = model;
    notice.scope = allModelsBlocked ? ProviderLimitNotice::Scope::total : ProviderLimitNotice::Scope::partial;
    notice.detectedAt = m_clock.now();
    notice.resetsAt =
        std::min(notice.detectedAt.addSecs(3600), CognitionRateLimitPolicy::nextPacificMidnight(notice.detectedAt));

    // A partial report never replaces a live total one.
    if (m_voice && m_voice->scope == ProviderLimitNotice::Scope::total &&
        notice.scope == ProviderLimitNotice::Scope::partial && m_voice->resetsAt > m_clock.now())
        return;
    setVoice(notice);
    announceIfNew(notice);
    scheduleExpiry();
}

void ProviderLimitCenter::clearVoice() {
    if (!m_voice) return;
    setVoice(std::nullopt);
    scheduleExpiry();
}

void ProviderLimitCenter::clearAll() {
    m_awaitingAssistantFence = true;
    setVoice(std::nullopt);
    setAssistant(std::nullopt);
    m_announced.clear();
    scheduleExpiry();
}

void ProviderLimitCenter::releaseAssistantFence(std::uint64_t revision) {
    m_awaitingAssistantFence = false;
    m_assistantRevision = std::max(m_assistantRevision, revision);
}

void ProviderLimitCenter::setAssistant(std::optional<ProviderLimitNotice> notice) {
    if (notice == m_assistant) return;
    m_assistant = std::move(notice);
    Q_EMIT noticesChanged();
}

void ProviderLimitCenter::setVoice(std::optional<ProviderLimitNotice> notice) {
    if (notice == m_voice) return;
    m_voice = std::move(notice);
    Q_EMIT noticesChanged();
}

void ProviderLimitCenter::announceIfNew(const std::optional<ProviderLimitNotice>& notice) {
    if (!notice) return;
    const QString id = notice->id();
    if (m_announced.contains(id)) return;
    m_announced.insert(id);
    if (m_announced.size() > maximumAnnounced) m_announced = QSet<QString>{id};
    qCInfo(lcProviderLimits, "event=limit_announced source=%s scope=%s", qPrintable(rawValue(notice->source)),
           qPrintable(rawValue(notice->scope)));
    Q_EMIT newNoticeAnnounced(*notice);
}

void ProviderLimitCenter::scheduleExpiry() {
    m_expiryTimer.cancel();
    std::optional<QDateTime> earliest;
    for (const auto* notice : {&m_assistant, &m_voice})
        if (*notice && (!earliest || (*notice)->resetsAt < *earliest)) earliest = (*notice)->resetsAt;
    if (!earliest) return;
    const qint64 delayMs = std::max<qint64>(0, m_clock.now().msecsTo(*earliest));
    const auto wait = std::chrono::milliseconds(std::min<qint64>(delayMs, maximumExpiryWaitSeconds * 1000)) + 500ms;
    // The timer belongs to this object: a newer schedule or the center's end cancels it.
    m_expiryTimer.start(wait, [this] { expire(); });
}

void ProviderLimitCenter::expire() {
    const QDateTime now = m_clock.now();
    if (m_assistant && m_assistant->resetsAt <= now) setAssistant(std::nullopt);
    if (m_voice && m_voice->resetsAt <= now) setVoice(std::nullopt);
    scheduleExpiry();
}

}  // namespace qm
