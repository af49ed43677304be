#pragma once

#include <cstdint>
#include <optional>

#include <QObject>
#include <QSet>
#include <QString>

#include "Core/Attention/ProviderLimitNotice.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

// Holds at most one live limit notice for the assistant and one for the voice
// model, picks the one to show, announces each new notice once and drops each
// at its reset time. After an API key change, assistant statuses published
// before the cognition service's reset are ignored (the fence). Main thread only.
class ProviderLimitCenter final : public QObject {
    Q_OBJECT

public:
    // Longest single wait; a reset further away is reached in steps.
    static constexpr std::int64_t maximumExpiryWaitSeconds = 172'800;
    static constexpr qsizetype maximumAnnounced = 64;

    explicit ProviderLimitCenter(Clock& clock, QObject* parent = nullptr);

    const std::optional<ProviderLimitNotice>& assistant() const { return m_assistant; }
    const std::optional<ProviderLimitNotice>& voice() const { return m_voice; }

    // The notice to show now: an unexpired one, total before partial, then the
    // later detection; on a full tie the assistant's.
    std::optional<ProviderLimitNotice> current() const;

    // The assistant's limit status; none means it is not limited.
    void applyAssistant(const std::optional<ProviderLimitNotice>& notice, std::uint64_t revision);
    void reportVoiceLimit(const QString& model, bool allModelsBlocked);
    void clearVoice();
    // Drops both notices and what was announced, and raises the fence.
    void clearAll();
    void releaseAssistantFence(std::uint64_t revision);

Q_SIGNALS:
    // `assistant` or `voice` changed.
    void noticesChanged();
    // Once for every newly announced notice.
    void newNoticeAnnounced(const qm::ProviderLimitNotice& notice);

private:
    void setAssistant(std::optional<ProviderLimitNotice> notice);
    void setVoice(std::optional<ProviderLimitNotice> notice);
    void announceIfNew(const std::optional<ProviderLimitNotice>& notice);
    void scheduleExpiry();
    void expire();

    Clock& m_clock;
    std::optional<ProviderLimitNotice> m_assistant;
    std::optional<ProviderLimitNotice> m_voice;
    std::uint64_t m_assistantRevision = 0;
    bool m_awaitingAssistantFence = false;
    ScopedTimer m_expiryTimer;
    QSet<QString> m_announced;
};

}  // namespace qm
