// The container's wiring for attention: provider limits, the agent attention
// inbox and its desktop notifications, and the launch report.
#include "App/AppServices.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include "App/Canvas/AgentAttentionJumpCoordinator.h"
#include "App/Shell/ApiKeyService.h"
#include "App/Shell/LaunchReport.h"
#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "Cognition/CognitionService.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitAnnouncer.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Remote/Bridge/RemoteControlBridge.h"
#include "Remote/Service/RemoteControlService.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm {

namespace {

// Whether the window is in front and showing, for the banner rules.
AgentAttentionNotifier::PresentationState windowPresentation() {
    AgentAttentionNotifier::PresentationState presentation;
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui) return presentation;
    presentation.appIsActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->windowState() != Qt::WindowMinimized) presentation.mainWindowVisible = true;
    }
    // X11 does not tell an application that it is covered.
    return presentation;
}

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

void AppServices::bootAgentAttention() {
    QPointer<AppServices> self(this);
    AgentAttentionCenter& attention = agentAttention();
    attention.observe(terminalTasks());
    connect(&attention, &AgentAttentionCenter::eventRaised, this, [this](const AgentAttentionEvent& event) {
        attentionNotifier().post(event, settings());
        if (RemoteControlBridge* bridge = remoteControl().bridge()) bridge->forward(event);
    });
    connect(&attention, &AgentAttentionCenter::eventsWithdrawn, this,
            [this](const QList<QString>& ids) { attentionNotifier().clearDelivered(ids); });
    connect(&attention, &AgentAttentionCenter::firstTrackedRunStarted, this,
            [this] { attentionNotifier().requestAuthorizationIfNeeded(); });
    connect(&attention, &AgentAttentionCenter::eventOpened, this,
            [self](const AgentAttentionEvent& event) { jumpLater(self, event); });

    AgentAttentionNotifier& notifier = attentionNotifier();
    notifier.setQueries(
        {.attentionCenter = [self]() -> AgentAttentionCenter* { return self ? &self->agentAttention() : nullptr; },
         .presentationState = windowPresentation,
         .focusedCard = {}});
    connect(&notifier, &AgentAttentionNotifier::jumpRequested, this,
            [self](const AgentAttentionEvent& event) { jumpLater(self, event); });
    notifier.attach();
}

void AppServices::reportLaunch(const std::optional<QString>& previousCrash) {
    QStringList secrets;
    if (const auto& key = apiKeys().cachedAPIKey()) secrets.append(*key);
    LaunchReport::report(previousCrash, *m_errors, *m_reports, secrets);
}

}  // namespace qm
