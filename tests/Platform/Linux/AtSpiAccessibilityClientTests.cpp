#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <string>
#include <tuple>

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include "Platform/FakeNotificationServer.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/AtSpiBus.h"
#include "Platform/Linux/AtSpiElementPolicy.h"
#include "Platform/Linux/AtSpiTreeReader.h"
#include "Platform/Linux/PrivateAccessibilityBus.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/RealDesktop.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Support/TestSupport.h"

namespace qm::atspiaccessibilityclienttests {
namespace {

using test::PrivateAccessibilityBus;
using test::PrivateXServer;
using test::waitUntil;

// The accessibility bus launcher's one call that the trust check makes.
class FakeAccessibilityBus final : public QDBusVirtualObject {
public:
    QString address;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("GetAddress")) return false;
        connection.send(message.createReply(address));
        return true;
    }
};

// The check blocks on the bus, so it runs on its own thread while this one serves.
bool trustedWhileServing(AtSpiAccessibilityClient& client) {
    auto answer = std::async(std::launch::async, [&] { return client.isTrusted(); });
    EXPECT_TRUE(test::waitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
}

TEST(AtSpiAccessibilityClient, TrustedOnlyWhenTheAccessibilityBusAnswersWithAnAddress) {
    test::PrivateSessionBus bus;
    if (!bus.isRunning()) GTEST_FAIL() << "needs dbus-daemon (scripts/bootstrap installs package dbus)";
    AtSpiAccessibilityClient client(bus.connect(QStringLiteral("client")));
    EXPECT_FALSE(trustedWhileServing(client));

    FakeAccessibilityBus launcher;
    QDBusConnection server = bus.connect(QStringLiteral("a11y"));
    ASSERT_TRUE(server.registerVirtualObject(QStringLiteral("/org/a11y/bus"), &launcher));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.a11y.Bus")));
    EXPECT_FALSE(trustedWhileServing(client));  // nothing listens behind it
    EXPECT_EQ(client.focusedWindowTree(1, {}).error(), DesktopError::notTrusted);

    launcher.address = QStringLiteral("unix:path=/run/user/1000/at-spi/bus");
    EXPECT_TRUE(trustedWhileServing(client));
    server.unregisterService(QStringLiteral("org.a11y.Bus"));
    server.unregisterObject(QStringLiteral("/org/a11y/bus"));
}

TEST(AtSpiAccessibilityClient, NoBusIsNotTrusted) {
    AtSpiAccessibilityClient client(QDBusConnection(QStringLiteral("qm-no-such-connection")));
    EXPECT_FALSE(client.isTrusted());
    EXPECT_EQ(client.press(1).error(), DesktopError::notTrusted);
}

// A display with a window manager and an accessibility bus, and the applications
// started on it; everything stops with it.
using AccessibleDesktop = test::RealDesktop;

const AccessibilityElement* findElement(const AccessibilityElement& root,
                                        const std::function<bool(const AccessibilityElement&)>& test) {
    if (test(root)) return &root;
    for (const AccessibilityElement& child : root.children)
        if (const AccessibilityElement* found = findElement(child, test)) return found;
    return nullptr;
}

const AccessibilityElement* findTitled(const AccessibilityElement& root, const QString& role, const QString& title) {
    return findElement(root, [&](const AccessibilityElement& e) { return e.role == role && e.title == title; });
}

const QString kWidgets = QStringLiteral(QM_TEST_PROGRAMS_DIR "/accessible-widgets");
const QString kWidgetsTitle = QStringLiteral("Accessible Widgets");

#define START_DESKTOP(desktop) \
    AccessibleDesktop desktop; \
    if (const QString missing = desktop.start(); !missing.isEmpty()) GTEST_FAIL() << missing.toStdString()

TEST(AtSpiAccessibilityClientOnADesktop, ReadsTheWindowsControls) {
    START_DESKTOP(desktop);
    const qint64 pid = desktop.launch(kWidgets, kWidgetsTitle);
    ASSERT_NE(pid, 0);
    const AccessibilityWindowTree tree = desktop.tree(pid);
    EXPECT_EQ(tree.pid, pid);
    EXPECT_EQ(tree.applicationName, QStringLiteral("accessible-widgets"));
    EXPECT_EQ(tree.root.role, QStringLiteral("AXWindow"));
    EXPECT_TRUE(tree.frame.has_value());

    struct Expected {
        const char* role;
        const char* title;
        bool enabled;
        bool pressable;
    };
    const Expected expected[] = {
        {"AXTextField", "Name", true, false},     {"AXTextArea", "Notes", true, false},
        {"AXTextField", "Password", true, false}, {"AXButton", "Apply", true, true},
        {"AXButton", "Reset", false, false},      {"AXStaticText", "Applied 0", true, false},
    };
    for (const Expected& e : expected) {
        const AccessibilityElement* found =
            findTitled(tree.root, QString::fromLatin1(e.role), QString::fromLatin1(e.title));
        ASSERT_NE(found, nullptr) << e.title;
        EXPECT_EQ(found->enabled, e.enabled) << e.title;
        EXPECT_EQ(found->pressable, e.pressable) << e.title;
        EXPECT_FALSE(found->hidden) << e.title;
        EXPECT_EQ(found->pid, pid) << e.title;
        EXPECT_NE(found->parent, 0U) << e.title;
        EXPECT_TRUE(found->frame.has_value()) << e.title;
    }
    const AccessibilityElement* notes = findTitled(tree.root, QStringLiteral("AXTextArea"), QStringLiteral("Notes"));
    EXPECT_TRUE(notes->multiline && notes->editable && notes->valueSettable);
    // An unnamed icon button is known by its description, its tooltip; a named one reads none.
    const AccessibilityElement* clear = findTitled(tree.root, QStringLiteral("AXButton"), QString());
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->description, QStringLiteral("Clear all"));
    EXPECT_TRUE(clear->pressable);
    EXPECT_TRUE(findTitled(tree.root, QStringLiteral("AXButton"), QStringLiteral("Apply"))->description.isEmpty());

    const AccessibilityElement* password =
        findTitled(tree.root, QStringLiteral("AXTextField"), QStringLiteral("Password"));
    EXPECT_TRUE(password->secure);
    EXPECT_FALSE(password->value.has_value());
    EXPECT_FALSE(password->caret.has_value());

    // A fresh reading of the same control is the same element.
    const auto again = desktop.client().element(password->id);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->id, password->id);
    EXPECT_EQ(again->parent, password->parent);
    EXPECT_TRUE(again->secure);
    EXPECT_FALSE(again->value.has_value());
    EXPECT_EQ(desktop.tree(pid).root.id, tree.root.id);

    // A reading of what the window shows, asked in fewer calls, holds the same elements with
    // the same roles, titles, states and values.
    const auto shown = desktop.client().focusedWindowTree(pid, {.detail = AccessibilityTreeDetail::shown});
    ASSERT_TRUE(shown && *shown);
    const auto sameShown = [](const auto& self, const AccessibilityElement& full,
                              const AccessibilityElement& seen) -> void {
        EXPECT_EQ(seen.id, full.id) << full.title.toStdString();
        EXPECT_EQ(seen.role, full.role) << full.title.toStdString();
        EXPECT_EQ(seen.title, full.title);
        EXPECT_EQ(seen.enabled, full.enabled) << full.title.toStdString();
        EXPECT_EQ(seen.hidden, full.hidden) << full.title.toStdString();
        EXPECT_EQ(seen.secure, full.secure) << full.title.toStdString();
        EXPECT_EQ(seen.value, full.value) << full.title.toStdString();
        ASSERT_EQ(seen.children.size(), full.children.size()) << full.title.toStdString();
        for (std::size_t i = 0; i < full.children.size(); ++i) self(self, full.children[i], seen.children[i]);
    };
    sameShown(sameShown, tree.root, (*shown)->root);

    const auto tight = desktop.client().focusedWindowTree(pid, {.maxNodes = 3, .maxDepth = 48});
    ASSERT_TRUE(tight && *tight);
    int count = 0;
    findElement((*tight)->root, [&](const AccessibilityElement&) { return ++count, false; });
    EXPECT_EQ(count, 3);
    const auto shallow = desktop.client().focusedWindowTree(pid, {.maxNodes = 4000, .maxDepth = 0});
    ASSERT_TRUE(shallow && *shallow);
    EXPECT_TRUE((*shallow)->root.children.empty());
}

