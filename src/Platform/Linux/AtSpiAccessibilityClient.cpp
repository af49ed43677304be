#include "Platform/Linux/AtSpiAccessibilityClient.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QSet>
#include <QThread>

#include "Foundation/Text/DisplayText.h"
#include "Platform/Linux/AtSpiBus.h"
#include "Platform/Linux/AtSpiElementPolicy.h"
#include "Platform/Linux/AtSpiPressPlan.h"
#include "Platform/Linux/AtSpiTreeReader.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Platform/WindowServer.h"

namespace qm {

namespace {

using Failure = AtSpiBus::Failure;
using ObjectRef = AtSpiBus::ObjectRef;
using Budget = AtSpiBus::Budget;
namespace Policy = AtSpiElementPolicy;

// One element's reading takes up to ten calls, sent in two batches; a walk visits
// thousands of elements.
constexpr std::chrono::milliseconds kElementDeadline{2000};
constexpr std::chrono::milliseconds kWalkDeadline{4000};
// How long a window walked whole answers for its menu bar.
constexpr std::chrono::milliseconds kWalkedWindowKept{1000};
// Past this many children a label child is not what names the element.
constexpr int kLabelChildrenLooked = 8;
// A GTK button's click is awaited this long after its press, just past the toolkit's delay:
// its timer started before the press answered, and the question asked after it is answered
// only after the click has run, however loaded the application.
constexpr std::chrono::milliseconds kButtonClickAwaited = Policy::gtkButtonActivation + std::chrono::milliseconds(5);
// Levels a point is followed down through GetAccessibleAtPoint.
constexpr int kPointDepth = 48;

// For calls about an application as a whole: one that stopped answering is not there.
DesktopError applicationError(Failure failure) {
    switch (failure) {
    case Failure::noBus: return DesktopError::notTrusted;
    case Failure::timeout:
    case Failure::gone: return DesktopError::noSuchApplication;
    case Failure::refused: return DesktopError::notSupported;
    }
    return DesktopError::notSupported;
}

// For calls about one element: an element whose application stopped answering is
// not known to be gone, so that stays the application's error.
DesktopError elementError(Failure failure) {
    switch (failure) {
    case Failure::noBus: return DesktopError::notTrusted;
    case Failure::timeout: return DesktopError::noSuchApplication;
    case Failure::gone: return DesktopError::noSuchElement;
    case Failure::refused: return DesktopError::elementRefused;
    }
    return DesktopError::elementRefused;
}

// For a press or a value set: an application that stopped answering may still have
// done it, so that is no reply, unless the application is gone.
DesktopError actionError(Failure failure, bool applicationGone) {
    if (applicationGone && (failure == Failure::timeout || failure == Failure::gone))
        return DesktopError::noSuchApplication;
    if (failure == Failure::timeout) return DesktopError::noReply;
    return elementError(failure);
}

bool processExists(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

bool isOwnProcess(qint64 pid) { return pid == QCoreApplication::applicationPid(); }

const AccessibilityElement* findById(const AccessibilityElement& root, AccessibilityElementId id) {
    if (root.id == id) return &root;
    for (const AccessibilityElement& child : root.children)
        if (const AccessibilityElement* found = findById(child, id)) return found;
    return nullptr;
}

bool sameLimits(AccessibilityTreeLimits a, AccessibilityTreeLimits b) {
    return a.maxNodes == b.maxNodes && a.maxDepth == b.maxDepth && a.detail == b.detail;
}

bool replyIsTrue(const QVariantList& reply) { return !reply.isEmpty() && reply.first().toBool(); }

// A refusal leaves the reading without that part; the application gone or silent ends it.
bool ends(Failure failure) { return failure != Failure::refused; }

}  // namespace

// Everything the client does on its worker thread: reading elements and walking
// trees over the one bus connection.
class AtSpiAccessibilityClient::Session {
public:
    Session(QDBusConnection session, QString connectionName, std::shared_ptr<WindowServer> windows)
        : m_bus(std::move(session), std::move(connectionName)), m_windows(std::move(windows)) {}

    using Place = AtSpiTreeReader::Place;

    struct Window {
        ObjectRef application;
        ObjectRef window;
        qint64 pid = 0;
    };

    // One element on its own: its label child's text stands in for a toolkit's name.
    std::expected<AccessibilityElement, Failure> readAlone(const ObjectRef& object, Place place, Budget& budget) {
        if (place.parent == 0) {
            const auto parent = m_bus.property(object, AtSpiNames::accessible, QStringLiteral("Parent"), budget);
            if (parent) {
                const ObjectRef parentObject = AtSpiBus::reference(*parent);
                const auto parentRole =
                    parentObject.isNull() ? std::expected<uint, Failure>(0) : m_bus.role(parentObject, budget);
                if (parentRole && *parentRole != Policy::Role::application && !parentObject.isNull()) {
                    place.parent = m_bus.idFor(parentObject);
                    place.parentRole = *parentRole;
                }
            }
        }
        auto reading = m_reader.read(object, place, true, budget);
        if (!reading) return std::unexpected(reading.error());
        if (const auto label = singleLabelText(reading->children, budget))
            reading->element.title = Policy::title(reading->element.title, label);
        return std::move(reading->element);
    }

