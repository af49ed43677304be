// Pointer actions at a point of a window's screenshot: the mapping from thousandths to
// pixels, the re-checks of the window and its image before the effect, the daemon's
// arguments and the local hover, through the fake daemon's answers on a manual clock.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "ComputerUse/Actions/PointerActionRig.h"
#include "ComputerUse/Actions/VisualPoints.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "Core/Tools/ToolCallKeys.h"

namespace qm::test {
namespace {

using namespace ComputerControl;
using namespace std::chrono_literals;

class VisualPointTest : public ::testing::Test {
protected:
    void SetUp() override { editor = rig.installEditor(); }

    // A snapshot with the window's screenshot and signature, as a visual listing leaves one.
    ControlSnapshot visualSnapshot() {
        const QString path = rig.host.sessionDirectory(editor).value_or(QString()) + QStringLiteral("/listed.png");
        const auto state = rig.run(rig.reader.windowState(
            WindowStateReader::Read{editor, rig.windowOf(editor.processIdentifier), path, maximumElements, true, {}}));
        EXPECT_TRUE(state.has_value());
        const std::optional<VisualFrame> frame = loadVisualFrame(path, *rig.environment.desktop.images);
        EXPECT_TRUE(frame.has_value());
        ControlSnapshot snapshot = rig.snapshotOf(editor, QSize(frame->widthPixels, frame->heightPixels));
        snapshot.visualJPEG = frame->jpeg;
        const ParsedControls parsed = parsedControls(state.value_or(QJsonObject()));
        snapshot.semanticSignature = semanticSignature(parsed.controls, parsed.context, snapshot.windowTitle);
        rig.store.setControlSnapshot(snapshot);
        rig.host.calls.clear();
        return snapshot;
    }
    // What the gate merges for a point of the snapshot; the editor's window lies at 0,0, 800 × 600.
    static QJsonObject bound(const ControlSnapshot& snapshot, int x, int y, QString action = QStringLiteral("click"),
                             QJsonObject extra = {}) {
        QJsonObject args{{"visual_snapshot_token", snapshot.publicToken},
                         {GateKeys::kSnapshotToken, snapshot.publicToken},
                         {GateKeys::kVisualWidth, snapshot.visualWidthPixels.value_or(0)},
                         {GateKeys::kVisualHeight, snapshot.visualHeightPixels.value_or(0)},
                         {GateKeys::kVisualX, x},
                         {GateKeys::kVisualY, y},
                         {GateKeys::kVisualToX, x},
                         {GateKeys::kVisualToY, y},
                         {GateKeys::kPointerAction, action},
                         {GateKeys::kPointerModifiers, QJsonArray()},
                         {GateKeys::kVisualWindowX, 0.0},
                         {GateKeys::kVisualWindowY, 0.0},
                         {GateKeys::kVisualWindowWidth, 800.0},
                         {GateKeys::kVisualWindowHeight, 600.0}};
        for (auto it = extra.begin(); it != extra.end(); ++it) args.insert(it.key(), it.value());
        return args;
    }
    QJsonObject click(const ControlSnapshot& snapshot, QJsonObject args, ComputerControlEffectContext effect = {}) {
        return rig.run(points.clickSnapshotPoint(snapshot, std::move(args), std::move(effect)));
    }