TEST(AtSpiAccessibilityClientOnADesktop, ListsTheMenuBar) {
    START_DESKTOP(desktop);
    const qint64 pid = desktop.launch(kWidgets, kWidgetsTitle);
    ASSERT_NE(pid, 0);
    const auto bar = desktop.client().menuBar(pid, {});
    ASSERT_TRUE(bar && *bar);
    EXPECT_EQ((*bar)->role, QStringLiteral("AXMenuBar"));
    const AccessibilityElement* file = findTitled(**bar, QStringLiteral("AXMenuBarItem"), QStringLiteral("File"));
    ASSERT_NE(file, nullptr);
    for (const char* item : {"Open", "Close Window"}) {
        const AccessibilityElement* found = findTitled(*file, QStringLiteral("AXMenuItem"), QString::fromLatin1(item));
        ASSERT_NE(found, nullptr) << item;
        EXPECT_TRUE(found->enabled) << item;
        EXPECT_TRUE(found->pressable) << item;
    }
}

// Everything a listing shows of an element and below it, one line an element.
QStringList outline(const AccessibilityElement& element) {
    const QRect frame = element.frame.value_or(QRect());
    QStringList lines{QStringLiteral("%1 %2 %3 %4 %5%6%7 %8,%9 %10x%11 %12")
                          .arg(element.id)
                          .arg(element.parent)
                          .arg(element.role, element.title)
                          .arg(int(element.enabled))
                          .arg(int(element.pressable))
                          .arg(int(element.hidden))
                          .arg(frame.x())
                          .arg(frame.y())
                          .arg(frame.width())
                          .arg(frame.height())
                          .arg(element.value.value_or(QString()))};
    for (const AccessibilityElement& child : element.children) lines += outline(child);
    return lines;
}

