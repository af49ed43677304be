// The container's wiring for attention: provider limits, what the agents' work asks of
// the container (task titles, jumps to a card, the phones), and the launch report.
#include "App/AppServices.h"

#include <QCoreApplication>
#include <QPointer>

#include "App/Canvas/AgentAttentionJumpCoordinator.h"
#include "App/Shell/ApiKeyService.h"
#include "App/Shell/LaunchReport.h"
#include "Cognition/CognitionService.h"
#include "Cognition/Questions/AgentTaskTitleQuestion.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitAnnouncer.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Remote/Bridge/RemoteControlBridge.h"
#include "Remote/Service/RemoteControlService.h"
#include "Terminal/Attention/AgentAttentionEvent.h"

namespace qm {

namespace {

// Jumps after the current event is handled: the jump may switch workspaces.
void jumpLater(QPointer<AppServices> self, const AgentAttentionEvent& event) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, event] {
            if (self) AgentAttentionJumpCoordinator::jump(event, *self);
        },
        Qt::QueuedConnection);
}

}  // namespace

void AppServices::bootProviderLimits() {
    QPointer<AppServices> self(this);
    connect(m_providerLimits.get(), &ProviderLimitCenter::newNoticeAnnounced, m_limitAnnouncer.get(),
            &ProviderLimitAnnouncer::announceProviderLimit);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            self->cognition().setLimitObserver(
                [self](std::uint64_t revision, const std::optional<ProviderLimitNotice>& notice) {
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [self, revision, notice] {
                            if (self) self->providerLimits().applyAssistant(notice, revision);
                        },
                        Qt::QueuedConnection);
                });
            self->cognition().publishLimitStatus();
        },
        Qt::QueuedConnection);
}

void AppServices::jumpToAttention(const AgentAttentionEvent& event) { jumpLater(QPointer<AppServices>(this), event); }

void AppServices::forwardAttentionToPhones(const AgentAttentionEvent& event) {
    if (RemoteControlBridge* bridge = remoteControl().bridge()) bridge->forward(event);
}

// Asks the cognition service for a title only when a key is at hand.
QCoro::Task<std::optional<QString>> AppServices::summarizeTaskTitle(bool fromScreen, QString agentName,
                                                                    QString currentTitle, QString text) {
    if (!apiKeys().hasKey()) co_return std::nullopt;
    const QString key = *apiKeys().cachedAPIKey();
    if (fromScreen)
        co_return co_await AgentTaskTitleQuestion::askFromScreen(cognition(), key, agentName, currentTitle, text);
    co_return co_await AgentTaskTitleQuestion::ask(cognition(), key, agentName, currentTitle, text);
}

void AppServices::reportLaunch(const std::optional<QString>& previousCrash) {
    QStringList secrets;
    if (const auto& key = apiKeys().cachedAPIKey()) secrets.append(*key);
    LaunchReport::report(previousCrash, *m_errors, *m_reports, secrets);
}

}  // namespace qm