    PointerActionRig rig;
    VisualPoints points{rig.services};
    Target editor;
};

TEST(VisualPointPixels, ThousandthsMapOntoTheFirstToLastPixel) {
    const QList<std::tuple<qint64, int, int>> cases{{0, 1000, 0}, {1000, 1000, 999}, {500, 1000, 499},
                                                    {1000, 2, 1}, {333, 1600, 532},  {999, 7, 5}};
    for (const auto& [permille, size, pixel] : cases)
        EXPECT_EQ(VisualPoints::pixelOf(permille, size), pixel) << permille << " of " << size;
}

TEST_F(VisualPointTest, APointOutsideTheImageBindsNothingAndAsksNothing) {
    const ControlSnapshot snapshot = visualSnapshot();
    for (const auto& [x, y] : QList<std::pair<qint64, qint64>>{{-1, 0}, {1001, 0}, {0, -1}, {500, 1001}}) {
        const auto binding = rig.run(points.visualPointBinding({snapshot.publicToken, x, y, "click", {}, {}, {}}, {}));
        EXPECT_FALSE(binding.has_value()) << x << "," << y;
    }
    EXPECT_TRUE(rig.host.calls.empty());
}

TEST_F(VisualPointTest, ABoundPointIsMappedOntoTheImageAndRemembersTheWindowsPlace) {
    const ControlSnapshot snapshot = visualSnapshot();
    ASSERT_EQ(snapshot.visualWidthPixels, 800);
    const auto binding =
        rig.run(points.visualPointBinding({snapshot.publicToken, 500, 1000, "drag", 0, 1000, {"shift"}}, {}));
    ASSERT_TRUE(binding.has_value());
    EXPECT_EQ(binding->value(GateKeys::kVisualX).toInteger(), 399);  // trunc(0.5 × 799)
    EXPECT_EQ(binding->value(GateKeys::kVisualY).toInteger(), 599);
    EXPECT_EQ(binding->value(GateKeys::kVisualToX).toInteger(), 0);
    EXPECT_EQ(binding->value(GateKeys::kVisualToY).toInteger(), 599);
    EXPECT_EQ(binding->value(GateKeys::kVisualWindowWidth).toDouble(), 800.0);
    EXPECT_EQ(binding->value(GateKeys::kPointerModifiers).toArray(), QJsonArray{"shift"});
    EXPECT_EQ(binding->value(GateKeys::kSnapshotToken).toString(), snapshot.publicToken);
    EXPECT_TRUE(binding->value(GateKeys::kComputerControlVisual).toBool());
    EXPECT_EQ(rig.store.controlSnapshot()->publicToken, snapshot.publicToken);

    // A click without an end ends where it starts.
    const auto click = rig.run(points.visualPointBinding({snapshot.publicToken, 0, 0, "click", {}, {}, {}}, {}));
    ASSERT_TRUE(click.has_value());
    EXPECT_EQ(click->value(GateKeys::kVisualToX).toInteger(), 0);
    EXPECT_EQ(click->value(GateKeys::kVisualToY).toInteger(), 0);
}

TEST_F(VisualPointTest, ABindingIsRefusedForAThinImageAHalfDragOrAForbiddenModifier) {
    const ControlSnapshot snapshot = visualSnapshot();
    const QList<VisualPoints::Request> refused{
        {snapshot.publicToken, 10, 10, "drag", 20, {}, {}},
        {snapshot.publicToken, 10, 10, "drag", 20, 1001, {}},
        {snapshot.publicToken, 10, 10, "double_click", {}, {}, {"cmd"}},
        {snapshot.publicToken, 10, 10, "click", {}, {}, {"cmd", "cmd"}},
        {snapshot.publicToken, 10, 10, "click", {}, {}, {"meta"}},
        {snapshot.publicToken, 10, 10, "scroll", {}, {}, {}},
    };
    for (const VisualPoints::Request& request : refused)
        EXPECT_FALSE(rig.run(points.visualPointBinding(request, {})).has_value()) << qPrintable(request.pointerAction);
    ControlSnapshot thin = snapshot;
    thin.publicToken = newPublicToken();
    thin.visualHeightPixels = 1;
    rig.store.setControlSnapshot(thin);
    EXPECT_FALSE(rig.run(points.visualPointBinding({thin.publicToken, 10, 10, "click", {}, {}, {}}, {})).has_value());
    EXPECT_TRUE(rig.callsOf("list_windows").empty());
}

TEST_F(VisualPointTest, AWindowMovedSinceTheBindingRefusesTheClickThroughTheDriverEntry) {
    const ControlSnapshot snapshot = visualSnapshot();
    const QJsonObject result =
        rig.run(points.clickBoundVisualPoint(bound(snapshot, 100, 40, "click", {{GateKeys::kVisualWindowX, 0.6}}), {}));
    EXPECT_EQ(result.value("error").toString(),
              "The app window moved or resized after visual grounding. Inspect it visually again before clicking.");
    EXPECT_FALSE(rig.store.controlSnapshot().has_value());
    EXPECT_TRUE(rig.callsOf("click").empty());
}

TEST_F(VisualPointTest, TheWindowMayDriftHalfAPointButNotMore) {
    struct Case {
        QString key;
        double value;
        bool moved;
    };
    const QList<Case> cases{{GateKeys::kVisualWindowX, 0.5, false},
                            {GateKeys::kVisualWindowX, 0.6, true},
                            {GateKeys::kVisualWindowY, -0.6, true},
                            {GateKeys::kVisualWindowWidth, 800.5, false},
                            {GateKeys::kVisualWindowHeight, 599.4, true}};
    for (const Case& c : cases) {
        const ControlSnapshot snapshot = visualSnapshot();
        const QJsonObject result = click(snapshot, bound(snapshot, 100, 40, "click", {{c.key, c.value}}));
        if (c.moved) {
            EXPECT_EQ(result.value("error").toString(),
                      "The app window moved or resized after visual grounding. Inspect it visually again before "
                      "clicking.")
                << qPrintable(c.key) << " " << c.value;
            EXPECT_EQ(result.value("failure_code").toString(), "computer_control_snapshot_stale");
            EXPECT_EQ(result.value("automatic_recovery").toString(), "list_controls_visual");
            EXPECT_FALSE(result.value("effect_committed").toBool());
            EXPECT_TRUE(rig.callsOf("click").empty());
        } else {
            EXPECT_EQ(rig.callsOf("click").size(), 1u) << qPrintable(c.key) << " " << c.value;
        }
        EXPECT_FALSE(rig.store.controlSnapshot().has_value());
    }
}

TEST_F(VisualPointTest, AWindowNoLongerListedCountsAsMoved) {
    ControlSnapshot snapshot = visualSnapshot();
    snapshot.windowID += 1;
    const QJsonObject result = click(snapshot, bound(snapshot, 100, 40));
    EXPECT_EQ(result.value("automatic_recovery").toString(), "list_controls_visual");
    EXPECT_FALSE(rig.store.controlSnapshot().has_value());
}

TEST_F(VisualPointTest, AClickThatChangesNothingVisibleIsUncertainAndNotToBeRepeated) {
    const ControlSnapshot snapshot = visualSnapshot();
    const QJsonObject result = click(snapshot, bound(snapshot, 30, 20));
    EXPECT_EQ(result.value("status").toString(), "uncertain");
    EXPECT_TRUE(result.value("effect_committed").toBool());
    EXPECT_TRUE(result.value("driver_delivery_confirmed").toBool());
    EXPECT_EQ(result.value("failure_code").toString(), "computer_control_effect_unverified");
    EXPECT_EQ(result.value("next_required_action").toString(), "list_controls_visual");
    EXPECT_TRUE(result.value("note").toString().contains("do not repeat the click"));
    const auto clicks = rig.callsOf("click");
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].args.value("x").toInteger(), 30);
    EXPECT_EQ(clicks[0].args.value("y").toInteger(), 20);
    EXPECT_EQ(clicks[0].args.value("delivery_mode").toString(), "foreground");
    EXPECT_TRUE(clicks[0].args.value("modifier").isArray());
    // The fresh screenshot of the check is gone again.
    for (const QString& file : rig.host.folderEntries()) EXPECT_FALSE(file.startsWith("fresh-")) << qPrintable(file);
}