    // Depth first within the limits; an element that cannot be read is left out.
    std::expected<AccessibilityElement, Failure> walk(const ObjectRef& root, const Place& place,
                                                      AccessibilityTreeLimits limits, Budget& budget) {
        return m_reader.walk(root, place, limits, budget);
    }

    // The first object under `root` (itself included) that the test accepts, with its
    // parent; depth first, at most `maxNodes` objects asked.
    template <typename Test>
    std::optional<std::pair<ObjectRef, ObjectRef>> find(const ObjectRef& root, int maxNodes, Budget& budget,
                                                        Test test) {
        QList<std::pair<ObjectRef, ObjectRef>> pending{{root, ObjectRef{}}};
        QSet<QString> seen;
        for (int asked = 0; !pending.isEmpty() && asked < maxNodes && budget.nextTimeoutMs() > 0; ++asked) {
            const auto [object, parent] = pending.takeLast();
            if (seen.contains(object.service + object.path)) continue;
            seen.insert(object.service + object.path);
            if (test(object)) return std::pair{object, parent};
            const auto children = m_bus.children(object, budget);
            if (!children) continue;
            for (qsizetype i = children->size() - 1; i >= 0; --i) pending.append({children->at(i), object});
        }
        return std::nullopt;
    }

    std::expected<QList<ObjectRef>, Failure> applicationsOf(qint64 pid, Budget& budget) {
        const auto applications = m_bus.children(AtSpiBus::registryRoot(), budget);
        if (!applications) return std::unexpected(applications.error());
        QList<ObjectRef> matching;
        for (const ObjectRef& application : *applications)
            if (m_bus.pidOf(application.service, budget) == pid) matching.append(application);
        return matching;
    }

    // The process's window that says ACTIVE, else its first showing one; none when it
    // shows none (or is not on the bus at all).
    std::expected<std::optional<Window>, Failure> frontWindow(qint64 pid, Budget& budget) {
        const auto applications = applicationsOf(pid, budget);
        if (!applications) return std::unexpected(applications.error());
        if (applications->isEmpty() && !processExists(pid)) return std::unexpected(Failure::gone);
        std::optional<Window> showing;
        for (const ObjectRef& application : *applications) {
            const auto windows = m_bus.children(application, budget);
            if (!windows) return std::unexpected(windows.error());
            for (const ObjectRef& window : *windows) {
                const auto words = m_bus.states(window, budget);
                if (!words) {
                    if (ends(words.error())) return std::unexpected(words.error());
                    continue;
                }
                const Policy::States states(*words);
                if (states.has(Policy::State::active)) return Window{application, window, pid};
                if (!showing && states.has(Policy::State::showing)) showing = Window{application, window, pid};
            }
        }
        return showing;
    }

    // Every application on the bus but this one. Our own accessible objects answer on the
    // main thread, which waits on this worker while it walks: asking them would stall
    // until each call's time-out and tell nothing about the desktop.
    std::expected<QList<ObjectRef>, Failure> otherApplications(Budget& budget) {
        auto applications = m_bus.children(AtSpiBus::registryRoot(), budget);
        if (!applications) return applications;
        applications->removeIf([&](const ObjectRef& application) {
            const auto pid = m_bus.pidOf(application.service, budget);
            return pid && isOwnProcess(*pid);
        });
        return applications;
    }

    // The window that says ACTIVE among every application's, for a desktop without a
    // window list.
    std::expected<std::optional<Window>, Failure> activeWindow(Budget& budget) {
        const auto applications = otherApplications(budget);
        if (!applications) return std::unexpected(applications.error());
        // Each application gets its own short budget: a hung one must not hide the rest.
        for (const ObjectRef& application : *applications) {
            Budget own(std::chrono::milliseconds(AtSpiBus::callTimeoutMs * 2));
            const auto windows = m_bus.children(application, own);
            if (!windows) continue;
            for (const ObjectRef& window : *windows) {
                const auto words = m_bus.states(window, own);
                if (words && Policy::States(*words).has(Policy::State::active)) {
                    const auto pid = m_bus.pidOf(application.service, budget);
                    if (pid) return Window{application, window, *pid};
                }
            }
        }
        return std::nullopt;
    }

    Place placeIn(const Window& window, Budget& budget) {
        Place place{.pid = window.pid, .toolkit = m_bus.toolkit(window.application, budget)};
        if (!place.toolkit.screenCoordinates) {
            const auto title = m_bus.property(window.window, AtSpiNames::accessible, QStringLiteral("Name"), budget);
            place.windowOrigin = originOf(window.pid, title ? std::optional(title->toString()) : std::nullopt);
        }
        return place;
    }

    // The top-left corner of the process's window from the window list: the one with
    // that title, else its only window; none when the list cannot tell.
    std::optional<QPoint> originOf(qint64 pid, const std::optional<QString>& title) {
        const auto window = listedWindow(pid, title);
        if (!window) return std::nullopt;
        return window->frame.topLeft();
    }

