// The Linux layer in a GNOME session on Wayland: the calculator and the text editor run as
// Wayland clients of a headless GNOME Shell, and are read and driven over the accessibility
// bus alone, with no window list and no synthetic input.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/AtSpiWindowServer.h"
#include "Platform/Linux/CalculatorDesktop.h"
#include "Platform/Linux/GnomeCustomShortcut.h"
#include "Platform/Linux/GnomeWaylandSession.h"
#include "Platform/Linux/PortalDesktopEvents.h"
#include "Platform/Linux/PortalPermissionStore.h"
#include "Platform/Linux/PortalScreenCapture.h"
#include "Platform/Linux/QtImageCodec.h"
#include "Support/TestSupport.h"

namespace qm::waylanddesktoptests {
namespace {

using test::GnomeWaylandSession;
using test::waitUntil;

const AccessibilityElement* findElement(const AccessibilityElement& root,
                                        const std::function<bool(const AccessibilityElement&)>& test) {
    if (test(root)) return &root;
    for (const AccessibilityElement& child : root.children)
        if (const AccessibilityElement* found = findElement(child, test)) return found;
    return nullptr;
}

// The program's path, or a failure of the test naming its package.
QString program(const char* name, const char* package) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (path.isEmpty()) ADD_FAILURE() << "needs " << name << " (scripts/bootstrap installs package " << package << ")";
    return path;
}

// The window tree of `pid` once its window titled `title` is readable on the bus; a GTK
// application's first start on a busy two-core machine takes a minute or more to show.
std::optional<AccessibilityWindowTree> shownTree(AccessibilityClient& client, qint64 pid, const QString& title) {
    std::optional<AccessibilityWindowTree> shown;
    waitUntil(
        [&] {
            const auto tree = client.focusedWindowTree(pid, {});
            if (tree && *tree && (*tree)->windowTitle.endsWith(title)) shown = **tree;
            return shown.has_value();
        },
        std::chrono::minutes(3));
    return shown;
}

#define START_SESSION(session)   \
    GnomeWaylandSession session; \
    if (const QString failed = session.start(); !failed.isEmpty()) GTEST_FAIL() << failed.toStdString()

TEST(WaylandDesktop, PressesTheCalculatorsKeysThroughTheirActions) {
    const QString calculator = program("gnome-calculator", "gnome-calculator");
    ASSERT_FALSE(calculator.isEmpty());
    START_SESSION(session);
    AtSpiAccessibilityClient client(session.session(QStringLiteral("client")));
    const qint64 pid = session.launch(calculator);
    ASSERT_NE(pid, 0);
    const auto tree = shownTree(client, pid, QStringLiteral("Calculator"));
    ASSERT_TRUE(tree) << session.shellLog().toStdString();

    std::vector<AccessibilityElementId> keys;
    for (const char* title : {"1", "2", "+", "7", "="}) {
        const AccessibilityElement* key = findElement(tree->root, [&](const AccessibilityElement& e) {
            return e.role == u"AXButton" && e.title == QString::fromUtf8(title) && e.pressable;
        });
        ASSERT_NE(key, nullptr) << title;
        keys.push_back(key->id);
    }
    const AccessibilityClient::PressRun run = client.pressInOrder(keys);
    EXPECT_EQ(run.pressed, 5);
    EXPECT_FALSE(run.error);
    EXPECT_TRUE(waitUntil([&] { return test::calculatorDisplay(client, pid) == u"19"; }))
        << test::calculatorDisplay(client, pid).value_or(QStringLiteral("(unreadable)")).toStdString();
}

TEST(WaylandDesktop, TypesIntoTheEditorExactly) {
    const QString editor = program("gedit", "gedit");
    ASSERT_FALSE(editor.isEmpty());
    START_SESSION(session);
    AtSpiAccessibilityClient client(session.session(QStringLiteral("client")));
    const qint64 pid = session.launch(editor, {QStringLiteral("--new-window")});
    ASSERT_NE(pid, 0);
    const auto tree = shownTree(client, pid, QStringLiteral("gedit"));
    ASSERT_TRUE(tree) << session.shellLog().toStdString();
    const AccessibilityElement* text = findElement(tree->root, [](const AccessibilityElement& e) {
        return e.editable && e.multiline && !e.hidden && e.value.has_value();
    });
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(client.insertText(text->id, QStringLiteral("hello world")).has_value());
    EXPECT_TRUE(waitUntil([&] {
        const auto read = client.element(text->id);
        return read && read->value == u"hello world";
    }));
}

// GNOME on Wayland lists no application's windows to another: the accessibility bus's list
// stands in, each window with its process and title.
TEST(WaylandDesktop, WindowsAreListedThroughTheAccessibilityBusAndStayTheCompositorsToArrange) {
    const QString calculator = program("gnome-calculator", "gnome-calculator");
    const QString editor = program("gedit", "gedit");
    ASSERT_FALSE(calculator.isEmpty() || editor.isEmpty());
    START_SESSION(session);
    auto client = std::make_shared<AtSpiAccessibilityClient>(session.session(QStringLiteral("client")));
    AtSpiWindowServer windows(client);
    ASSERT_TRUE(session.leaveOverview());
    const qint64 calculatorPid = session.launch(calculator);
    ASSERT_TRUE(shownTree(*client, calculatorPid, QStringLiteral("Calculator")));
    const qint64 editorPid = session.launch(editor, {QStringLiteral("--new-window")});
    ASSERT_TRUE(shownTree(*client, editorPid, QStringLiteral("gedit")));

    const auto windowOf = [&](qint64 pid) -> std::optional<DesktopWindow> {
        const auto listed = windows.windows();
        if (!listed) return std::nullopt;
        for (const DesktopWindow& window : *listed)
            if (window.ownerPid == pid && window.onScreen) return window;
        return std::nullopt;
    };
    const auto shownCalculator = windowOf(calculatorPid);
    ASSERT_TRUE(shownCalculator);
    EXPECT_EQ(shownCalculator->title.toStdString(), "Calculator");
    const auto shownEditor = windowOf(editorPid);
    ASSERT_TRUE(shownEditor);
    EXPECT_TRUE(shownEditor->title.endsWith(u"gedit")) << shownEditor->title.toStdString();
    // The shell's own stage is no application's window.
    const auto listed = windows.windows();
    ASSERT_TRUE(listed);
    EXPECT_FALSE(std::ranges::any_of(
        *listed, [&](const DesktopWindow& window) { return window.ownerPid == session.shellPid(); }));

    // Raising, moving and resizing stay the compositor's, and say so.
    EXPECT_EQ(windows.requestActivation(shownCalculator->id).error(), DesktopError::waylandSession);
    EXPECT_EQ(windows.setFrame(shownCalculator->id, QRect(0, 0, 400, 400)).error(), DesktopError::waylandSession);
    EXPECT_EQ(windows.workArea().error(), DesktopError::waylandSession);
}

// The first request starts the portal, which the session bus gives two minutes to come up: its
// dialog is waited for past that.
constexpr std::chrono::minutes kPortalStarted{3};

// Whether GNOME Shell shows its own question about screenshots, read as a screen reader reads it.
bool shellAsksAboutScreenshots(AccessibilityClient& client, qint64 shell) {
    const auto trees = client.windowTrees(shell, {});
    if (!trees) return false;
    for (const AccessibilityWindowTree& tree : *trees)
        if (findElement(tree.root, [](const AccessibilityElement& e) {
                return e.title == u"Allow Applications to Take Screenshots?" && !e.hidden;
            }))
            return true;
    return false;
}

// Where GNOME Shell writes the portal's pictures in the session's home, which is not this
// process's own.
QStringList portalFolders(const GnomeWaylandSession& session) {
    return {QDir(session.home()).filePath(QStringLiteral("Pictures")), session.home()};
}

// A capture under way, its answer kept once it comes.
template <typename Result>
struct Pending {
    std::optional<Result> result;
    QCoro::Task<> task;
};

template <typename Result>
void start(Pending<Result>& pending, QCoro::Task<Result> capture) {
    pending.task = [](Pending<Result>& into, QCoro::Task<Result> running) -> QCoro::Task<> {
        into.result = co_await std::move(running);
    }(pending, std::move(capture));
}

TEST(WaylandDesktop, ScreenshotsGoThroughThePortalOnceTheUserAllowsThem) {
    const QString calculator = program("gnome-calculator", "gnome-calculator");
    ASSERT_FALSE(calculator.isEmpty());
    START_SESSION(session);
    AtSpiAccessibilityClient reader(session.session(QStringLiteral("reader")));
    const qint64 pid = session.launch(calculator);
    ASSERT_TRUE(shownTree(reader, pid, QStringLiteral("Calculator")));
    ASSERT_TRUE(session.leaveOverview());
    QTemporaryDir captures;
    PortalScreenCapture capture(
        session.session(QStringLiteral("capture")), [&] { return captures.path(); }, std::make_shared<QtImageCodec>(),
        {}, [&] { return portalFolders(session); });

    // The desktop asks first, in its own dialog, and the capture waits for the answer.
    Pending<std::expected<QString, ScreenCaptureError>> first;
    start(first, capture.captureMainDisplay());
    ASSERT_TRUE(waitUntil([&] { return shellAsksAboutScreenshots(reader, session.shellPid()); }, kPortalStarted));
    EXPECT_FALSE(first.result);
    // A second capture while the question is open is refused, never a second dialog.
    EXPECT_EQ(QCoro::waitFor(capture.captureMainDisplay()).error(), ScreenCaptureError::busy);
    // The user moves from "Deny" to "Allow" and takes it.
    ASSERT_TRUE(session.pressKeys({{GnomeWaylandSession::kTab}, {GnomeWaylandSession::kReturn}}));
    ASSERT_TRUE(waitUntil([&] { return first.result.has_value(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(first.result->has_value()) << describe(first.result->error()).toStdString();
    const QImage shot(**first.result);
    EXPECT_EQ(shot.size(), QSize(1280, 800));
    EXPECT_EQ(QFileInfo(**first.result).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // The picture the portal wrote for the request is not left in the user's folders.
    EXPECT_FALSE(QFileInfo::exists(QDir(session.home()).filePath(QStringLiteral("Screenshot.png"))));

    // The desktop keeps the answer: the next capture needs no question.
    const auto grounding = QCoro::waitFor(capture.captureGroundingFrame(std::nullopt, pid, 640));
    ASSERT_TRUE(grounding.has_value()) << describe(grounding.error()).toStdString();
    EXPECT_EQ(grounding->displayFrame, QRect(0, 0, 1280, 800));
    EXPECT_FALSE(grounding->capturedTargetWindow);
    EXPECT_EQ(QImage::fromData(grounding->jpeg).width(), 640);
}

// One "Deny" in GNOME's dialog is kept in the portal's permission store for every later
// screenshot, which the desktop then refuses without a dialog; the refusal says it comes from
// that kept answer, and only our own answer cleared, the desktop asks again.
TEST(WaylandDesktop, AScreenshotTheUserDeniesStaysRefusedUntilOurKeptAnswerIsCleared) {
    START_SESSION(session);
    AtSpiAccessibilityClient reader(session.session(QStringLiteral("reader")));
    QTemporaryDir captures;
    PortalScreenCapture capture(
        session.session(QStringLiteral("capture")), [&] { return captures.path(); }, std::make_shared<QtImageCodec>(),
        {}, [&] { return portalFolders(session); });
    const PortalPermissionStore store(session.session(QStringLiteral("store")));
    const auto held = [&](const QString& app) {
        return QCoro::waitFor(store.lookup(QStringLiteral("screenshot"), QStringLiteral("screenshot"), app));
    };
    // Another application's answer, which is not ours to clear.
    ASSERT_TRUE(session.runInSession(
        QStandardPaths::findExecutable(QStringLiteral("gdbus")),
        {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
         QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("--object-path"),
         QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"), QStringLiteral("--method"),
         QStringLiteral("org.freedesktop.impl.portal.PermissionStore.SetPermission"), QStringLiteral("screenshot"),
         QStringLiteral("true"), QStringLiteral("screenshot"), QStringLiteral("org.example.Other"),
         QStringLiteral("['no']")}));

    Pending<std::expected<QString, ScreenCaptureError>> asked;
    start(asked, capture.captureMainDisplay());
    ASSERT_TRUE(waitUntil([&] { return shellAsksAboutScreenshots(reader, session.shellPid()); }, kPortalStarted));
    // Return takes the dialog's first button, "Deny".
    ASSERT_TRUE(session.pressKeys({{GnomeWaylandSession::kReturn}}));
    ASSERT_TRUE(waitUntil([&] { return asked.result.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(*asked.result, std::unexpected(ScreenCaptureError::declined));
    EXPECT_EQ(QDir(captures.path()).entryList(QDir::Files), QStringList());
    EXPECT_EQ(held(QString()), QStringList{QStringLiteral("no")});
    // What Settings reads to say the desktop keeps that "Deny".
    EXPECT_TRUE(QCoro::waitFor(capture.refusalKept()));

    // Asked again, the desktop answers from what the user said, without a dialog, and the
    // refusal says so.
    int keptRefusals = 0;
    QObject::connect(&capture, &PortalScreenCapture::refusedEarlier, [&] { ++keptRefusals; });
    EXPECT_EQ(QCoro::waitFor(capture.captureMainDisplay()).error(), ScreenCaptureError::refusedEarlier);
    EXPECT_FALSE(shellAsksAboutScreenshots(reader, session.shellPid()));
    EXPECT_EQ(keptRefusals, 1);

    // The way back: our own answer is cleared, the other application's stays.
    ASSERT_TRUE(QCoro::waitFor(capture.forgetKeptRefusal()).has_value());
    EXPECT_EQ(held(QString()), QStringList());
    EXPECT_EQ(held(QStringLiteral("org.example.Other")), QStringList{QStringLiteral("no")});
    // Another application's "no" is not ours.
    EXPECT_FALSE(QCoro::waitFor(capture.refusalKept()));
    Pending<std::expected<QString, ScreenCaptureError>> again;
    start(again, capture.captureMainDisplay());
    ASSERT_TRUE(waitUntil([&] { return shellAsksAboutScreenshots(reader, session.shellPid()); }, kPortalStarted));
    ASSERT_TRUE(session.pressKeys({{GnomeWaylandSession::kTab}, {GnomeWaylandSession::kReturn}}));
    ASSERT_TRUE(waitUntil([&] { return again.result.has_value(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(again.result->has_value()) << describe(again.result->error()).toStdString();
    EXPECT_EQ(QImage(**again.result).size(), QSize(1280, 800));
}

// GNOME's settings daemon runs a custom shortcut's command on Wayland as in an X11 session;
// the shortcut is GNOME's to list and stops when taken out of that list. The shortcut is
// written by a program of the session, as the application writes it in a user's session.
TEST(WaylandDesktop, AGnomeCustomShortcutRunsItsCommandOnItsKeysAndStopsOnceRemoved) {
    START_SESSION(session);
    ASSERT_NE(session.launch(QStringLiteral("/usr/libexec/gsd-media-keys")), 0);
    ASSERT_TRUE(session.leaveOverview());
    const QString tool = QStringLiteral(QM_TEST_PROGRAMS_DIR "/gnome-shortcut-tool");
    const QString id = QStringLiteral("quillmere-voice");
    const auto shown = [&] {
        QString output;
        EXPECT_TRUE(session.runInSession(tool, {id, QStringLiteral("show")}, &output));
        return output;
    };
    const auto listed = [&] {
        QString output;
        EXPECT_TRUE(
            session.runSettings({QStringLiteral("get"), QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                                 QStringLiteral("custom-keybindings")},
                                &output));
        return output;
    };
    EXPECT_EQ(shown(), QString());

    const QString pressed = QDir(session.home()).filePath(QStringLiteral("pressed"));
    const QString command = QStringLiteral("sh -c 'echo pressed >> %1'").arg(pressed);
    const auto binding = GnomeCustomShortcut::accelerator(49, 0x1000 | 0x800);
    ASSERT_TRUE(binding);
    EXPECT_EQ(*binding, u"<Control><Alt>space");
    ASSERT_TRUE(session.runInSession(
        tool, {id, QStringLiteral("install"), QStringLiteral("Quillmere voice"), command, *binding}));
    EXPECT_EQ(shown(), QStringLiteral("Quillmere voice\n") + command + u'\n' + *binding);
    // As GNOME's Settings reads it: one entry of the list, at its own path.
    EXPECT_EQ(listed(), u"['/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/quillmere-voice/']");

    const auto presses = [&] {
        QFile file(pressed);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    const auto pressShortcut = [&] {
        return session.pressKeys({{0xffe3, 0xffe9, 0x20}});  // Control_L, Alt_L, space
    };
    // The settings daemon takes the keys a moment after it reads the list.
    EXPECT_TRUE(waitUntil(
        [&] {
            if (presses() > 0) return true;
            pressShortcut();
            return waitUntil([&] { return presses() > 0; }, std::chrono::milliseconds(500));
        },
        std::chrono::seconds(60)))
        << session.shellLog().toStdString();

    ASSERT_TRUE(session.runInSession(tool, {id, QStringLiteral("remove")}));
    EXPECT_EQ(shown(), QString());
    EXPECT_EQ(listed(), u"@as []");
    // Once the daemon has let the keys go, a press runs nothing.
    const bool released = waitUntil(
        [&] {
            QFile::remove(pressed);
            pressShortcut();
            return !waitUntil([&] { return presses() > 0; }, std::chrono::milliseconds(1500));
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(released);
}

// The element of the portal's dialog that `matches`, read as a screen reader reads it, once
// it shows within `limit`; none when it did not.
std::optional<AccessibilityElement> remoteDesktopDialogElement(
    AtSpiAccessibilityClient& client, const std::function<bool(const AccessibilityElement&)>& matches,
    std::chrono::milliseconds limit = kPortalStarted) {
    std::optional<AccessibilityElement> found;
    waitUntil(
        [&] {
            const auto listed = client.topLevelWindows();
            if (!listed) return false;
            for (const auto& window : *listed) {
                if (window.title != u"Remote desktop") continue;
                const auto trees = client.windowTrees(window.pid, {});
                if (!trees) continue;
                for (const AccessibilityWindowTree& tree : *trees)
                    if (const AccessibilityElement* element = findElement(tree.root, matches)) found = *element;
            }
            return found.has_value();
        },
        limit);
    return found;
}

// Keys through the portal wait for the user's yes in the portal's own dialog: the first one
// asks and is not sent, a no sends nothing and the next key asks again, a key asked for as the
// user says no is asked about in a dialog of its own, and once the user turns on remote
// interaction and shares, keys and text go out.
TEST(WaylandDesktop, ThePortalsKeysGoOutOnlyOnceTheUserAllowsThemInItsDialog) {
    START_SESSION(session);
    ASSERT_TRUE(session.leaveOverview());
    AtSpiAccessibilityClient client(session.session(QStringLiteral("client")));
    PortalDesktopEvents events(session.session(QStringLiteral("portal")), {});
    constexpr quint32 kTab = 48;
    const auto button = [](const char* title) {
        return [title](const AccessibilityElement& e) {
            return e.role == u"AXButton" && e.title == QString::fromLatin1(title);
        };
    };
    int answers = 0;
    QObject::connect(&events, &PortalDesktopEvents::grantChanged, [&] { ++answers; });

    EXPECT_EQ(events.postKey(kTab, 0), std::unexpected(DesktopError::awaitingUser));
    const std::optional<AccessibilityElement> cancel = remoteDesktopDialogElement(client, button("Cancel"));
    ASSERT_TRUE(cancel) << session.shellLog().toStdString();
    ASSERT_TRUE(client.press(cancel->id));
    ASSERT_TRUE(waitUntil([&] { return answers > 0; }, std::chrono::seconds(30)));
    EXPECT_FALSE(events.granted());

    EXPECT_EQ(events.postKey(kTab, 0), std::unexpected(DesktopError::awaitingUser));
    const std::optional<AccessibilityElement> again = remoteDesktopDialogElement(client, button("Cancel"));
    ASSERT_TRUE(again);
    // A key asked for right as the user says no, before the portal's answer is heard (the
    // press returns once the button ran; this thread hears the answer when it next runs its
    // events): it is told the user is being asked, so a dialog comes for it with no further call.
    const int heard = answers;
    ASSERT_TRUE(client.press(again->id));
    EXPECT_EQ(events.postKey(kTab, 0), std::unexpected(DesktopError::awaitingUser));
    ASSERT_TRUE(waitUntil([&] { return answers > heard; }, std::chrono::seconds(30)));
    EXPECT_FALSE(events.granted());

    // Share stays off until the user turns on remote interaction.
    const std::optional<AccessibilityElement> share = remoteDesktopDialogElement(client, button("Share"));
    ASSERT_TRUE(share) << session.shellLog().toStdString();
    EXPECT_FALSE(share->enabled);
    // Asked again while the dialog shows, it asks nothing more.
    EXPECT_EQ(events.postText(QStringLiteral("hello")), std::unexpected(DesktopError::awaitingUser));
    const std::optional<AccessibilityElement> interaction =
        remoteDesktopDialogElement(client, [](const AccessibilityElement& e) {
            return e.role == u"AXCheckBox" && e.title == u"Allow remote interaction";
        });
    ASSERT_TRUE(interaction);
    ASSERT_TRUE(client.press(interaction->id));
    ASSERT_TRUE(remoteDesktopDialogElement(
        client, [&](const AccessibilityElement& e) { return button("Share")(e) && e.enabled; }));
    ASSERT_TRUE(client.press(share->id));
    ASSERT_TRUE(waitUntil([&] { return events.granted(); }, std::chrono::seconds(30)))
        << session.shellLog().toStdString();

    EXPECT_TRUE(events.postKey(kTab, 0x1000));
    EXPECT_EQ(events.postText(QStringLiteral("hello world")), 11);
    // What XTEST's text refuses stays unsent here too.
    EXPECT_EQ(events.postText(QStringLiteral("a\rb")), std::unexpected(DesktopError::invalidArgument));
    EXPECT_EQ(events.postClick(QPoint(10, 10), PointerButton::left), std::unexpected(DesktopError::notSupported));
}

}  // namespace
}  // namespace qm::waylanddesktoptests
