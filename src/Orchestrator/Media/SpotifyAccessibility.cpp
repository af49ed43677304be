#include "Orchestrator/Media/SpotifyAccessibility.h"

#include <thread>
#include <utility>

#include "Core/Media/SpotifyPlaybackPolicy.h"
#include "Platform/AccessibilityClient.h"
#include "Platform/DesktopEvents.h"
#include "Platform/RunningApplications.h"
#include "Platform/WindowServer.h"

namespace qm {

namespace {

using namespace std::chrono_literals;

constexpr qsizetype kSpotifyChunkUnits = 12;
constexpr int kSpotifyParentClimb = 64;
// Elements below the window root; the reading asks one more to tell a full tree from a cut one.
constexpr int kSpotifyReadDepth = 256;

}  // namespace

SpotifyTiming SpotifyTiming::of(Clock& clock) {
    return {[&clock] { return clock.uptime(); }, [](Nanoseconds delay) { std::this_thread::sleep_for(delay); }};
}

SpotifyAccessibility::SpotifyAccessibility(Services services) : m_services(std::move(services)) {}

SpotifyTree SpotifyAccessibility::read(qint64 pid) const {
    if (!m_services.accessibility) return {};
    // What the flow matches on is what the window shows; the one field it clicks is read whole
    // on its own.
    const AccessibilityTreeLimits limits{
        .maxNodes = int(maximumElements) + 1, .maxDepth = kSpotifyReadDepth, .detail = AccessibilityTreeDetail::shown};
    auto window = m_services.accessibility->focusedWindowTree(pid, limits);
    if (!window || !*window) return {};
    SpotifyTree tree(std::move((*window)->root), false);
    if (tree.size() < limits.maxNodes) return tree;
    return SpotifyTree(tree.element(SpotifyTree::root), true);
}

QString SpotifyAccessibility::string(const AccessibilityElement& element, const QString& attribute) {
    if (attribute == u"AXRole") return element.role;
    if (attribute == u"AXTitle") return element.title;
    // A link's address is its value here: the desktop layer reads no separate link target.
    if (attribute == u"AXValue") return element.value.value_or(QString());
    return {};
}

QString SpotifyAccessibility::label(const AccessibilityElement& element) {
    static const QStringList attributes{QStringLiteral("AXTitle"), QStringLiteral("AXDescription"),
                                        QStringLiteral("AXValue"), QStringLiteral("AXHelp")};
    for (const QString& attribute : attributes) {
        const QString text = string(element, attribute).trimmed();
        if (!text.isEmpty()) return text;
    }
    return {};
}

bool SpotifyAccessibility::loginScreenVisible(const SpotifyTree& tree) {
    if (tree.empty()) return false;
    QStringList texts;
    (void)tree.walk(SpotifyTree::root, maximumElements, {}, [&](SpotifyTree::Node node, qint64) {
        // the answer is read from what was seen, complete or not
        const AccessibilityElement& element = tree.element(node);
        static const QStringList roles{QStringLiteral("AXStaticText"), QStringLiteral("AXButton"),
                                       QStringLiteral("AXLink"), QStringLiteral("AXHeading")};
        if (!roles.contains(element.role)) return;
        if (const QString text = label(element); !text.isEmpty()) texts.append(text);
    });
    return SpotifyPlaybackPolicy::loginScreenDetected(texts);
}

std::optional<qint64> SpotifyAccessibility::frontmostPid() const {
    if (m_services.windows) {
        const auto active = m_services.windows->activeWindow();
        if (!active || !*active || (*active)->ownerPid == 0) return std::nullopt;
        return (*active)->ownerPid;
    }
    if (!m_services.running) return std::nullopt;
    const auto front = m_services.running->frontmostApplication();
    if (!front || !*front) return std::nullopt;
    return (*front)->pid;
}

QList<qint64> SpotifyAccessibility::livePids() const {
    QList<qint64> pids;
    if (!m_services.running) return pids;
    const auto running = m_services.running->runningApplications();
    if (!running) return pids;
    // Newest first: a later process has the higher id far more often than not.
    for (const RunningApplication& application : *running)
        if (m_services.identity.isSpotify(application.id)) pids.append(application.pid);
    std::sort(pids.begin(), pids.end(), std::greater<>());
    return pids;
}

bool SpotifyAccessibility::isLiveFrontmost(qint64 pid) const {
    if (pid <= 0 || !livePids().contains(pid)) return false;
    return frontmostPid() == pid;
}

bool SpotifyAccessibility::frontmostSettled(qint64 pid, const EffectCancellationTokenPtr& token) const {
    if (isLiveFrontmost(pid)) return true;
    const Nanoseconds deadline = uptime() + 400ms;
    while (uptime() < deadline) {
        if (cancelled(token)) return false;
        sleep(30ms);
        if (isLiveFrontmost(pid)) return true;
    }
    return false;
}

bool SpotifyAccessibility::waitForFrontmost(qint64 pid, Nanoseconds timeout,
                                            const EffectCancellationTokenPtr& token) const {
    const Nanoseconds deadline = uptime() + timeout;
    while (true) {
        if (uptime() >= deadline || cancelled(token)) return frontmostPid() == pid;
        if (frontmostPid() == pid) return true;
        if (!livePids().contains(pid)) return false;
        if (m_services.accessibility) (void)m_services.accessibility->raiseWindow(pid);  // read back next turn
        sleep(50ms);
    }
}

bool SpotifyAccessibility::waitForStopped(Nanoseconds timeout, const EffectCancellationTokenPtr& token) const {
    const Nanoseconds deadline = uptime() + timeout;
    while (uptime() < deadline && !cancelled(token)) {
        if (livePids().isEmpty()) return true;
        sleep(100ms);
    }
    return livePids().isEmpty();
}

bool SpotifyAccessibility::performIfActive(const EffectCancellationTokenPtr& token,
                                           const std::function<void()>& effect) {
    if (!token) {
        effect();
        return true;
    }
    return token->performIfActive(effect);
}

bool SpotifyAccessibility::postKey(qint64 pid, quint32 keyCode, quint32 modifiers,
                                   const EffectCancellationTokenPtr& token) const {
    if (!m_services.events) return false;
    bool posted = false;
    const bool ran = performIfActive(token, [&] {
        if (!isLiveFrontmost(pid)) return;
        posted = m_services.events->postKey(keyCode, modifiers).has_value();
    });
    return ran && posted;
}

QStringList SpotifyAccessibility::chunks(const QString& text) {
    QStringList pieces;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype length = std::min(kSpotifyChunkUnits, text.size() - at);
        // A pair cut in two would reach Spotify as two broken characters.
        if (at + length < text.size() && text.at(at + length - 1).isHighSurrogate() &&
            text.at(at + length).isLowSurrogate() && length > 1)
            --length;
        pieces.append(text.mid(at, length));
        at += length;
    }
    return pieces;
}