// The menu bar asked for right after a listing comes from it: the same as one found
// and walked on its own (other limits keep the listing from answering).
TEST(AtSpiAccessibilityClientOnADesktop, TheMenuBarAfterAListingIsTheOneWalkedOnItsOwn) {
    START_DESKTOP(desktop);
    const qint64 pid = desktop.launch(kWidgets, kWidgetsTitle);
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(desktop.client().focusedWindowTree(pid, {}).has_value());
    const auto fromListing = desktop.client().menuBar(pid, {});
    const auto walkedAlone = desktop.client().menuBar(pid, {.maxNodes = 4000, .maxDepth = 47});
    ASSERT_TRUE(fromListing && *fromListing && walkedAlone && *walkedAlone);
    EXPECT_GT((*fromListing)->children.size(), 0U);
    EXPECT_EQ(outline(**fromListing), outline(**walkedAlone));
}

// What a cut walk keeps of each element, depth first: all but the title, which a label
// child left out may change.
QStringList shape(const AccessibilityElement& element, int depth, int maxDepth) {
    QStringList lines{QStringLiteral("%1 %2 %3 %4%5%6 %7")
                          .arg(element.id)
                          .arg(element.parent)
                          .arg(element.role)
                          .arg(int(element.enabled))
                          .arg(int(element.pressable))
                          .arg(int(element.hidden))
                          .arg(element.value.value_or(QString()))};
    if (depth < maxDepth)
        for (const AccessibilityElement& child : element.children) lines += shape(child, depth + 1, maxDepth);
    return lines;
}

// Many elements are read at once ahead of the walk; a limit met anywhere among them
// still keeps exactly what reading one element after another keeps: the whole walk's
// first elements, or its levels down to the depth.
TEST(AtSpiAccessibilityClientOnADesktop, AWalkCutByItsLimitsIsTheWholeWalksStart) {
    START_DESKTOP(desktop);
    const qint64 pid = desktop.launch(kWidgets, kWidgetsTitle);
    ASSERT_NE(pid, 0);
    const auto whole = desktop.client().focusedWindowTree(pid, {});
    ASSERT_TRUE(whole && *whole);
    const QStringList all = shape((*whole)->root, 0, 1000);
    ASSERT_GT(all.size(), 10);
    for (int nodes = 1; nodes <= all.size(); ++nodes) {
        const auto cut = desktop.client().focusedWindowTree(pid, {.maxNodes = nodes, .maxDepth = 48});
        ASSERT_TRUE(cut && *cut) << nodes;
        EXPECT_EQ(shape((*cut)->root, 0, 1000), all.first(nodes)) << nodes;
    }
    int depth = 0;
    for (; depth < 48; ++depth) {
        const auto cut = desktop.client().focusedWindowTree(pid, {.maxNodes = 4000, .maxDepth = depth});
        ASSERT_TRUE(cut && *cut) << depth;
        const QStringList kept = shape((*cut)->root, 0, 1000);
        EXPECT_EQ(kept, shape((*whole)->root, 0, depth)) << depth;
        if (kept == all) break;
    }
    EXPECT_GT(depth, 1);
}

TEST(AtSpiAccessibilityClientOnADesktop, FocusedElementFollowsTheKeyboard) {
    START_DESKTOP(desktop);
    const qint64 pid = desktop.launch(kWidgets, kWidgetsTitle);
    ASSERT_NE(pid, 0);
    const auto alone = desktop.clientAlone();
    const auto focusedTitle = [&](AtSpiAccessibilityClient& client) {
        const auto focused = client.focusedElement();
        return focused && *focused ? (*focused)->title : QString();
    };
    for (AtSpiAccessibilityClient* client : {&desktop.client(), alone.get()})
        EXPECT_TRUE(waitUntil([&] { return focusedTitle(*client) == QLatin1String("Name"); }))
            << focusedTitle(*client).toStdString();
    if (!desktop.screen().sendKeys({QStringLiteral("Tab")}))
        GTEST_FAIL() << "needs libxtst6 (scripts/bootstrap installs package libxtst6)";
    for (AtSpiAccessibilityClient* client : {&desktop.client(), alone.get()})
        EXPECT_TRUE(waitUntil([&] { return focusedTitle(*client) == QLatin1String("Notes"); }))
            << focusedTitle(*client).toStdString();
    const auto focused = desktop.client().focusedElement();
    ASSERT_TRUE(focused && *focused);
    EXPECT_TRUE((*focused)->focused);
    EXPECT_EQ((*focused)->pid, pid);
    EXPECT_TRUE((*focused)->children.empty());
}