    std::optional<DesktopWindow> listedWindow(qint64 pid, const std::optional<QString>& title) {
        if (!m_windows) return std::nullopt;
        const auto windows = m_windows->windows();
        if (!windows) return std::nullopt;
        QList<DesktopWindow> owned;
        for (const DesktopWindow& window : *windows)
            if (window.ownerPid == pid) owned.append(window);
        if (title)
            for (const DesktopWindow& window : owned)
                if (window.title == *title) return window;
        if (owned.size() == 1) return owned.first();
        return std::nullopt;
    }

    // The object's extents on the screen, however its toolkit counts them; none when
    // that cannot be known.
    std::expected<std::optional<QRect>, Failure> frameOf(const ObjectRef& object, const Place& place, Budget& budget) {
        if (!place.toolkit.screenCoordinates && !place.windowOrigin) return std::nullopt;
        const uint coordinates =
            place.toolkit.screenCoordinates ? AtSpiNames::screenCoordinates : AtSpiNames::windowCoordinates;
        const auto extents =
            m_bus.call(object, AtSpiNames::component, QStringLiteral("GetExtents"), {coordinates}, budget);
        if (!extents) return std::unexpected(extents.error());
        auto frame = AtSpiBus::rectangle(*extents);
        if (frame && !place.toolkit.screenCoordinates) frame->translate(*place.windowOrigin);
        return frame;
    }

    // Whether the application behind the bus name has left: the name has no owner or
    // its process is dead. Asked on a budget of its own, as the caller's may be spent.
    bool applicationGone(const QString& service) {
        Budget own(std::chrono::milliseconds(AtSpiBus::callTimeoutMs));
        if (const auto pid = m_bus.knownPidOf(service); pid && !processExists(*pid)) return true;
        const ObjectRef daemon{QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")};
        const auto owned =
            m_bus.call(daemon, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"), {service}, own);
        return owned && !replyIsTrue(*owned);
    }

    AtSpiBus& bus() { return m_bus; }

    std::vector<AtSpiPressPlan> planPresses(const std::vector<AccessibilityElementId>& ids) {
        if (!m_bus.connect()) {
            std::vector<AtSpiPressPlan> plans(ids.size());
            for (AtSpiPressPlan& plan : plans) plan.action = std::unexpected(DesktopError::notTrusted);
            return plans;
        }
        Budget budget(kElementDeadline);
        return AtSpiPressPlan::of(m_bus, ids, budget, [this](Failure failure, const QString& service) {
            return actionError(failure, applicationGone(service));
        });
    }

    // The element's press action, sent as planned; whether the toolkit clicks it a while
    // later (a GTK button clicks a quarter second after it is pressed this way).
    std::expected<bool, DesktopError> pressAction(const AtSpiPressPlan& plan) {
        if (!plan.action) return std::unexpected(plan.action.error());
        Budget budget(kElementDeadline);
        const auto done =
            m_bus.call(*plan.object, AtSpiNames::action, QStringLiteral("DoAction"), {*plan.action}, budget);
        if (!done) return std::unexpected(actionError(done.error(), applicationGone(plan.object->service)));
        if (!replyIsTrue(*done)) return std::unexpected(DesktopError::elementRefused);
        return plan.clicksLater;
    }

    // Waits out a delayed click due by `due`, then asks the element's application once more.
    // A click due before the question reached it runs first: a loaded application answers
    // late, never before its click.
    void awaitClick(AccessibilityElementId id, const QDeadlineTimer& due) {
        QThread::msleep(std::max<qint64>(0, due.remainingTime()));
        const auto object = m_bus.objectFor(id);
        if (!object) return;
        Budget budget(kElementDeadline);
        (void)m_bus.role(*object, budget);
    }

    // What the last walk found out beyond its tree.
    const AtSpiTreeReader::WalkNotes& lastWalk() const { return m_reader.lastWalk(); }

    // A window just walked whole, kept for a moment so that its menu bar is taken
    // from it rather than from a second walk.
    struct WalkedWindow {
        qint64 pid = 0;
        ObjectRef window;
        AccessibilityTreeLimits limits;
        QDeadlineTimer fresh;
        std::optional<AccessibilityElement> menuBar;
    };
    std::optional<WalkedWindow> walkedWindow;

private:
    std::optional<QString> singleLabelText(const QList<ObjectRef>& children, Budget& budget) {
        if (children.isEmpty() || children.size() > kLabelChildrenLooked) return std::nullopt;
        std::optional<ObjectRef> label;
        for (const ObjectRef& child : children) {
            const auto role = m_bus.role(child, budget);
            if (!role || *role != Policy::Role::label) continue;
            if (label) return std::nullopt;
            label = child;
        }
        if (!label) return std::nullopt;
        const auto name = m_bus.property(*label, AtSpiNames::accessible, QStringLiteral("Name"), budget);
        if (!name) return std::nullopt;
        return name->toString();
    }

    AtSpiBus m_bus;
    std::shared_ptr<WindowServer> m_windows;
    AtSpiTreeReader m_reader{m_bus};
};

template <typename Job>
auto AtSpiAccessibilityClient::onWorker(Job job) {
    using Result = std::invoke_result_t<Job, Session&>;
    if (QThread::currentThread() == m_thread.get()) return job(*m_session);
    std::optional<Result> result;
    QMetaObject::invokeMethod(
        m_context, [&] { result.emplace(job(*m_session)); }, Qt::BlockingQueuedConnection);
    return std::move(*result);
}

AtSpiAccessibilityClient::AtSpiAccessibilityClient(QDBusConnection bus, std::shared_ptr<WindowServer> windows)
    : m_bus(std::move(bus)),
      m_windows(std::move(windows)),
      m_thread(std::make_unique<QThread>()),
      m_context(new QObject),
      m_session(std::make_unique<Session>(m_bus, QStringLiteral("qm-accessibility-%1").arg(quintptr(this), 0, 16),
                                          m_windows)) {
    m_thread->setObjectName(QStringLiteral("accessibility"));
    m_context->moveToThread(m_thread.get());
    m_thread->start();
}

AtSpiAccessibilityClient::~AtSpiAccessibilityClient() {
    m_thread->quit();
    m_thread->wait();
    delete m_context;
}

bool AtSpiAccessibilityClient::enableAccessibility(QDBusConnection session) {
    if (!session.isConnected()) return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    call.setArguments(
        {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true))});
    return session.call(call, QDBus::Block, 1000).type() == QDBusMessage::ReplyMessage;
}

std::expected<void, DesktopError> AtSpiAccessibilityClient::enableManualAccessibility(qint64) {
    if (!m_bus.isConnected()) return std::unexpected(DesktopError::notTrusted);
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    call.setArguments(
        {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true))});
    if (m_bus.call(call, QDBus::Block, 250).type() != QDBusMessage::ReplyMessage)
        return std::unexpected(DesktopError::noReply);
    return {};
}

