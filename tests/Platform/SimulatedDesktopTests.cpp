#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "Platform/AccessibilityClient.h"
#include "Platform/ApplicationCatalog.h"
#include "Platform/DesktopEvents.h"
#include "Platform/ImageCodec.h"
#include "Platform/RunningApplications.h"
#include "Platform/ScreenCapture.h"
#include "Platform/ScreenInfo.h"
#include "Platform/WindowServer.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::simulateddesktoptests {
namespace {

SimulatedApplication notesApplication() {
    SimulatedElement window{.role = "AXWindow", .title = "Draft", .frame = QRect(100, 100, 600, 400)};
    window.children.push_back({.role = "AXTextField",
                               .title = "Message",
                               .identifier = "message",
                               .value = QString(),
                               .valueSettable = true,
                               .frame = QRect(120, 140, 400, 30)});
    window.children.push_back(
        {.role = "AXButton", .title = "Send", .identifier = "send", .frame = QRect(120, 200, 80, 30)});
    window.children.push_back({.role = "AXButton",
                               .title = "Cancel",
                               .identifier = "cancel",
                               .enabled = false,
                               .frame = QRect(220, 200, 80, 30)});
    return {.id = "org.example.Notes",
            .name = "Notes",
            .executable = "/usr/bin/notes",
            .categories = {"Office"},
            .running = true,
            .windows = {{.title = "Draft", .frame = QRect(100, 100, 600, 400), .content = window}}};
}

class SimulatedDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_captures.isValid());
        m_desktop = std::make_shared<SimulatedDesktop>(m_captures.path());
        m_services = SimulatedDesktop::services(m_desktop);
        m_desktop->install(notesApplication());
        m_desktop->install({.id = "org.example.Editor",
                            .name = "Editor",
                            .executable = "/usr/bin/editor",
                            .windows = {{.title = "Untitled",
                                         .frame = QRect(0, 0, 300, 200),
                                         .content = {.role = "AXWindow", .title = "Untitled"}}}});
    }

    QTemporaryDir m_captures;
    std::shared_ptr<SimulatedDesktop> m_desktop;
    DesktopServices m_services;
};

TEST_F(SimulatedDesktopTest, OneAppLooksTheSameThroughEveryInterface) {
    const qint64 pid = m_desktop->pidOf("org.example.Notes");
    ASSERT_GT(pid, 0);

    const auto installed = m_services.applications->installedApplications();
    ASSERT_TRUE(installed.has_value());
    ASSERT_EQ(installed->size(), 2);
    EXPECT_EQ(installed->first(), (InstalledApplication{"org.example.Notes", "Notes", "/usr/bin/notes", {"Office"}}));

    const auto running = m_services.running->runningApplications();
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(*running, (QList<RunningApplication>{{pid, "org.example.Notes", "Notes", "/usr/bin/notes", true}}));

    const auto windows = m_services.windows->windows();
    ASSERT_TRUE(windows.has_value());
    ASSERT_EQ(windows->size(), 1);
    const DesktopWindow& window = windows->first();
    EXPECT_EQ(window.ownerPid, pid);
    EXPECT_EQ(window.ownerName, "Notes");
    EXPECT_EQ(window.title, "Draft");
    EXPECT_EQ(window.frame, QRect(100, 100, 600, 400));
    EXPECT_TRUE(window.onScreen);
    EXPECT_EQ(m_services.windows->activeWindow().value(), window);

    const auto read = m_services.accessibility->focusedWindowTree(pid, {});
    ASSERT_TRUE(read.has_value() && read->has_value());
    const AccessibilityWindowTree& tree = **read;
    EXPECT_EQ(tree.pid, pid);
    EXPECT_EQ(tree.applicationName, "Notes");
    EXPECT_EQ(tree.windowTitle, "Draft");
    EXPECT_EQ(tree.frame, window.frame);
    ASSERT_EQ(tree.root.children.size(), 3u);
    QStringList roles;
    for (const AccessibilityElement& child : tree.root.children) {
        roles.append(child.role + ':' + child.title);
        EXPECT_EQ(child.pid, pid);
    }
    EXPECT_EQ(roles, (QStringList{"AXTextField:Message", "AXButton:Send", "AXButton:Cancel"}));

    // Typing reaches the focused field of the front window.
    const AccessibilityElementId field = tree.root.children[0].id;
    m_desktop->focus(field);
    EXPECT_EQ(m_services.accessibility->focusedElement().value()->id, field);
    EXPECT_EQ(m_services.events->postText("hello", pid), 5);
    EXPECT_EQ(m_services.accessibility->element(field)->value, std::optional<QString>("hello"));
    EXPECT_EQ(m_services.accessibility->element(field)->caret, 5);
    EXPECT_EQ(m_services.accessibility->element(field)->parent, tree.root.id);

    const AccessibilityElementId send = tree.root.children[1].id;
    const AccessibilityElementId cancel = tree.root.children[2].id;
    EXPECT_TRUE(m_services.accessibility->press(send).has_value());
    EXPECT_EQ(m_services.accessibility->press(cancel).error(), DesktopError::elementRefused);
    EXPECT_EQ(m_desktop->pressCount(send), 1);
    EXPECT_EQ(m_desktop->pressCount(cancel), 0);
    EXPECT_EQ(m_services.accessibility->setValue(send, "x").error(), DesktopError::elementRefused);
}