TEST(AtSpiAccessibilityClientOnADesktop, SetsTextsExactlyAndNeverAPassword) {
    START_DESKTOP(desktop);
    const qint64 pid = desktop.launch(kWidgets, kWidgetsTitle);
    ASSERT_NE(pid, 0);
    const AccessibilityWindowTree tree = desktop.tree(pid);
    struct Case {
        const char* role;
        const char* title;
        QString text;
    };
    const Case cases[] = {
        {"AXTextField", "Name", QStringLiteral("héllo ✓ 😀")},
        {"AXTextField", "Name", QString()},
        {"AXTextArea", "Notes", QStringLiteral("two\nlines 😀")},
    };
    for (const Case& c : cases) {
        const AccessibilityElement* field =
            findTitled(tree.root, QString::fromLatin1(c.role), QString::fromLatin1(c.title));
        ASSERT_NE(field, nullptr) << c.title;
        ASSERT_TRUE(desktop.client().setValue(field->id, c.text).has_value()) << c.title;
        const auto read = desktop.client().element(field->id);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->value.value_or(QStringLiteral("<none>")), c.text) << c.title;
        if (read->caret) {
            EXPECT_LE(*read->caret, c.text.size());
        }
    }
    // The caret counts UTF-16 units: after "a😀" it stands at 3.
    const AccessibilityElement* name = findTitled(tree.root, QStringLiteral("AXTextField"), QStringLiteral("Name"));
    ASSERT_TRUE(desktop.client().setValue(name->id, QStringLiteral("a😀b")).has_value());
    if (desktop.screen().sendKeys({QStringLiteral("Home"), QStringLiteral("Right"), QStringLiteral("Right")})) {
        EXPECT_TRUE(waitUntil([&] {
            const auto read = desktop.client().element(name->id);
            return read && read->caret == 3;
        }));
        // Inserted text goes in at the caret, counted in characters on the bus.
        ASSERT_TRUE(desktop.client().insertText(name->id, QStringLiteral("✓")).has_value());
        EXPECT_EQ(desktop.client().element(name->id)->value, QStringLiteral("a😀✓b"));
    }

    const AccessibilityElement* password =
        findTitled(tree.root, QStringLiteral("AXTextField"), QStringLiteral("Password"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(desktop.client().setValue(password->id, QStringLiteral("x")).error(), DesktopError::elementRefused);
    EXPECT_EQ(desktop.client().insertText(password->id, QStringLiteral("x")).error(), DesktopError::elementRefused);
    EXPECT_EQ(desktop.client().setValue(999999, QStringLiteral("x")).error(), DesktopError::noSuchElement);
}

TEST(AtSpiAccessibilityClientOnADesktop, ListsEveryWindowAndReadsSelectionsInUtf16Units) {
    START_DESKTOP(desktop);
    const qint64 pid = desktop.launch(kWidgets, kWidgetsTitle);
    ASSERT_NE(pid, 0);
    const auto windows = desktop.client().windowTrees(pid, {});
    ASSERT_TRUE(windows.has_value()) << describe(windows.error()).toStdString();
    ASSERT_EQ(windows->size(), 1u);
    const AccessibilityWindowTree& window = windows->front();
    EXPECT_EQ(window.pid, pid);
    EXPECT_EQ(window.windowTitle, kWidgetsTitle);
    EXPECT_FALSE(window.minimized);
    EXPECT_FALSE(window.root.hidden);
    EXPECT_NE(findTitled(window.root, QStringLiteral("AXButton"), QStringLiteral("Apply")), nullptr);
    EXPECT_EQ(desktop.client().windowTrees(999999, {}).error(), DesktopError::noSuchApplication);

    const AccessibilityElement* name = findTitled(window.root, QStringLiteral("AXTextField"), QStringLiteral("Name"));
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(desktop.client().setValue(name->id, QStringLiteral("a😀bc")).has_value());
    if (!desktop.screen().sendKeys({QStringLiteral("Home"), QStringLiteral("Right"), QStringLiteral("Right"),
                                    QStringLiteral("+Shift_L"), QStringLiteral("Right"), QStringLiteral("-Shift_L")}))
        GTEST_FAIL() << "needs libxtst6 (scripts/bootstrap installs package libxtst6)";
    // "b" is selected: after "a" and the two units of the emoji.
    EXPECT_TRUE(waitUntil([&] {
        const auto range = desktop.client().selectedRange(name->id);
        return range && *range == AccessibilityTextRange{3, 1};
    }));
    ASSERT_TRUE(desktop.screen().sendKeys({QStringLiteral("End")}));
    EXPECT_TRUE(waitUntil([&] {
        const auto range = desktop.client().selectedRange(name->id);
        return range && *range == AccessibilityTextRange{5, 0};
    }));
    const AccessibilityElement* password =
        findTitled(window.root, QStringLiteral("AXTextField"), QStringLiteral("Password"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(desktop.client().selectedRange(password->id).error(), DesktopError::elementRefused);
}

TEST(AtSpiAccessibilityClientOnADesktop, PressesAButtonAndFindsItAtItsCentre) {
    START_DESKTOP(desktop);
    const qint64 pid = desktop.launch(kWidgets, kWidgetsTitle);
    ASSERT_NE(pid, 0);
    const AccessibilityWindowTree tree = desktop.tree(pid);
    const AccessibilityElement* apply = findTitled(tree.root, QStringLiteral("AXButton"), QStringLiteral("Apply"));
    const AccessibilityElement* reset = findTitled(tree.root, QStringLiteral("AXButton"), QStringLiteral("Reset"));
    const AccessibilityElement* label =
        findTitled(tree.root, QStringLiteral("AXStaticText"), QStringLiteral("Applied 0"));
    ASSERT_TRUE(apply && reset && label);

    ASSERT_TRUE(desktop.client().press(apply->id).has_value());
    EXPECT_TRUE(waitUntil([&] {
        const auto read = desktop.client().element(label->id);
        return read && read->title == QLatin1String("Applied 1");
    }));
    EXPECT_EQ(desktop.client().press(reset->id).error(), DesktopError::elementRefused);
    EXPECT_EQ(desktop.client().press(999999).error(), DesktopError::noSuchElement);

    ASSERT_TRUE(apply->frame.has_value());
    const auto at = desktop.client().elementAt(apply->frame->center(), pid);
    ASSERT_TRUE(at && *at);
    EXPECT_EQ((*at)->id, apply->id);
    EXPECT_EQ((*at)->title, QStringLiteral("Apply"));
    const auto outside = desktop.client().elementAt(QPoint(1279, 799), pid);
    ASSERT_TRUE(outside.has_value());
    EXPECT_FALSE(outside->has_value());
}

TEST(AtSpiAccessibilityClientOnADesktop, RaisesAnApplicationsWindow) {
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty())
        GTEST_FAIL() << "needs gnome-calculator (scripts/bootstrap installs package gnome-calculator)";
    START_DESKTOP(desktop);
    const qint64 widgets = desktop.launch(kWidgets, kWidgetsTitle);
    ASSERT_NE(widgets, 0);
    const qint64 calculatorPid = desktop.launch(calculator, QStringLiteral("Calculator"));
    ASSERT_NE(calculatorPid, 0);
    X11WindowServer windows(X11WindowServer::Environment{desktop.screen().display(), {}, {}});
    const auto activeOwner = [&] {
        const auto active = windows.activeWindow();
        return active && *active ? (*active)->ownerPid : 0;
    };
    for (const qint64 pid : {widgets, calculatorPid}) {
        const auto raised = desktop.client().raiseWindow(pid);
        ASSERT_TRUE(raised.has_value()) << describe(raised.error()).toStdString();
        EXPECT_TRUE(waitUntil([&] { return activeOwner() == pid; })) << pid;
    }
}

TEST(AtSpiAccessibilityClientOnADesktop, OwnProcessIsNeverATarget) {
    START_DESKTOP(desktop);
    const qint64 own = QCoreApplication::applicationPid();
    EXPECT_EQ(desktop.client().focusedWindowTree(own, {}).error(), DesktopError::noSuchApplication);
    EXPECT_EQ(desktop.client().menuBar(own, {}).error(), DesktopError::noSuchApplication);
    EXPECT_EQ(desktop.client().raiseWindow(own).error(), DesktopError::noSuchApplication);
}

// A stopped application never answers; every call about it must still come back.
TEST(AtSpiAccessibilityClientOnADesktop, AStoppedApplicationFailsInsteadOfHanging) {
    START_DESKTOP(desktop);
    const qint64 pid = desktop.launch(kWidgets, kWidgetsTitle);
    ASSERT_NE(pid, 0);
    const AccessibilityWindowTree tree = desktop.tree(pid);
    const AccessibilityElement* apply = findTitled(tree.root, QStringLiteral("AXButton"), QStringLiteral("Apply"));
    ASSERT_NE(apply, nullptr);
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    const auto returns = [](auto call) {
        auto answer = std::async(std::launch::async, call);
        return answer.wait_for(std::chrono::seconds(15)) == std::future_status::ready ? std::optional(answer.get())
                                                                                      : std::nullopt;
    };
    const auto tree2 = returns([&] { return desktop.client().focusedWindowTree(pid, {}); });
    ASSERT_TRUE(tree2.has_value()) << "the walk hung";
    EXPECT_EQ(tree2->error(), DesktopError::noSuchApplication);
    const auto read = returns([&] { return desktop.client().element(apply->id); });
    ASSERT_TRUE(read.has_value()) << "the reading hung";
    EXPECT_EQ(read->error(), DesktopError::noSuchApplication);
    const auto pressed = returns([&] { return desktop.client().press(apply->id); });
    ASSERT_TRUE(pressed.has_value()) << "the press hung";
    ASSERT_FALSE(pressed->has_value());
    EXPECT_EQ(pressed->error(), DesktopError::noReply);
    ASSERT_EQ(::kill(pid_t(pid), SIGCONT), 0);
    EXPECT_TRUE(waitUntil([&] { return desktop.client().element(apply->id).has_value(); }));
}

const QString kResults = QStringLiteral(QM_TEST_PROGRAMS_DIR "/scripted-spotify");
const QString kResultsTitle = QStringLiteral("Spotify");

// The scripted player's window showing `rows` search results: about five elements a row,
// enough for a walk to take many batches. Its pid, or 0.
qint64 launchResults(AccessibleDesktop& desktop, const QTemporaryDir& home, int rows) {
    QJsonArray tracks;
    for (int i = 0; i < rows; ++i)
        tracks.append(QJsonObject{{"id", (QStringLiteral("Row%1").arg(i) + QString(22, u'0')).left(22)},
                                  {"title", QStringLiteral("Row Song %1").arg(i)},
                                  {"artist", QStringLiteral("Artist %1").arg(i % 7)},
                                  {"album", QStringLiteral("Album %1").arg(i % 11)}});
    QFile catalog(home.filePath(QStringLiteral("catalog.json")));
    if (!catalog.open(QIODevice::WriteOnly)) return 0;
    catalog.write(QJsonDocument(tracks).toJson(QJsonDocument::Compact));
    catalog.close();
    return desktop.launchWith(kResults, kResultsTitle,
                              {QStringLiteral("--catalog=") + catalog.fileName(), QStringLiteral("--search=Row")});
}

int elementCount(const AccessibilityElement& root) {
    int count = 1;
    for (const AccessibilityElement& child : root.children) count += elementCount(child);
    return count;
}

// The window read one element at a time, each call waited for before the next, in the
// walk's order: what a walk gives must be this.
struct OneByOne {
    AtSpiTreeReader& reader;
    AtSpiBus::Budget& budget;
    QSet<QString> seen;

    std::optional<AtSpiTreeReader::Reading> read(const AtSpiBus::ObjectRef& object,
                                                 const AtSpiTreeReader::Place& place) {
        if (seen.contains(object.service + object.path)) return std::nullopt;
        seen.insert(object.service + object.path);
        auto reading = reader.read(object, place, true, budget);
        if (!reading) return std::nullopt;
        AtSpiTreeReader::Place below = place;
        below.parent = reading->element.id;
        below.parentRole = reading->role;
        int labels = 0;
        std::optional<QString> label;
        for (const AtSpiBus::ObjectRef& childObject : reading->children) {
            auto child = read(childObject, below);
            if (!child) continue;
            if (child->role == AtSpiElementPolicy::Role::label && ++labels == 1) label = child->element.title;
            reading->element.children.push_back(std::move(child->element));
        }
        if (labels == 1) reading->element.title = AtSpiElementPolicy::title(reading->element.title, label);
        return std::move(*reading);
    }
};

void expectSameElements(const AccessibilityElement& walked, const AccessibilityElement& alone,
                        AccessibilityTreeDetail detail) {
    const std::string at = alone.role.toStdString() + " " + alone.title.toStdString();
    EXPECT_EQ(walked.id, alone.id) << at;
    EXPECT_EQ(walked.parent, alone.parent) << at;
    EXPECT_EQ(walked.pid, alone.pid) << at;
    EXPECT_EQ(walked.role, alone.role) << at;
    EXPECT_EQ(walked.title, alone.title) << at;
    EXPECT_EQ(walked.value, alone.value) << at;
    EXPECT_EQ(std::tuple(walked.enabled, walked.focused, walked.hidden, walked.editable, walked.multiline,
                         walked.secure, walked.valueSettable),
              std::tuple(alone.enabled, alone.focused, alone.hidden, alone.editable, alone.multiline, alone.secure,
                         alone.valueSettable))
        << at;
    if (detail == AccessibilityTreeDetail::full) {
        EXPECT_EQ(walked.description, alone.description) << at;
        EXPECT_EQ(walked.identifier, alone.identifier) << at;
        EXPECT_EQ(walked.caret, alone.caret) << at;
        EXPECT_EQ(walked.pressable, alone.pressable) << at;
        EXPECT_EQ(walked.frame, alone.frame) << at;
    }
    ASSERT_EQ(walked.children.size(), alone.children.size()) << at;
    for (std::size_t i = 0; i < alone.children.size(); ++i)
        expectSameElements(walked.children[i], alone.children[i], detail);
}

// A walk keeps hundreds of calls and several batches in flight; the tree it gives is the one
// read element by element, in the same order, each element holding the same.
TEST(AtSpiAccessibilityClientOnADesktop, AWalkGivesWhatReadingElementByElementGives) {
    START_DESKTOP(desktop);
    QTemporaryDir home;
    const qint64 pid = launchResults(desktop, home, 150);
    ASSERT_NE(pid, 0);

    AtSpiBus bus(desktop.session(QStringLiteral("reader")), QStringLiteral("qm-test-reader"));
    AtSpiBus::Budget budget(std::chrono::minutes(2));
    const auto applications = bus.children(AtSpiBus::registryRoot(), budget);
    ASSERT_TRUE(applications.has_value());
    std::optional<AtSpiBus::ObjectRef> application, window;
    for (const AtSpiBus::ObjectRef& candidate : *applications)
        if (bus.pidOf(candidate.service, budget) == pid) application = candidate;
    ASSERT_TRUE(application.has_value());
    for (const AtSpiBus::ObjectRef& candidate :
         bus.children(*application, budget).value_or(QList<AtSpiBus::ObjectRef>{}))
        if (bus.property(candidate, AtSpiNames::accessible, QStringLiteral("Name"), budget).value_or(QVariant()) ==
            kResultsTitle)
            window = candidate;
    ASSERT_TRUE(window.has_value());
    const AtSpiTreeReader::Place place{.pid = pid, .toolkit = bus.toolkit(*application, budget)};

    AtSpiTreeReader reader(bus);
    OneByOne oneByOne{reader, budget, {}};
    const auto alone = oneByOne.read(*window, place);
    ASSERT_TRUE(alone.has_value());
    ASSERT_GT(elementCount(alone->element), 600);
    for (const AccessibilityTreeDetail detail : {AccessibilityTreeDetail::full, AccessibilityTreeDetail::shown}) {
        SCOPED_TRACE(detail == AccessibilityTreeDetail::full ? "full" : "shown");
        const auto walked = reader.walk(*window, place, {.maxNodes = 4000, .maxDepth = 48, .detail = detail}, budget);
        ASSERT_TRUE(walked.has_value());
        EXPECT_TRUE(reader.lastWalk().whole);
        expectSameElements(*walked, alone->element, detail);
    }
}

// Stopped partway through a reading, the window's calls go unanswered: the reading ends with
// an error, soon, rather than hanging or giving what it had read as the whole window.
TEST(AtSpiAccessibilityClientOnADesktop, AWindowThatStopsAnsweringMidReadingEndsItWithAnError) {
    START_DESKTOP(desktop);
    QTemporaryDir home;
    const qint64 pid = launchResults(desktop, home, 150);
    ASSERT_NE(pid, 0);
    // While it answers, the same reading is whole.
    const auto whole = desktop.client().focusedWindowTree(pid, {});
    ASSERT_TRUE(whole && *whole);
    const int elements = elementCount((*whole)->root);
    ASSERT_GT(elements, 600);

    // The reads the application has made of its sockets: it reads only when called.
    const auto readsMade = [pid] {
        QFile io(QStringLiteral("/proc/%1/io").arg(pid));
        if (!io.open(QIODevice::ReadOnly)) return qint64(-1);
        for (const QByteArray& line : io.readAll().split('\n'))
            if (line.startsWith("syscr:")) return line.mid(6).trimmed().toLongLong();
        return qint64(-1);
    };
    ASSERT_GE(readsMade(), 0);
    bool stoppedMidway = false;
    for (int attempt = 0; attempt < 5 && !stoppedMidway; ++attempt) {
        const qint64 before = readsMade();
        auto reading = std::async(std::launch::async, [&] { return desktop.client().focusedWindowTree(pid, {}); });
        // A few hundred of its thousands of calls answered.
        while (reading.wait_for(std::chrono::seconds(0)) != std::future_status::ready && readsMade() < before + 200)
            QThread::yieldCurrentThread();
        ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(15)), std::future_status::ready) << "the reading hung";
        const auto read = reading.get();
        ASSERT_EQ(::kill(pid_t(pid), SIGCONT), 0);
        if (read && *read) {
            // Read whole before the stop came: tried again. A part of it is never an answer.
            ASSERT_EQ(elementCount((*read)->root), elements);
            continue;
        }
        stoppedMidway = true;
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), DesktopError::noSuchApplication);
    }
    ASSERT_TRUE(stoppedMidway) << "every reading ended before the stop";
    // Answering again, it is read whole again.
    EXPECT_TRUE(waitUntil([&] {
        const auto again = desktop.client().focusedWindowTree(pid, {});
        return again && *again && elementCount((*again)->root) == elements;
    }));
}