bool AtSpiAccessibilityClient::isTrusted() {
    if (!m_bus.isConnected()) return false;
    // The bus launcher answers with the accessibility bus's address; an empty one
    // means nothing is listening there.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 1000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           !reply.arguments().first().toString().isEmpty();
}

std::expected<std::optional<AccessibilityWindowTree>, DesktopError> AtSpiAccessibilityClient::focusedWindowTree(
    qint64 pid, AccessibilityTreeLimits limits) {
    if (isOwnProcess(pid)) return std::unexpected(DesktopError::noSuchApplication);
    return onWorker([&](Session& session) -> std::expected<std::optional<AccessibilityWindowTree>, DesktopError> {
        Budget budget(kWalkDeadline);
        const auto window = session.frontWindow(pid, budget);
        if (!window) return std::unexpected(applicationError(window.error()));
        if (!*window) return std::nullopt;
        session.walkedWindow.reset();
        auto root = session.walk((*window)->window, session.placeIn(**window, budget), limits, budget);
        if (!root) return std::unexpected(applicationError(root.error()));
        if (const auto& notes = session.lastWalk(); notes.whole) {
            Session::WalkedWindow walked{
                .pid = pid, .window = (*window)->window, .limits = limits, .fresh = QDeadlineTimer(kWalkedWindowKept)};
            if (const AccessibilityElement* bar = findById(*root, notes.firstMenuBar)) walked.menuBar = *bar;
            session.walkedWindow = std::move(walked);
        }
        AccessibilityWindowTree tree;
        tree.pid = pid;
        const auto name =
            session.bus().property((*window)->application, AtSpiNames::accessible, QStringLiteral("Name"), budget);
        if (name) tree.applicationName = name->toString();
        tree.windowTitle = root->title;
        tree.frame = root->frame;
        tree.root = std::move(*root);
        return tree;
    });
}

std::expected<std::optional<AccessibilityElement>, DesktopError> AtSpiAccessibilityClient::menuBar(
    qint64 pid, AccessibilityTreeLimits limits) {
    if (isOwnProcess(pid)) return std::unexpected(DesktopError::noSuchApplication);
    return onWorker([&](Session& session) -> std::expected<std::optional<AccessibilityElement>, DesktopError> {
        Budget budget(kWalkDeadline);
        const auto window = session.frontWindow(pid, budget);
        if (!window) return std::unexpected(applicationError(window.error()));
        if (!*window) return std::nullopt;
        if (const auto& walked = session.walkedWindow;
            walked && walked->pid == pid && walked->window == (*window)->window && sameLimits(walked->limits, limits) &&
            !walked->fresh.hasExpired())
            return walked->menuBar;
        const auto found = session.find((*window)->window, limits.maxNodes, budget, [&](const ObjectRef& object) {
            const auto role = session.bus().role(object, budget);
            return role && *role == Policy::Role::menuBar;
        });
        if (!found) return std::nullopt;
        Session::Place place = session.placeIn(**window, budget);
        if (!found->second.isNull()) place.parent = session.bus().idFor(found->second);
        auto bar = session.walk(found->first, place, limits, budget);
        if (!bar) return std::unexpected(applicationError(bar.error()));
        return std::move(*bar);
    });
}

