#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "PlatformFakes/SimulatedDesktop.h"
#include "PlatformFakes/SimulatedDesktopScene.h"

namespace qm::simulateddesktopscenetests {
namespace {

std::vector<SimulatedApplication> sceneApplications() {
    SimulatedElement editor{.role = "AXWindow", .title = "Draft", .frame = QRect(100, 100, 800, 600)};
    SimulatedElement toolbar{.role = "AXGroup", .identifier = "toolbar"};
    for (int i = 1; i <= 250; ++i)
        toolbar.children.push_back({.role = "AXButton",
                                    .title = QStringLiteral("Button %1").arg(i),
                                    .enabled = i % 7 != 0,
                                    .frame = QRect(i, 110, 20, 20)});
    editor.children.push_back(toolbar);
    editor.children.push_back({.role = "AXTextArea",
                               .title = "Body",
                               .identifier = "body",
                               .value = QStringLiteral("Dear \"you\",\nhello"),
                               .valueSettable = true,
                               .frame = QRect(110, 200, 700, 400)});
    editor.children.push_back({.role = "AXTextField", .title = "Password", .value = QString(), .secure = true});
    return {
        {.id = "org.example.Editor",
         .name = "Editor",
         .executable = "/usr/bin/editor",
         .categories = {"Office", "TextEditor"},
         .running = true,
         .windows = {{.title = "Draft", .frame = QRect(100, 100, 800, 600), .content = editor},
                     {.title = "Inspector", .frame = QRect(950, 100, 300, 400), .onScreen = false}},
         .menuBar = SimulatedElement{.role = "AXMenuBar",
                                     .children = {{.role = "AXMenuBarItem", .title = "File", .pressable = true}}}},
        {.id = "org.example.Dormant",
         .name = "Dormant",
         .windows = {{.title = "Hidden", .frame = QRect(0, 0, 50, 50)}}},
        {.id = "org.example.Notes",
         .name = "Notes",
         .running = true,
         .windows = {{.title = "Notes", .frame = QRect(0, 0, 400, 300)}}},
    };
}

// What a desktop shows of an element tree, depth first, as one comparable list.
QStringList readings(const AccessibilityElement& element, int depth = 0) {
    QStringList lines{QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                          .arg(depth)
                          .arg(element.id)
                          .arg(element.role, element.title, element.identifier, element.value.value_or("<none>"))
                          .arg(element.enabled)
                          .arg(element.frame ? QStringLiteral("%1,%2 %3x%4")
                                                   .arg(element.frame->x())
                                                   .arg(element.frame->y())
                                                   .arg(element.frame->width())
                                                   .arg(element.frame->height())
                                             : QStringLiteral("-"))};
    for (const AccessibilityElement& child : element.children) lines += readings(child, depth + 1);
    return lines;
}

QStringList world(SimulatedDesktop& desktop) {
    QStringList lines;
    const QList<DesktopWindow> windows = desktop.windows().value();
    for (const DesktopWindow& window : windows) {
        lines.append(QStringLiteral("window %1 %2 %3 %4")
                         .arg(window.id)
                         .arg(window.ownerPid)
                         .arg(window.title)
                         .arg(window.onScreen));
        if (const auto tree = desktop.windowTree(window.id, {}).value()) lines += readings(tree->root);
    }
    const QList<RunningApplication> running = desktop.runningApplications().value();
    for (const RunningApplication& application : running)
        lines.append(QStringLiteral("running %1 %2").arg(application.pid).arg(application.id));
    return lines;
}

TEST(SimulatedDesktopSceneTest, ASavedSceneGivesTwoDesktopsTheSameWorld) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("scene.json");
    ASSERT_TRUE(SimulatedDesktopScene::save(path, sceneApplications()).has_value());

    const auto loaded = SimulatedDesktopScene::load(path);
    ASSERT_TRUE(loaded.has_value()) << describe(loaded.error()).toStdString();
    EXPECT_EQ(SimulatedDesktopScene::encode(*loaded), SimulatedDesktopScene::encode(sceneApplications()));

    SimulatedDesktop original(folder.path());
    for (SimulatedApplication application : sceneApplications()) original.install(std::move(application));
    SimulatedDesktop first(folder.path());
    SimulatedDesktop second(folder.path());
    for (const SimulatedApplication& application : *loaded) {
        first.install(application);
        second.install(application);
    }
    EXPECT_EQ(first.pidOf("org.example.Editor"), 4001);
    EXPECT_EQ(first.pidOf("org.example.Dormant"), 0);
    EXPECT_EQ(first.pidOf("org.example.Notes"), 4002);
    const QStringList shown = world(first);
    EXPECT_EQ(shown.filter(QLatin1String("Button ")).size(), 250);
    EXPECT_EQ(shown, world(second));
    EXPECT_EQ(shown, world(original));
    const auto body = first.elementWithIdentifier("body");
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(first.element(*body)->value, QStringLiteral("Dear \"you\",\nhello"));
    EXPECT_TRUE(first.element(*body)->valueSettable);
    EXPECT_EQ(first.menuBar(4001, {}).value()->children.at(0).title, "File");
}

TEST(SimulatedDesktopSceneTest, AFileThatIsNoSceneSaysWhere) {
    using Kind = SimulatedDesktopSceneError::Kind;
    const struct {
        const char* json;
        SimulatedDesktopSceneError error;
    } cases[] = {
        {"not json", {Kind::malformed, ""}},
        {"[]", {Kind::malformed, ""}},
        {R"({"apps": []})", {Kind::malformed, "apps"}},
        {R"({"applications": [{"name": "A"}]})", {Kind::malformed, "applications[0].id"}},
        {R"({"applications": [{"id": "", "name": "A"}]})", {Kind::malformed, "applications[0].id"}},
        {R"({"applications": [{"id": "a", "name": "A", "running": "yes"}]})",
         {Kind::malformed, "applications[0].running"}},
        {R"({"applications": [{"id": "a", "name": "A", "windows": [{"titel": "x"}]}]})",
         {Kind::malformed, "applications[0].windows[0].titel"}},
        {R"({"applications": [{"id": "a", "name": "A", "windows": [{"frame": {"x": 0, "y": 0, "width": 12.5,
            "height": 3}}]}]})",
         {Kind::malformed, "applications[0].windows[0].frame.width"}},
        {R"({"applications": [{"id": "a", "name": "A", "windows": [{"content": {"role": "AXWindow",
            "children": [{"title": "x"}]}}]}]})",
         {Kind::malformed, "applications[0].windows[0].content.children[0].role"}},
        {R"({"applications": [{"id": "a", "name": "A", "menuBar": {"role": "AXMenuBar", "value": 3}}]})",
         {Kind::malformed, "applications[0].menuBar.value"}},
    };
    for (const auto& scene : cases) {
        const auto parsed = SimulatedDesktopScene::parse(scene.json);
        ASSERT_FALSE(parsed.has_value()) << scene.json;
        EXPECT_EQ(parsed.error(), scene.error) << scene.json << " -> " << parsed.error().detail.toStdString();
    }
    EXPECT_EQ(SimulatedDesktopScene::load("/nonexistent/scene.json").error().kind, Kind::unreadable);
    EXPECT_EQ(describe(SimulatedDesktopSceneError{Kind::malformed, "applications[0].id"}),
              "The scene file is not a scene at applications[0].id.");
}

}  // namespace
}  // namespace qm::simulateddesktopscenetests