bool SpotifyAccessibility::postUnicode(const QString& text, qint64 pid, const EffectCancellationTokenPtr& token) const {
    if (!m_services.events) return false;
    for (const QString& chunk : chunks(text)) {
        bool posted = false;
        const bool ran = performIfActive(token, [&] {
            if (!isLiveFrontmost(pid)) return;
            const auto sent = m_services.events->postText(chunk, pid);
            posted = sent && *sent == chunk.size();
        });
        if (!ran || !posted) return false;
    }
    return true;
}

bool SpotifyAccessibility::focusedElementIs(AccessibilityElementId element, qint64 pid) const {
    if (!m_services.accessibility || !isLiveFrontmost(pid)) return false;
    const auto focused = m_services.accessibility->focusedElement();
    if (!focused || !*focused || (*focused)->pid != pid) return false;
    AccessibilityElement at = **focused;
    for (int climb = 0; climb <= kSpotifyParentClimb; ++climb) {
        if (at.id == element) return true;
        if (at.parent == 0 || climb == kSpotifyParentClimb) return false;
        const auto parent = m_services.accessibility->element(at.parent);
        if (!parent) return false;
        at = *parent;
    }
    return false;
}

bool SpotifyAccessibility::focusSearchField(const AccessibilityElement& field, qint64 pid,
                                            const EffectCancellationTokenPtr& token) const {
    if (!frontmostSettled(pid, token) || !m_services.accessibility) return false;
    const bool ran = performIfActive(token, [&] {
        if (focusedElementIs(field.id, pid)) return;
        // A window's reading leaves out whether the field presses and where it is.
        const auto whole = m_services.accessibility->element(field.id);
        if (!whole) return;
        // A field that offers no press takes the focus from a click into it.
        if (whole->pressable) (void)m_services.accessibility->press(field.id);  // the focus is read back below
        if (!focusedElementIs(field.id, pid) && whole->frame && m_services.events && isLiveFrontmost(pid))
            (void)m_services.events->postClick(whole->frame->center(), PointerButton::left);  // read back below
    });
    if (!ran) return false;
    const Nanoseconds deadline = uptime() + 1s;
    while (uptime() < deadline) {
        if (cancelled(token)) return false;
        if (focusedElementIs(field.id, pid)) return true;
        sleep(20ms);
    }
    return false;
}

}  // namespace qm
