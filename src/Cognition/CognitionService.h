#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include "Core/Attention/ProviderLimitNotice.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
// It asks no model and reports no limit.
class CognitionService : public QObject {
public:
    explicit CognitionService(Clock& clock, QObject* parent = nullptr) : QObject(parent) { (void)clock; }

    std::function<void(std::uint64_t revision, const std::optional<ProviderLimitNotice>&)> limitObserver;
    void publishLimitStatus() {}
    // Each reset is a new limit publication, so a later fence release outranks
    // anything published before it.
    std::uint64_t resetLimitStatus(const QString& apiKey) {
        (void)apiKey;
        return ++m_limitRevision;
    }
    QCoro::Task<void> prewarmTextModel(QString apiKey) {
        (void)apiKey;
        co_return;
    }
    QCoro::Task<std::optional<QString>> summarizeAgentTaskTitle(QString apiKey, QString agentName, QString currentTitle,
                                                                QString userRequest) {
        (void)apiKey;
        (void)agentName;
        (void)currentTitle;
        (void)userRequest;
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> summarizeAgentTaskTitleFromScreen(QString apiKey, QString agentName,
                                                                          QString currentTitle, QString screenTail) {
        (void)apiKey;
        (void)agentName;
        (void)currentTitle;
        (void)screenTail;
        co_return std::nullopt;
    }

private:
    std::uint64_t m_limitRevision = 0;
};

}  // namespace qm