std::expected<std::optional<AccessibilityElement>, DesktopError> AtSpiAccessibilityClient::focusedElement() {
    std::optional<qint64> activePid;
    if (m_windows) {
        const auto active = m_windows->activeWindow();
        if (active && *active && (*active)->ownerPid > 0) activePid = (*active)->ownerPid;
    }
    return onWorker([&](Session& session) -> std::expected<std::optional<AccessibilityElement>, DesktopError> {
        Budget budget(kWalkDeadline);
        const auto window = activePid ? session.frontWindow(*activePid, budget) : session.activeWindow(budget);
        if (!window) return std::unexpected(applicationError(window.error()));
        if (!*window) return std::nullopt;
        const AccessibilityTreeLimits limits;
        const auto found = session.find((*window)->window, limits.maxNodes, budget, [&](const ObjectRef& object) {
            const auto words = session.bus().states(object, budget);
            return words && Policy::States(*words).has(Policy::State::focused);
        });
        if (!found) return std::nullopt;
        Session::Place place = session.placeIn(**window, budget);
        auto element = session.readAlone(found->first, place, budget);
        if (!element) return std::unexpected(elementError(element.error()));
        return std::move(*element);
    });
}

std::expected<AccessibilityElement, DesktopError> AtSpiAccessibilityClient::element(AccessibilityElementId id) {
    return onWorker([&](Session& session) -> std::expected<AccessibilityElement, DesktopError> {
        if (!session.bus().connect()) return std::unexpected(DesktopError::notTrusted);
        const auto object = session.bus().objectFor(id);
        if (!object) return std::unexpected(DesktopError::noSuchElement);
        Budget budget(kElementDeadline);
        Session::Place place;
        if (const auto pid = session.bus().pidOf(object->service, budget)) place.pid = *pid;
        const ObjectRef application{object->service, AtSpiBus::registryRoot().path};
        place.toolkit = session.bus().toolkit(application, budget);
        if (!place.toolkit.screenCoordinates) place.windowOrigin = session.originOf(place.pid, std::nullopt);
        auto reading = session.readAlone(*object, place, budget);
        if (!reading) return std::unexpected(elementError(reading.error()));
        return std::move(*reading);
    });
}

std::expected<std::optional<AccessibilityElement>, DesktopError> AtSpiAccessibilityClient::elementAt(QPoint point,
                                                                                                     qint64 pid) {
    return onWorker([&](Session& session) -> std::expected<std::optional<AccessibilityElement>, DesktopError> {
        Budget budget(kElementDeadline);
        AtSpiBus& bus = session.bus();
        const auto applications = session.applicationsOf(pid, budget);
        if (!applications) return std::unexpected(applicationError(applications.error()));
        for (const ObjectRef& application : *applications) {
            const auto windows = bus.children(application, budget);
            if (!windows) return std::unexpected(applicationError(windows.error()));
            for (const ObjectRef& window : *windows) {
                const auto words = bus.states(window, budget);
                if (!words || !Policy::States(*words).has(Policy::State::showing)) continue;
                const Session::Place place = session.placeIn({application, window, pid}, budget);
                const auto frame = session.frameOf(window, place, budget);
                if (!frame || !*frame || !(*frame)->contains(point)) continue;
                // The toolkit is asked in the coordinates its extents came in.
                const QPoint asked = place.windowOrigin ? point - *place.windowOrigin : point;
                const uint coordinates =
                    place.windowOrigin ? AtSpiNames::windowCoordinates : AtSpiNames::screenCoordinates;
                ObjectRef deepest = window;
                for (int depth = 0; depth < kPointDepth; ++depth) {
                    const auto below = bus.call(deepest, AtSpiNames::component, QStringLiteral("GetAccessibleAtPoint"),
                                                {asked.x(), asked.y(), coordinates}, budget);
                    if (!below || below->isEmpty()) break;
                    const ObjectRef next = AtSpiBus::reference(below->first());
                    if (next.isNull() || next == deepest) break;
                    deepest = next;
                }
                auto element = session.readAlone(deepest, place, budget);
                if (!element) return std::unexpected(elementError(element.error()));
                return std::move(*element);
            }
        }
        return std::nullopt;
    });
}

std::expected<void, DesktopError> AtSpiAccessibilityClient::press(AccessibilityElementId id) {
    return onWorker([&](Session& session) -> std::expected<void, DesktopError> {
        session.walkedWindow.reset();  // the window may change with it
        const auto pressed = session.pressAction(session.planPresses({id}).front());
        if (!pressed) return std::unexpected(pressed.error());
        // The press answers once a delayed click has run, so that what it changed can be read.
        if (*pressed) session.awaitClick(id, QDeadlineTimer(kButtonClickAwaited));
        return {};
    });
}