// A press on an application that has left did not happen: that is not "no reply".
TEST(AtSpiAccessibilityClientOnADesktop, APressOnAGoneApplicationIsNoSuchApplication) {
    START_DESKTOP(desktop);
    const qint64 pid = desktop.launch(kWidgets, kWidgetsTitle);
    ASSERT_NE(pid, 0);
    const AccessibilityWindowTree tree = desktop.tree(pid);
    const AccessibilityElement* apply = findTitled(tree.root, QStringLiteral("AXButton"), QStringLiteral("Apply"));
    const AccessibilityElement* name = findTitled(tree.root, QStringLiteral("AXTextField"), QStringLiteral("Name"));
    ASSERT_TRUE(apply && name);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !desktop.client().element(apply->id).has_value(); }));
    EXPECT_EQ(desktop.client().press(apply->id).error(), DesktopError::noSuchApplication);
    EXPECT_EQ(desktop.client().setValue(name->id, QStringLiteral("x")).error(), DesktopError::noSuchApplication);
}

// The GTK calculator on a desktop of its own, its window read whole and its display found.
struct OpenCalculator {
    AccessibleDesktop desktop;
    qint64 pid = 0;
    AccessibilityWindowTree tree;
    const AccessibilityElement* display = nullptr;

    // Empty once it is open; else what kept it from opening.
    QString open() {
        const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
        if (calculator.isEmpty())
            return QStringLiteral("needs gnome-calculator (scripts/bootstrap installs package gnome-calculator)");
        if (const QString missing = desktop.start(); !missing.isEmpty()) return missing;
        pid = desktop.launch(calculator, QStringLiteral("Calculator"));
        if (pid == 0) return QStringLiteral("the calculator did not come up");
        tree = desktop.tree(pid);
        display = findElement(tree.root, [](const AccessibilityElement& e) {
            return e.role == QLatin1String("AXTextArea") && e.editable && e.value.has_value();
        });
        if (display == nullptr) return QStringLiteral("the calculator's window has no display");
        return {};
    }
};