TEST_F(SimulatedDesktopTest, LaunchActivateAndQuitMoveTheFront) {
    const qint64 notes = m_desktop->pidOf("org.example.Notes");
    m_desktop->focus(*m_desktop->elementWithIdentifier("message"));

    const auto editor = m_services.applications->launch("org.example.Editor");
    ASSERT_TRUE(editor.has_value());
    EXPECT_EQ(m_services.running->frontmostApplication().value()->pid, *editor);
    EXPECT_EQ(m_services.windows->windows()->first().ownerPid, *editor);
    // Keystrokes go to the front window, not to a field left focused behind it.
    ASSERT_TRUE(m_services.events->postText("lost").has_value());
    EXPECT_EQ(m_services.accessibility->element(*m_desktop->elementWithIdentifier("message"))->value, QString());
    // Text meant for the app behind is not posted at all.
    EXPECT_EQ(m_services.events->postText("lost", notes), 0);

    ASSERT_TRUE(m_services.accessibility->raiseWindow(notes).has_value());
    EXPECT_EQ(m_services.running->frontmostApplication().value()->pid, notes);

    ASSERT_TRUE(m_services.running->quit(notes).has_value());
    EXPECT_EQ(m_services.running->runningApplications()->size(), 1);
    EXPECT_EQ(m_services.windows->activeWindow().value()->ownerPid, *editor);
    EXPECT_EQ(m_services.running->quit(notes).error(), DesktopError::noSuchApplication);
    EXPECT_EQ(m_services.applications->launch("org.example.Editor", {"--evil"}).error(), DesktopError::invalidArgument);
}

TEST_F(SimulatedDesktopTest, MainDisplayCaptureIsAPrivateUuidNamedPng) {
    const auto path = QCoro::waitFor(m_services.capture->captureMainDisplay());
    ASSERT_TRUE(path.has_value()) << describe(path.error()).toStdString();
    const QFileInfo file(*path);
    EXPECT_EQ(file.absolutePath(), QFileInfo(m_captures.path()).absoluteFilePath());
    static const QRegularExpression name(
        QStringLiteral("^screen-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.png$"));
    EXPECT_TRUE(name.match(file.fileName()).hasMatch()) << file.fileName().toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(*path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile png(*path);
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    const auto image = m_services.images->decode(png.readAll());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), m_services.screens->displays().first().frame.size());
}

TEST_F(SimulatedDesktopTest, GroundingFrameStaysInMemory) {
    const qint64 notes = m_desktop->pidOf("org.example.Notes");
    const auto frame = QCoro::waitFor(m_services.capture->captureGroundingFrame(std::nullopt, notes, 300));
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->capturedTargetWindow);
    EXPECT_EQ(frame->displayFrame, QRect(100, 100, 600, 400));
    const auto image = m_services.images->decode(frame->jpeg);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width(), 300);
    EXPECT_TRUE(frame->jpeg.startsWith("\xFF\xD8"));
    EXPECT_TRUE(QDir(m_captures.path()).isEmpty());

    // No target: the display under the pointer.
    const auto display = QCoro::waitFor(m_services.capture->captureGroundingFrame(std::nullopt, std::nullopt, 4000));
    ASSERT_TRUE(display.has_value());
    EXPECT_FALSE(display->capturedTargetWindow);
    EXPECT_EQ(display->displayFrame, QRect(0, 0, 1440, 900));
}