AccessibilityClient::PressRun AtSpiAccessibilityClient::pressInOrder(
    const std::vector<AccessibilityElementId>& elements) {
    return onWorker([&](Session& session) -> PressRun {
        session.walkedWindow.reset();
        PressRun run;
        // The delayed clicks under way, each with when it has surely run. They run in the
        // order they were pressed; a button pressed again while its click is pending would
        // be ignored, so that press waits for the click first.
        std::vector<std::pair<AccessibilityElementId, QDeadlineTimer>> pending;
        const auto awaitClick = [&](AccessibilityElementId id, const QDeadlineTimer& clicked) {
            session.awaitClick(id, clicked);
            std::erase_if(pending, [](const auto& each) { return each.second.hasExpired(); });
        };
        const std::vector<AtSpiPressPlan> plans = session.planPresses(elements);
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const AccessibilityElementId id = elements[i];
            const auto same = std::ranges::find(pending, id, &std::pair<AccessibilityElementId, QDeadlineTimer>::first);
            if (same != pending.end()) awaitClick(id, same->second);
            const auto pressed = session.pressAction(plans[i]);
            if (!pressed) {
                run.error = pressed.error();
                break;
            }
            ++run.pressed;
            if (*pressed) pending.emplace_back(id, QDeadlineTimer(kButtonClickAwaited));
        }
        // Whatever was pressed has taken effect before the run answers, a failed run too.
        if (!pending.empty()) awaitClick(pending.back().first, pending.back().second);
        return run;
    });
}

std::expected<void, DesktopError> AtSpiAccessibilityClient::setValue(AccessibilityElementId id, const QString& value) {
    return onWorker([&](Session& session) -> std::expected<void, DesktopError> {
        session.walkedWindow.reset();  // the window may change with it
        if (!session.bus().connect()) return std::unexpected(DesktopError::notTrusted);
        const auto object = session.bus().objectFor(id);
        if (!object) return std::unexpected(DesktopError::noSuchElement);
        Budget budget(kElementDeadline);
        const auto failed = [&](Failure failure) {
            return std::unexpected(actionError(failure, session.applicationGone(object->service)));
        };
        const auto role = session.bus().role(*object, budget);
        if (!role) return failed(role.error());
        if (Policy::isSecure(*role)) return std::unexpected(DesktopError::elementRefused);
        const auto done =
            session.bus().call(*object, AtSpiNames::editableText, QStringLiteral("SetTextContents"), {value}, budget);
        if (!done) return failed(done.error());
        if (!replyIsTrue(*done)) return std::unexpected(DesktopError::elementRefused);
        return {};
    });
}

std::expected<void, DesktopError> AtSpiAccessibilityClient::raiseWindow(qint64 pid) {
    if (isOwnProcess(pid)) return std::unexpected(DesktopError::noSuchApplication);
    return onWorker([&](Session& session) -> std::expected<void, DesktopError> {
        session.walkedWindow.reset();  // the window may change with it
        Budget budget(kElementDeadline);
        auto window = session.frontWindow(pid, budget);
        if (!window) return std::unexpected(applicationError(window.error()));
        if (!*window) {
            // No window shows: the first one it has is the one to bring up.
            const auto applications = session.applicationsOf(pid, budget);
            if (!applications) return std::unexpected(applicationError(applications.error()));
            for (const ObjectRef& application : *applications) {
                const auto windows = session.bus().children(application, budget);
                if (windows && !windows->isEmpty()) {
                    window = Session::Window{application, windows->first(), pid};
                    break;
                }
            }
        }
        if (!*window) return std::unexpected(DesktopError::noSuchWindow);
        // The window manager raises and focuses; a toolkit asked to grab the focus for a
        // window often refuses (Qt does).
        if (auto* x11 = dynamic_cast<X11WindowServer*>(m_windows.get())) {
            const auto title =
                session.bus().property((*window)->window, AtSpiNames::accessible, QStringLiteral("Name"), budget);
            if (const auto listed = session.listedWindow(pid, title ? std::optional(title->toString()) : std::nullopt))
                return x11->requestActivation(listed->id);
        }
        const auto done =
            session.bus().call((*window)->window, AtSpiNames::component, QStringLiteral("GrabFocus"), {}, budget);
        if (!done) return std::unexpected(applicationError(done.error()));
        if (!replyIsTrue(*done)) return std::unexpected(DesktopError::elementRefused);
        return {};
    });
}

std::expected<std::optional<QString>, DesktopError> AtSpiAccessibilityClient::selectedText(AccessibilityElementId id) {
    return onWorker([&](Session& session) -> std::expected<std::optional<QString>, DesktopError> {
        if (!session.bus().connect()) return std::unexpected(DesktopError::notTrusted);
        const auto object = session.bus().objectFor(id);
        if (!object) return std::unexpected(DesktopError::noSuchElement);
        Budget budget(kElementDeadline);
        const auto role = session.bus().role(*object, budget);
        if (!role) return std::unexpected(elementError(role.error()));
        // A secure element's text is never read.
        if (Policy::isSecure(*role)) return std::unexpected(DesktopError::elementRefused);
        const auto count = session.bus().call(*object, AtSpiNames::text, QStringLiteral("GetNSelections"), {}, budget);
        if (!count) return std::unexpected(elementError(count.error()));
        if (count->isEmpty() || count->first().toInt() <= 0) return std::optional<QString>();
        const auto range = session.bus().call(*object, AtSpiNames::text, QStringLiteral("GetSelection"), {0}, budget);
        if (!range) return std::unexpected(elementError(range.error()));
        if (range->size() < 2) return std::optional<QString>();
        const int start = range->at(0).toInt();
        const int end = range->at(1).toInt();
        if (end <= start) return std::optional<QString>();
        const auto text =
            session.bus().call(*object, AtSpiNames::text, QStringLiteral("GetText"), {start, end}, budget);
        if (!text) return std::unexpected(elementError(text.error()));
        if (text->isEmpty()) return std::optional<QString>();
        return std::optional(text->first().toString());
    });
}