#define OPEN_CALCULATOR(opened) \
    OpenCalculator opened;      \
    if (const QString failed = opened.open(); !failed.isEmpty()) GTEST_FAIL() << failed.toStdString()

TEST(AtSpiAccessibilityClientOnADesktop, ReadsAndPressesTheGtkCalculator) {
    OPEN_CALCULATOR(calculator);
    auto& [desktop, pid, tree, display] = calculator;
    for (const char* title : {"1", "+", "=", "π"}) {
        const AccessibilityElement* button =
            findTitled(tree.root, QStringLiteral("AXButton"), QString::fromUtf8(title));
        ASSERT_NE(button, nullptr) << title;
        EXPECT_TRUE(button->pressable && button->enabled && !button->hidden) << title;
    }
    for (const char* wrong : {"1 1", "+ +", "GtkButton"})
        EXPECT_EQ(
            findElement(tree.root, [&](const AccessibilityElement& e) { return e.title == QLatin1String(wrong); }),
            nullptr)
            << wrong;
    // GTK 4 keeps its tree in the accessibility cache, which the walk reads it from: every
    // element of the walk reads the same alone.
    int compared = 0;
    const auto sameAlone = [&](const auto& self, const AccessibilityElement& walked) -> void {
        const auto alone = desktop.client().element(walked.id);
        ASSERT_TRUE(alone.has_value()) << walked.role.toStdString() << " " << walked.title.toStdString();
        EXPECT_EQ(std::tie(alone->role, alone->title, alone->value, alone->identifier, alone->frame),
                  std::tie(walked.role, walked.title, walked.value, walked.identifier, walked.frame))
            << walked.role.toStdString() << " " << walked.title.toStdString();
        EXPECT_EQ(std::tuple(alone->enabled, alone->hidden, alone->pressable, alone->editable),
                  std::tuple(walked.enabled, walked.hidden, walked.pressable, walked.editable))
            << walked.role.toStdString() << " " << walked.title.toStdString();
        ++compared;
        for (const AccessibilityElement& child : walked.children) self(self, child);
    };
    sameAlone(sameAlone, tree.root);
    EXPECT_GT(compared, 50);

    const auto displayReads = [&](const char* text) {
        return waitUntil([&] {
            const auto read = desktop.client().element(display->id);
            return read && read->value == QLatin1String(text);
        });
    };
    const AccessibilityElement* one = findTitled(tree.root, QStringLiteral("AXButton"), QStringLiteral("1"));
    ASSERT_TRUE(desktop.client().press(one->id).has_value());
    // GTK clicks a quarter second after the press: the press answers once it has.
    const auto pressed = desktop.client().element(display->id);
    ASSERT_TRUE(pressed.has_value());
    EXPECT_EQ(pressed->value, QStringLiteral("1"));
    EXPECT_TRUE(displayReads("1"));
    // Its caret is counted in characters and read in UTF-16 units.
    EXPECT_EQ(desktop.client().selectedRange(display->id).value_or(std::nullopt),
              (std::optional(AccessibilityTextRange{1, 0})));

    // Its extents are relative to its window; placed by the window list they are where
    // a click lands.
    const AccessibilityElement* seven = findTitled(tree.root, QStringLiteral("AXButton"), QStringLiteral("7"));
    ASSERT_TRUE(seven && seven->frame);
    const auto at = desktop.client().elementAt(seven->frame->center(), pid);
    ASSERT_TRUE(at && *at);
    // The deepest element there is the button's label.
    EXPECT_TRUE((*at)->id == seven->id || (*at)->parent == seven->id) << (*at)->role.toStdString();
    // Where the button is now: a window still settling on a loaded machine may have moved.
    const auto sevenNow = desktop.client().element(seven->id);
    ASSERT_TRUE(sevenNow && sevenNow->frame);
    const QPoint centre = sevenNow->frame->center();
    if (!desktop.screen().sendKeys({QStringLiteral("click:%1,%2").arg(centre.x()).arg(centre.y())}))
        GTEST_FAIL() << "needs libxtst6 (scripts/bootstrap installs package libxtst6)";
    const bool clicked = displayReads("17");
    const auto shown = desktop.client().element(display->id);
    EXPECT_TRUE(clicked) << "the display reads \"" << (shown && shown->value ? shown->value->toStdString() : "")
                         << "\" after a click at " << centre.x() << "," << centre.y() << " (the first reading put 7 at "
                         << seven->frame->center().x() << "," << seven->frame->center().y() << ")";
}

