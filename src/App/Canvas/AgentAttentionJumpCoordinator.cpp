#include "App/Canvas/AgentAttentionJumpCoordinator.h"

#include <chrono>

#include "App/AppServices.h"
#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Terminal/Sessions/TerminalManager.h"

QM_LOGGING_CATEGORY(lcAttentionJump, "attention.jump")

namespace qm::AgentAttentionJumpCoordinator {

using namespace std::chrono_literals;

namespace {

constexpr auto kReadyLimit = 20s;
constexpr auto kReadyPause = 250ms;
constexpr auto kSwitchPause = 125ms;
constexpr int kSwitchPauses = 24;
constexpr auto kFocusPause = 75ms;
constexpr int kFocusPauses = 16;
constexpr auto kKeyboardPause = 100ms;
constexpr auto kToastTime = 6s;
constexpr int kMaximumReopenToasts = 2;

enum class Entry { entered, busy, gone };

void postToast(const Collaborators& c, ToastStyle style, const QString& title, const QString& message) {
    if (!c.errors) return;
    Toast toast;
    toast.style = style;
    toast.title = title;
    toast.message = message;
    c.errors->post(std::move(toast), kToastTime);
}

QCoro::Task<void> pause(Clock& clock, Nanoseconds delay) {
    auto slept = clock.sleep(delay);
    co_await slept;
}

QCoro::Task<bool> waitUntilReady(const Collaborators& c) {
    const Nanoseconds deadline = c.clock->uptime() + kReadyLimit;
    while (true) {
        if (c.clock->uptime() >= deadline) co_return false;
        if (c.state && c.state->phase() == AppPhase::ready) co_return true;
        auto paused = pause(*c.clock, kReadyPause);
        co_await paused;
    }
}

QCoro::Task<Entry> enterWorkspace(const AgentAttentionEvent& event, const Collaborators& c) {
    if (!event.workspaceID || (c.workspaces && c.workspaces->activeWorkspaceID() == event.workspaceID))
        co_return Entry::entered;

    const auto switching = [&c] { return c.isSwitchingWorkspace && c.isSwitchingWorkspace(); };
    for (int pauses = 0; switching() && pauses < kSwitchPauses; ++pauses) {
        auto paused = pause(*c.clock, kSwitchPause);
        co_await paused;
    }
    if (switching()) {
        postToast(c, ToastStyle::warning, QStringLiteral("Quillmere is still opening a workspace"),
                  QStringLiteral("Try that agent again in a moment."));
        // Left unread so it still counts toward the badge.
        if (c.attention) c.attention->markUnread(event.id);
        co_return Entry::busy;
    }

    WorkspaceSwitchResult result =
        std::unexpected(WorkspaceSwitchFailure{false, QStringLiteral("Workspaces can't be opened yet.")});
    if (c.switchWorkspace) {
        auto switched = c.switchWorkspace(*event.workspaceID);
        result = co_await switched;
    }
    if (!result) {
        if (result.error().workspaceNotFound) {
            postToast(c, ToastStyle::info, QStringLiteral("That workspace was deleted"),
                      event.workspaceName.value_or(QString()));
            co_return Entry::gone;
        }
        postToast(c, ToastStyle::warning, QStringLiteral("Couldn't open that workspace"), result.error().description);
        co_return Entry::busy;
    }
    for (const QString& message : result->mid(0, kMaximumReopenToasts))
        postToast(c, ToastStyle::warning, QStringLiteral("A saved agent wasn't reopened"), message);
    co_return Entry::entered;
}

// The event's own card when it is still live; else the one live card that looks
// like it. Never a guess between look-alikes.
std::optional<QUuid> resolveTerminal(const AgentAttentionEvent& event, const Collaborators& c) {
    const QList<CanvasNode> nodes = c.canvasNodes ? c.canvasNodes() : QList<CanvasNode>{};
    const auto live = [&c](const QUuid& id) { return c.hasSession && c.hasSession(id); };

    for (const CanvasNode& node : nodes) {
        if (node.id != event.terminalID) continue;
        if (live(event.terminalID)) return event.terminalID;
        break;
    }
    QList<QUuid> candidates;
    for (const CanvasNode& node : nodes) {
        const auto* terminal = std::get_if<TerminalNodeContent>(&node.content);
        if (!terminal || terminal->agent != event.agent || node.title != event.terminalTitle) continue;
        if (live(terminal->sessionID)) candidates.append(terminal->sessionID);
    }
    if (candidates.size() != 1) return std::nullopt;
    if (c.attention) c.attention->rebind(event.id, candidates.first());
    return candidates.first();
}

QCoro::Task<bool> waitForFocus(const QUuid& terminal, const Collaborators& c) {
    const auto engaged = [&] { return c.focusEngaged && c.focusEngaged(terminal); };
    bool answer = engaged();
    for (int pauses = 0; !answer && pauses < kFocusPauses; ++pauses) {
        auto paused = pause(*c.clock, kFocusPause);
        co_await paused;
        answer = engaged();
    }
    co_return answer;
}

QCoro::Task<void> giveKeyboardFocus(const QUuid& terminal, const Collaborators& c) {
    if (!c.hasSession || !c.hasSession(terminal)) co_return;
    // An attached sheet keeps the keyboard.
    if (!c.mainWindowAcceptsKeyboard || !c.mainWindowAcceptsKeyboard()) co_return;
    if (!c.makeTerminalFirstResponder) co_return;
    if (c.makeTerminalFirstResponder(terminal)) co_return;
    auto first = pause(*c.clock, kKeyboardPause);
    co_await first;
    if (c.makeTerminalFirstResponder && c.makeTerminalFirstResponder(terminal)) co_return;
    auto second = pause(*c.clock, kKeyboardPause);
    co_await second;
    if (c.makeTerminalFirstResponder) c.makeTerminalFirstResponder(terminal);
}

}  // namespace

QCoro::Task<Outcome> jump(AgentAttentionEvent event, Collaborators c) {
    if (!c.clock) c.clock = &Clock::system();
    if (c.attention) {
        c.attention->markRead(event.id);
        c.attention->setInboxPresented(false);
    }

    auto ready = waitUntilReady(c);
    if (!co_await ready) {
        qCInfo(lcAttentionJump, "event=jump_unavailable reason=not_ready");
        co_return Outcome::unavailable(Reason::notReady);
    }

    if (c.bringApplicationForward) c.bringApplicationForward();
    if (c.state) c.state->setShowSettings(false);
    if (c.workspaces && c.workspaces->isShowingGallery()) c.workspaces->setShowingGallery(false);

    auto entering = enterWorkspace(event, c);
    const Entry entry = co_await entering;
    if (entry == Entry::gone) {
        if (c.attention) c.attention->dismiss(event.id);
        co_return Outcome::unavailable(Reason::workspaceGone);
    }
    if (entry == Entry::busy) co_return Outcome::unavailable(Reason::workspaceBusy);

    const std::optional<QUuid> terminal = resolveTerminal(event, c);
    if (!terminal) {
        postToast(c, ToastStyle::info, QStringLiteral("That agent isn't on the canvas anymore"),
                  event.terminalTitle + QStringLiteral(" was closed or didn't reopen."));
        if (c.attention) c.attention->dismiss(event.id);
        co_return Outcome::switchedOnly(Reason::sessionGone);
    }

    if (c.bringToFront) c.bringToFront(*terminal);
    if (c.focus) c.focus(*terminal);
    if (c.flashInjection) c.flashInjection(*terminal);

    auto focusing = waitForFocus(*terminal, c);
    const bool engaged = co_await focusing;
    auto keyboard = giveKeyboardFocus(*terminal, c);
    co_await keyboard;
    qCInfo(lcAttentionJump, "event=jump_focused verified=%d", engaged ? 1 : 0);
    co_return engaged ? Outcome::focused() : Outcome::focusedUnverified();
}

namespace {

QCoro::Task<WorkspaceSwitchResult> switchCanvasWorkspace(QPointer<AppServices> self, QUuid workspaceID) {
    if (!self)
        co_return std::unexpected(WorkspaceSwitchFailure{false, QStringLiteral("Workspaces can't be opened yet.")});
    auto switching = self->canvas().switchWorkspace(workspaceID);
    const auto result = co_await switching;
    if (!result) {
        const bool notFound = result.error().kind() == WorkspaceStoreError::Kind::workspaceNotFound;
        co_return std::unexpected(WorkspaceSwitchFailure{notFound, describe(result.error())});
    }
    if (!result->switched)
        co_return std::unexpected(WorkspaceSwitchFailure{
            false, QStringLiteral("Another workspace is still opening. Try again in a moment.")});
    co_return result->warnings;
}

}  // namespace

Collaborators collaborators(AppServices& services) {
    QPointer<AppServices> self(&services);
    Collaborators c;
    c.clock = &services.clock();
    c.attention = &services.agentAttention();
    c.state = &services.state();
    c.workspaces = &services.workspaces();
    c.errors = &services.errors();
    c.hasSession = [self](const QUuid& id) { return self && self->terminals().sessions().contains(id); };
    c.canvasNodes = [self] { return self ? self->canvas().nodes() : QList<CanvasNode>{}; };
    c.isSwitchingWorkspace = [self] { return self && self->canvas().isSwitchingWorkspace(); };
    c.switchWorkspace = [self](QUuid workspaceID) { return switchCanvasWorkspace(self, workspaceID); };
    // The canvas cannot focus cards or report focus yet, and the window is not
    // reachable from here: those steps do nothing and the jump says so.
    return c;
}

QCoro::Task<Outcome> jump(AgentAttentionEvent event, AppServices& services) {
    auto jumping = jump(std::move(event), collaborators(services));
    co_return co_await jumping;
}

}  // namespace qm::AgentAttentionJumpCoordinator