std::expected<std::vector<AccessibilityWindowTree>, DesktopError> AtSpiAccessibilityClient::windowTrees(
    qint64 pid, AccessibilityTreeLimits limits) {
    if (isOwnProcess(pid)) return std::unexpected(DesktopError::noSuchApplication);
    return onWorker([&](Session& session) -> std::expected<std::vector<AccessibilityWindowTree>, DesktopError> {
        Budget budget(kWalkDeadline);
        AtSpiBus& bus = session.bus();
        const auto applications = session.applicationsOf(pid, budget);
        if (!applications) return std::unexpected(applicationError(applications.error()));
        if (applications->isEmpty() && !processExists(pid)) return std::unexpected(DesktopError::noSuchApplication);
        std::vector<AccessibilityWindowTree> trees;
        for (const ObjectRef& application : *applications) {
            const auto windows = bus.children(application, budget);
            if (!windows) return std::unexpected(applicationError(windows.error()));
            const auto name = bus.property(application, AtSpiNames::accessible, QStringLiteral("Name"), budget);
            for (const ObjectRef& window : *windows) {
                const auto words = bus.states(window, budget);
                if (!words) {
                    if (ends(words.error())) return std::unexpected(applicationError(words.error()));
                    continue;
                }
                auto root = session.walk(window, session.placeIn({application, window, pid}, budget), limits, budget);
                if (!root) {
                    if (ends(root.error())) return std::unexpected(applicationError(root.error()));
                    continue;
                }
                AccessibilityWindowTree tree;
                tree.pid = pid;
                if (name) tree.applicationName = name->toString();
                tree.windowTitle = root->title;
                tree.frame = root->frame;
                tree.root = std::move(*root);
                tree.minimized = Policy::States(*words).has(Policy::State::iconified);
                trees.push_back(std::move(tree));
            }
        }
        return trees;
    });
}

std::expected<std::optional<AccessibilityTextRange>, DesktopError> AtSpiAccessibilityClient::selectedRange(
    AccessibilityElementId id) {
    return onWorker([&](Session& session) -> std::expected<std::optional<AccessibilityTextRange>, DesktopError> {
        AtSpiBus& bus = session.bus();
        if (!bus.connect()) return std::unexpected(DesktopError::notTrusted);
        const auto object = bus.objectFor(id);
        if (!object) return std::unexpected(DesktopError::noSuchElement);
        Budget budget(kElementDeadline);
        const auto role = bus.role(*object, budget);
        if (!role) return std::unexpected(elementError(role.error()));
        // A secure element's text is never read, not even its selection.
        if (Policy::isSecure(*role)) return std::unexpected(DesktopError::elementRefused);
        const auto text = bus.call(*object, AtSpiNames::text, QStringLiteral("GetText"), {0, -1}, budget);
        if (!text) return std::unexpected(elementError(text.error()));
        const QString value = text->isEmpty() ? QString() : text->first().toString();
        const auto count = bus.call(*object, AtSpiNames::text, QStringLiteral("GetNSelections"), {}, budget);
        if (!count) return std::unexpected(elementError(count.error()));
        int start = 0;
        int end = 0;
        if (!count->isEmpty() && count->first().toInt() > 0) {
            const auto range = bus.call(*object, AtSpiNames::text, QStringLiteral("GetSelection"), {0}, budget);
            if (!range) return std::unexpected(elementError(range.error()));
            if (range->size() < 2) return std::optional<AccessibilityTextRange>();
            start = range->at(0).toInt();
            end = range->at(1).toInt();
        } else {
            const auto caret = bus.property(*object, AtSpiNames::text, QStringLiteral("CaretOffset"), budget);
            if (!caret) return std::unexpected(elementError(caret.error()));
            start = end = caret->toInt();
        }
        if (start < 0 || end < 0) return std::optional<AccessibilityTextRange>();
        if (end < start) std::swap(start, end);
        const ObjectRef application{object->service, AtSpiBus::registryRoot().path};
        const bool utf16 = bus.toolkit(application, budget).utf16Offsets;
        const auto units = [&](int offset) -> qint64 {
            return utf16 ? std::min<qint64>(offset, value.size()) : Policy::utf16Offset(value, offset);
        };
        const qint64 location = units(start);
        return std::optional(AccessibilityTextRange{location, units(end) - location});
    });
}