TEST_F(VisualPointTest, AnOldOrChangedScreenshotRefusesTheClick) {
    const QString changed =
        QStringLiteral("The visual target changed or its screenshot expired. Re-observe this window before acting.");
    ControlSnapshot snapshot = visualSnapshot();
    rig.clock.advance(16s);
    QJsonObject result = click(snapshot, bound(snapshot, 30, 20));
    EXPECT_EQ(result.value("error").toString(), changed);
    EXPECT_EQ(result.value("next_required_action").toString(), "list_controls_visual");
    EXPECT_FALSE(result.contains("automatic_recovery"));

    // The same image with other controls: a button retitled since.
    snapshot = visualSnapshot();
    const auto tree = rig.desktop->windowTree(quint64(snapshot.windowID), {});
    ASSERT_TRUE(tree && *tree && !(*tree)->root.children.empty());
    rig.desktop->retitle((*tree)->root.children.front().id, QStringLiteral("Renamed"));
    result = click(snapshot, bound(snapshot, 30, 20));
    EXPECT_EQ(result.value("error").toString(), changed);
    EXPECT_TRUE(rig.callsOf("click").empty());
    EXPECT_FALSE(rig.store.controlSnapshot().has_value());
}

TEST_F(VisualPointTest, EachActionSendsItsOwnDaemonArguments) {
    struct Case {
        QString action;
        QStringList modifiers;
        QStringList sent;
        QStringList absent;
    };
    const QList<Case> cases{
        {"drag", {"shift"}, {"from_x", "from_y", "to_x", "to_y", "duration_ms", "steps", "modifier"}, {"x", "y"}},
        {"double_click", {}, {"x", "y"}, {"modifier"}},
        {"right_click", {"cmd", "ctrl"}, {"x", "y", "modifier"}, {}},
    };
    for (const Case& c : cases) {
        const ControlSnapshot snapshot = visualSnapshot();
        QJsonObject args = bound(snapshot, 30, 20, c.action,
                                 {{GateKeys::kVisualToX, 300},
                                  {GateKeys::kVisualToY, 200},
                                  {GateKeys::kPointerModifiers, QJsonArray::fromStringList(c.modifiers)}});
        const QJsonObject result = click(snapshot, args);
        const auto calls = rig.callsOf(c.action);
        ASSERT_EQ(calls.size(), 1u) << qPrintable(c.action) << " " << qPrintable(result.value("error").toString());
        for (const QString& key : c.sent) EXPECT_TRUE(calls[0].args.contains(key)) << qPrintable(c.action + key);
        for (const QString& key : c.absent) EXPECT_FALSE(calls[0].args.contains(key)) << qPrintable(c.action + key);
        if (c.action == u"drag") {
            EXPECT_EQ(calls[0].args.value("from_x").toInteger(), 30);
            EXPECT_EQ(calls[0].args.value("to_x").toInteger(), 300);
            EXPECT_EQ(calls[0].args.value("to_y").toInteger(), 200);
            EXPECT_EQ(calls[0].args.value("duration_ms").toInteger(), 350);
            EXPECT_EQ(calls[0].args.value("steps").toInteger(), 20);
        }
    }
}