TEST_F(SimulatedDesktopTest, ListsEveryWindowOfAnAppWithItsSelectionsAndScriptedPressReplies) {
    SimulatedApplication twoWindows = notesApplication();
    twoWindows.id = "org.example.Twin";
    twoWindows.windows.push_back(
        {.title = "Second", .frame = QRect(700, 100, 200, 200), .content = {.role = "AXWindow", .title = "Second"}});
    m_desktop->install(twoWindows);
    const qint64 pid = m_desktop->pidOf("org.example.Twin");
    const auto listed = *m_desktop->windows();
    const auto second = std::ranges::find(listed, QStringLiteral("Second"), &DesktopWindow::title);
    ASSERT_NE(second, listed.end());
    ASSERT_TRUE(m_desktop->setMinimized(second->id, true).has_value());

    const auto trees = m_services.accessibility->windowTrees(pid, {});
    ASSERT_TRUE(trees.has_value());
    ASSERT_EQ(trees->size(), 2u);
    EXPECT_EQ((*trees)[0].windowTitle, "Draft");
    EXPECT_FALSE((*trees)[0].minimized);
    EXPECT_EQ((*trees)[0].root.children.size(), 3u);
    EXPECT_EQ((*trees)[1].windowTitle, "Second");
    EXPECT_TRUE((*trees)[1].minimized);
    EXPECT_TRUE((*trees)[1].root.hidden);
    EXPECT_EQ(m_services.accessibility->windowTrees(999999, {}).error(), DesktopError::noSuchApplication);

    const AccessibilityElement& message = (*trees)[0].root.children[0];
    ASSERT_TRUE(m_services.accessibility->setValue(message.id, "hello").has_value());
    EXPECT_EQ(m_services.accessibility->selectedRange(message.id).value_or(std::nullopt),
              (std::optional(AccessibilityTextRange{5, 0})));
    m_desktop->setSelectedRange(message.id, AccessibilityTextRange{1, 2});
    EXPECT_EQ(m_services.accessibility->selectedRange(message.id).value_or(std::nullopt),
              (std::optional(AccessibilityTextRange{1, 2})));

    const AccessibilityElement& send = (*trees)[0].root.children[1];
    m_desktop->setPressReply(send.id, DesktopError::noReply);
    EXPECT_EQ(m_services.accessibility->press(send.id).error(), DesktopError::noReply);
    m_desktop->setPressReply(send.id, std::nullopt);
    EXPECT_TRUE(m_services.accessibility->press(send.id).has_value());
    m_desktop->setElementValue(send.id, QStringLiteral("sent"));
    EXPECT_EQ(m_services.accessibility->element(send.id)->value, QStringLiteral("sent"));

    // Inserted text goes in at the caret of an editor, and nowhere else.
    m_desktop->setElementValue(message.id, QStringLiteral("hello"));
    ASSERT_TRUE(m_services.accessibility->insertText(message.id, QStringLiteral("!")).has_value());
    EXPECT_EQ(m_services.accessibility->element(message.id)->value, QStringLiteral("hello!"));
    EXPECT_EQ(m_services.accessibility->insertText(send.id, QStringLiteral("!")).error(), DesktopError::elementRefused);
}

TEST_F(SimulatedDesktopTest, UnavailableDesktopSaysWhy) {
    m_desktop->setUnavailable(DesktopError::waylandSession);
    EXPECT_EQ(m_services.windows->windows().error(), DesktopError::waylandSession);
    EXPECT_EQ(m_services.accessibility->focusedWindowTree(1, {}).error(), DesktopError::waylandSession);
    EXPECT_FALSE(m_services.accessibility->isTrusted());
    EXPECT_EQ(m_services.events->postText("x").error(), DesktopError::waylandSession);
    EXPECT_EQ(QCoro::waitFor(m_services.capture->captureMainDisplay()).error(), ScreenCaptureError::noDisplay);
    EXPECT_TRUE(m_services.screens->displays().isEmpty());
}

}  // namespace
}  // namespace qm::simulateddesktoptests