std::expected<void, DesktopError> AtSpiAccessibilityClient::insertText(AccessibilityElementId id, const QString& text) {
    return onWorker([&](Session& session) -> std::expected<void, DesktopError> {
        session.walkedWindow.reset();  // the window may change with it
        AtSpiBus& bus = session.bus();
        if (!bus.connect()) return std::unexpected(DesktopError::notTrusted);
        const auto object = bus.objectFor(id);
        if (!object) return std::unexpected(DesktopError::noSuchElement);
        Budget budget(kElementDeadline);
        const auto failed = [&](Failure failure) {
            return std::unexpected(actionError(failure, session.applicationGone(object->service)));
        };
        const auto role = bus.role(*object, budget);
        if (!role) return failed(role.error());
        if (Policy::isSecure(*role)) return std::unexpected(DesktopError::elementRefused);
        const auto caret = bus.property(*object, AtSpiNames::text, QStringLiteral("CaretOffset"), budget);
        if (!caret) return failed(caret.error());
        int position = caret->toInt();
        if (position < 0) {
            const auto count = bus.property(*object, AtSpiNames::text, QStringLiteral("CharacterCount"), budget);
            position = count ? count->toInt() : 0;
        }
        const int characters = int(text.toUcs4().size());
        const auto done = bus.call(*object, AtSpiNames::editableText, QStringLiteral("InsertText"),
                                   {position, text, characters}, budget);
        if (!done) return failed(done.error());
        if (!replyIsTrue(*done)) return std::unexpected(DesktopError::elementRefused);
        return {};
    });
}

std::expected<std::vector<AtSpiAccessibilityClient::TopLevelWindow>, DesktopError>
AtSpiAccessibilityClient::topLevelWindows() {
    return onWorker([&](Session& session) -> std::expected<std::vector<TopLevelWindow>, DesktopError> {
        AtSpiBus& bus = session.bus();
        if (!bus.connect()) return std::unexpected(DesktopError::notTrusted);
        Budget budget(kWalkDeadline);
        const auto applications = session.otherApplications(budget);
        if (!applications) return std::unexpected(applicationError(applications.error()));
        std::vector<TopLevelWindow> result;
        // Each application, and each of its windows, has a short budget of its own: a hung
        // application costs one time-out and is left out, while a busy machine's slow
        // answers still fit.
        const auto shortBudget = [] { return Budget(std::chrono::milliseconds(AtSpiBus::callTimeoutMs * 2)); };
        for (const ObjectRef& application : *applications) {
            Budget own = shortBudget();
            const auto pid = bus.pidOf(application.service, own);
            const auto windows = bus.children(application, own);
            if (!pid || !windows) continue;
            const auto name = bus.property(application, AtSpiNames::accessible, QStringLiteral("Name"), own);
            std::optional<AtSpiBus::Toolkit> toolkit;
            for (const ObjectRef& window : *windows) {
                Budget read = shortBudget();
                const auto role = bus.role(window, read);
                const auto words = bus.states(window, read);
                if (read.stalled()) break;
                if (!role || !words || !Policy::isWindow(*role)) continue;
                const Policy::States states(*words);
                TopLevelWindow listed;
                listed.id = bus.idFor(window);
                listed.pid = *pid;
                listed.applicationName =
                    name ? DisplayText::withoutControlOrBidiCharacters(name->toString()) : QString();
                const auto title = bus.property(window, AtSpiNames::accessible, QStringLiteral("Name"), read);
                listed.title = title ? DisplayText::withoutControlOrBidiCharacters(title->toString()) : QString();
                listed.active = states.has(Policy::State::active);
                listed.showing = states.has(Policy::State::showing);
                if (!toolkit) toolkit = bus.toolkit(application, read);
                const uint coordinates =
                    toolkit->screenCoordinates ? AtSpiNames::screenCoordinates : AtSpiNames::windowCoordinates;
                if (const auto extents =
                        bus.call(window, AtSpiNames::component, QStringLiteral("GetExtents"), {coordinates}, read))
                    listed.frame = AtSpiBus::rectangle(*extents);
                result.push_back(std::move(listed));
            }
        }
        return result;
    });
}

std::optional<qint64> AtSpiAccessibilityClient::compositorPid() const {
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    ask << QStringLiteral("org.gnome.Shell");
    const QDBusMessage reply = m_bus.call(ask, QDBus::Block, AtSpiBus::callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return qint64(reply.arguments().first().toUInt());
}

std::expected<void, DesktopError> AtSpiAccessibilityClient::focusTopLevel(AccessibilityElementId id) {
    return onWorker([&](Session& session) -> std::expected<void, DesktopError> {
        if (!session.bus().connect()) return std::unexpected(DesktopError::notTrusted);
        const auto window = session.bus().objectFor(id);
        if (!window) return std::unexpected(DesktopError::noSuchWindow);
        session.walkedWindow.reset();  // the window may change with it
        Budget budget(kElementDeadline);
        const auto done = session.bus().call(*window, AtSpiNames::component, QStringLiteral("GrabFocus"), {}, budget);
        if (!done) return std::unexpected(applicationError(done.error()));
        if (!replyIsTrue(*done)) return std::unexpected(DesktopError::elementRefused);
        return {};
    });
}

}  // namespace qm