TEST_F(VisualPointTest, ADragWithoutAnEndOrARefusedModifierIsStale) {
    const ControlSnapshot snapshot = visualSnapshot();
    QJsonObject args = bound(snapshot, 30, 20, "drag");
    args.remove(GateKeys::kVisualToY);
    EXPECT_EQ(click(snapshot, args).value("failure_code").toString(), "computer_control_snapshot_stale");
    EXPECT_TRUE(rig.store.controlSnapshot().has_value()) << "nothing happened: the snapshot stays";
    const QJsonObject modified =
        click(snapshot, bound(snapshot, 30, 20, "double_click", {{GateKeys::kPointerModifiers, QJsonArray{"cmd"}}}));
    EXPECT_EQ(modified.value("failure_code").toString(), "computer_control_snapshot_stale");
    EXPECT_TRUE(rig.callsOf("drag").empty());
    EXPECT_TRUE(rig.callsOf("double_click").empty());
}

TEST_F(VisualPointTest, AHoverMovesThePointerOverTheFrontWindow) {
    const ControlSnapshot snapshot = visualSnapshot();
    const QJsonObject result = click(snapshot, bound(snapshot, 400, 300, "hover"));
    EXPECT_EQ(result.value("status").toString(), "uncertain");
    EXPECT_FALSE(result.value("driver_delivery_confirmed").toBool());
    EXPECT_EQ(result.value("failure_code").toString(), "computer_control_effect_unverified");
    // The image is the window's own size here: pixels and points coincide.
    EXPECT_TRUE(rig.desktop->postedEvents().contains("move:400,300"));
}

TEST_F(VisualPointTest, AHoverWhileAnotherAppIsInFrontIsRefusedAndNothingMoves) {
    const ControlSnapshot snapshot = visualSnapshot();
    SimulatedApplication other = editorWithButtons(1, QStringLiteral("org.example.Other"), QStringLiteral("Other"));
    other.windows.front().frame = QRect(900, 0, 200, 200);
    rig.desktop->install(other);
    const QJsonObject result = click(snapshot, bound(snapshot, 400, 300, "hover"));
    EXPECT_EQ(result.value("error").toString(),
              "Hover requires the observed window's app to be frontmost; open that app and re-observe.");
    EXPECT_FALSE(result.value("effect_committed").toBool());
    EXPECT_TRUE(result.value("verified").toBool());
    EXPECT_EQ(result.value("next_required_action").toString(), "list_controls_visual");
    for (const QString& event : rig.desktop->postedEvents()) EXPECT_FALSE(event.startsWith("move:"));
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(VisualPatch, OnePixelOfTheSquareDecides) {
    QImage base(300, 200, QImage::Format_RGB32);
    base.fill(QColor(90, 120, 150));
    const auto withPixel = [&](int x, int y, QColor colour) {
        QImage changed = base;
        changed.setPixelColor(x, y, colour);
        return png(changed);
    };
    const QByteArray original = png(base);
    struct Case {
        int x;
        int y;
        QByteArray image;
        bool matches;
    };
    const QList<Case> cases{
        {150, 100, original, true},
        {150, 100, withPixel(150 + 64, 100 - 64, QColor(90, 120, 152)), false},  // blue up by 2/255, at the corner
        {150, 100, withPixel(150, 100, QColor(91, 121, 151)), true},             // within 1/255
        {150, 100, withPixel(150 + 65, 100, QColor(0, 0, 0)), true},             // just outside the square
        // Ten pixels from the left edge: columns 0 to 74 only.
        {10, 100, withPixel(74, 100, QColor(0, 0, 0)), false},
        {10, 100, withPixel(75, 100, QColor(0, 0, 0)), true},
        {150, 100, png(base.scaled(299, 200)), false},  // another size
        {150, 100, QByteArray("not an image"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VisualPoints::visualPatchMatches(original, c.image, c.x, c.y), c.matches) << c.x << "," << c.y;
}

}  // namespace
}  // namespace qm::test