// A run of presses is planned for all its elements at once and still pressed one by one:
// an element that cannot be pressed stops the run there, those before it have taken effect
// and none after it is pressed; a button pressed twice in a row clicks twice.
TEST(AtSpiAccessibilityClientOnADesktop, PressesTheGtkCalculatorsKeysInOrderUntilOneCannotBePressed) {
    OPEN_CALCULATOR(calculator);
    auto& [desktop, pid, tree, display] = calculator;
    std::map<std::string, AccessibilityElementId> key;
    for (const char* title : {"1", "2", "7", "+"}) {
        const AccessibilityElement* button =
            findTitled(tree.root, QStringLiteral("AXButton"), QString::fromUtf8(title));
        ASSERT_NE(button, nullptr) << title;
        key[title] = button->id;
    }
    const auto shown = [&] {
        const auto read = desktop.client().element(display->id);
        return read && read->value ? *read->value : QStringLiteral("(unreadable)");
    };
    constexpr AccessibilityElementId unknown = 999999;

    struct Case {
        std::vector<AccessibilityElementId> elements;
        int pressed;
        std::optional<DesktopError> error;
        QString shows;  // read as soon as the run answers
    };
    const Case cases[] = {
        {{key["1"], unknown, key["2"]}, 1, DesktopError::noSuchElement, QStringLiteral("1")},
        {{key["2"], key["+"], key["7"], key["7"]}, 4, std::nullopt, QStringLiteral("12+77")},
    };
    for (const Case& each : cases) {
        const AccessibilityClient::PressRun run = desktop.client().pressInOrder(each.elements);
        EXPECT_EQ(run.pressed, each.pressed);
        EXPECT_EQ(run.error, each.error);
        EXPECT_EQ(shown(), each.shows) << each.elements.size() << " keys";
    }
}

}  // namespace
}  // namespace qm::atspiaccessibilityclienttests
