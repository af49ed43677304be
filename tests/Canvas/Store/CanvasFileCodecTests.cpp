#include <gtest/gtest.h>

#include <limits>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Canvas/Store/CanvasBoundsPolicy.h"
#include "Canvas/Store/CanvasFileCodec.h"

using namespace qm;

namespace {

AnnotationStroke stroke(AnnotationStroke::Kind kind, std::optional<QString> text = std::nullopt,
                        std::optional<double> exportScale = std::nullopt) {
    return {QUuid::createUuid(), kind, {QPointF(1.5, -2), QPointF(300, 40.25)}, 3, std::move(text), exportScale};
}

AgentChatQueuedFollowUp followUp(const QString& text, bool paused, std::optional<QUuid> context) {
    return {QUuid::createUuid().toString(QUuid::WithoutBraces),
            text,
            {{QStringLiteral("a1"), QStringLiteral("notes.md"), QStringLiteral("/p/notes.md"),
              AgentChatAttachment::State::queued}},
            QDateTime(QDate(2026, 12, 17), QTime(5, 15, 0, 250), Qt::UTC),
            context,
            paused};
}

// Every key of every kind, each optional value present.
CanvasStoredLayout everyField() {
    TerminalAgentLaunchConfiguration launch;
    launch.sessionMode = TerminalAgentLaunchConfiguration::SessionMode::exact;
    launch.sessionSelector = QStringLiteral("0f3c2a1e-9b7d-4c55-8e21-6a4b3c2d1e0f");
    launch.model = QStringLiteral("opus");
    launch.reasoningEffort = QStringLiteral("high");
    launch.permissionMode = TerminalAgentLaunchConfiguration::PermissionMode::plan;
    launch.fastMode = false;

    AgentChatContinuity continuity;
    continuity.conversationID = QStringLiteral("conv-1");
    continuity.draft = QStringLiteral("half a thought");
    continuity.draftIdentity = QStringLiteral("draft-7");
    continuity.attachments = {{QStringLiteral("b2"), QStringLiteral("shot.png"), QStringLiteral("/p/shot.png"),
                               AgentChatAttachment::State::failed}};
    continuity.queue.waiting = {followUp(QStringLiteral("then run the tests"), true, continuity.queue.contextID)};
    continuity.queue.pendingDispatch = followUp(QStringLiteral("and commit"), false, std::nullopt);

    CanvasStoredNode terminal;
    terminal.kind = CanvasStoredNode::terminalKind;
    terminal.id = QUuid::createUuid();
    terminal.agent = AgentKind::claude;
    terminal.directory = QStringLiteral("/home/u/project");
    terminal.launchConfiguration = launch;
    terminal.title = QStringLiteral("Claude \"quoted\"\nline\x01");
    terminal.x = 340;
    terminal.y = 210.5;
    terminal.width = 760;
    terminal.height = 480;
    terminal.presentation = TerminalPresentationMode::tui;
    terminal.chatContinuity = continuity;

    CanvasStoredNode image;
    image.kind = CanvasStoredNode::imageKind;
    image.id = QUuid::createUuid();
    image.imagePath = QStringLiteral("/home/u/Captures/shot.png");
    image.title = QStringLiteral("Screenshot");
    image.x = -70;
    image.y = -40;
    image.width = 340;
    image.height = 240;
    image.imagePresentation = ImageNodePresentation::expanded;
    image.imageStrokes = QList<AnnotationStroke>{stroke(AnnotationStroke::Kind::text, QStringLiteral("here"), 2)};

    CanvasStoredNode browser;
    browser.kind = CanvasStoredNode::browserKind;
    browser.id = QUuid::createUuid();
    browser.url = QStringLiteral("https://example.com/a?b=c");
    browser.title = QStringLiteral("Browser");
    browser.width = 860;
    browser.height = 620;
    browser.supportsAutomatedMediaPlayback = true;

    CanvasStoredLayout layout;
    layout.nodes = {terminal, image, browser};
    layout.offsetX = -12.5;
    layout.offsetY = 30;
    layout.scale = 1.75;
    layout.strokes = {stroke(AnnotationStroke::Kind::arrow), stroke(AnnotationStroke::Kind::rectangle),
                      stroke(AnnotationStroke::Kind::freehand)};
    layout.layoutMode = CanvasLayoutMode::sideBySide;
    layout.layoutDensity = CanvasLayoutDensity::spacious;
    layout.layoutGap = 24;
    return layout;
}

QJsonObject minimalRoot() { return {{"nodes", QJsonArray{}}, {"offsetX", 0}, {"offsetY", 0}, {"scale", 1}}; }

QByteArray bytes(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject terminalNodeJson() {
    return {{"kind", "terminal"},
            {"id", "A1B2C3D4-0000-4000-8000-00000000000A"},
            {"agent", "codex"},
            {"title", "Codex"},
            {"x", 1},
            {"y", 2},
            {"width", 3},
            {"height", 4}};
}

}  // namespace

TEST(CanvasFileCodec, EveryFieldSurvivesARoundTrip) {
    const CanvasStoredLayout layout = everyField();
    const auto encoded = CanvasFileCodec::encode(layout);
    ASSERT_TRUE(encoded);
    const auto decoded = CanvasFileCodec::decode(*encoded);
    ASSERT_TRUE(decoded) << describe(decoded.error()).toStdString();
    EXPECT_EQ(*decoded, layout);
}

TEST(CanvasFileCodec, WritesOnlyPresentKeysWithUpperCaseIdentifiersAndReferenceDates) {
    CanvasStoredLayout layout = everyField();
    layout.nodes[2].url.reset();
    const auto encoded = CanvasFileCodec::encode(layout);
    ASSERT_TRUE(encoded);
    EXPECT_FALSE(encoded->contains("null"));
    const QJsonObject root = QJsonDocument::fromJson(*encoded).object();
    const QJsonArray nodes = root["nodes"].toArray();

    const QJsonObject browser = nodes[2].toObject();
    EXPECT_EQ(QStringList(browser.keys()),
              (QStringList{"height", "id", "kind", "supportsAutomatedMediaPlayback", "title", "width", "x", "y"}));
    EXPECT_EQ(browser["id"].toString(), layout.nodes[2].id.toString(QUuid::WithoutBraces).toUpper());

    // 2026-12-17 05:15:00.25 UTC is 819_177_300.25 s after 2001-01-01.
    const QJsonObject pending =
        nodes[0].toObject()["chatContinuity"].toObject()["queue"].toObject()["pendingDispatch"].toObject();
    EXPECT_DOUBLE_EQ(pending["queuedAt"].toDouble(), 819'177'300.25);
    EXPECT_FALSE(pending.contains("contextID"));
}

TEST(CanvasFileCodec, ReaderFillsDefaultsAndClampsScaleAndGap) {
    struct Case {
        const char* name;
        QJsonObject extra;
        double scale;
        double gap;
    };
    const QList<Case> cases = {
        {"absent keys", {}, 1, 16},
        {"gap above the range", {{"layoutGap", 100}}, 1, 40},
        {"gap below the range", {{"layoutGap", 2}}, 1, 8},
        {"gap inside the range", {{"layoutGap", 12.5}}, 1, 12.5},
        {"scale below the range", {{"scale", 0.1}}, 0.3, 16},
        {"scale above the range", {{"scale", 9}}, 2.5, 16},
    };
    for (const Case& c : cases) {
        QJsonObject root = minimalRoot();
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) root.insert(it.key(), it.value());
        const auto decoded = CanvasFileCodec::decode(bytes(root));
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_DOUBLE_EQ(decoded->scale, c.scale) << c.name;
        EXPECT_DOUBLE_EQ(decoded->layoutGap, c.gap) << c.name;
        EXPECT_TRUE(decoded->strokes.isEmpty()) << c.name;
        EXPECT_EQ(decoded->layoutMode, CanvasLayoutMode::autoGrid) << c.name;
        EXPECT_EQ(decoded->layoutDensity, CanvasLayoutDensity::comfortable) << c.name;
    }
}

TEST(CanvasFileCodec, RefusesTheWholeFileForAnyUnreadableValue) {
    QJsonObject badStroke = everyField().strokes.first().toJson();
    badStroke["kind"] = "circle";
    QJsonObject bracedId = terminalNodeJson();
    bracedId["id"] = "{A1B2C3D4-0000-4000-8000-00000000000A}";
    QJsonObject unknownAgent = terminalNodeJson();
    unknownAgent["agent"] = "copilot";
    QJsonObject stringX = terminalNodeJson();
    stringX["x"] = "1";
    QJsonObject badLaunch = terminalNodeJson();
    badLaunch["launchConfiguration"] = QJsonObject{{"sessionMode", "resume"}};
    QJsonObject badPresentation = terminalNodeJson();
    badPresentation["presentation"] = "window";
    QJsonObject missingTitle = terminalNodeJson();
    missingTitle.remove("title");

    struct Case {
        const char* name;
        QJsonObject changes;
        QByteArray raw;
        QString path;
    };
    const QList<Case> cases = {
        {"layout mode from a newer version", {{"layoutMode", "bogus"}}, {}, "layoutMode"},
        {"density outside its list", {{"layoutDensity", "roomy"}}, {}, "layoutDensity"},
        {"gap of the wrong type", {{"layoutGap", "16"}}, {}, "layoutGap"},
        {"one bad stroke",
         {{"strokes", QJsonArray{everyField().strokes.first().toJson(), badStroke}}},
         {},
         "strokes[1].kind"},
        {"braced identifier", {{"nodes", QJsonArray{bracedId}}}, {}, "nodes[0].id"},
        {"unknown agent", {{"nodes", QJsonArray{unknownAgent}}}, {}, "nodes[0].agent"},
        {"number as text", {{"nodes", QJsonArray{stringX}}}, {}, "nodes[0].x"},
        {"bad launch settings", {{"nodes", QJsonArray{badLaunch}}}, {}, "nodes[0].launchConfiguration.sessionMode"},
        {"unknown presentation", {{"nodes", QJsonArray{badPresentation}}}, {}, "nodes[0].presentation"},
        {"missing title", {{"nodes", QJsonArray{missingTitle}}}, {}, "nodes[0].title"},
        {"missing scale", {}, R"({"nodes":[],"offsetX":0,"offsetY":0})", "scale"},
        {"not JSON", {}, "{\"nodes\":[", ""},
        {"an array root", {}, "[]", ""},
    };
    for (const Case& c : cases) {
        QJsonObject root = minimalRoot();
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it) root.insert(it.key(), it.value());
        const auto decoded = CanvasFileCodec::decode(c.raw.isEmpty() ? bytes(root) : c.raw);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error().path, c.path) << c.name;
    }
}

TEST(CanvasFileCodec, KeepsCardsOfUnknownKindAndIgnoresUnknownKeys) {
    QJsonObject future = terminalNodeJson();
    future["kind"] = "whiteboard";
    future.remove("agent");
    future["pen"] = "blue";
    QJsonObject lowerCaseId = terminalNodeJson();
    lowerCaseId["id"] = "a1b2c3d4-0000-4000-8000-00000000000b";
    QJsonObject root = minimalRoot();
    root["nodes"] = QJsonArray{future, lowerCaseId};
    root["grid"] = QJsonObject{{"snap", true}};

    const auto decoded = CanvasFileCodec::decode(bytes(root));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->nodes.size(), 2);
    EXPECT_EQ(decoded->nodes[0].kind, QStringLiteral("whiteboard"));
    EXPECT_FALSE(decoded->nodes[0].agent);
    EXPECT_EQ(decoded->nodes[1].id, QUuid::fromString(QStringLiteral("A1B2C3D4-0000-4000-8000-00000000000B")));
}

TEST(CanvasFileCodec, RefusesToEncodeANumberJsonCannotHold) {
    CanvasStoredLayout layout = everyField();
    layout.nodes[1].imageStrokes->first().points.append(QPointF(std::numeric_limits<double>::quiet_NaN(), 0));
    const auto encoded = CanvasFileCodec::encode(layout);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().path, QStringLiteral("nodes[1].imageStrokes[0].points[2]"));
}

TEST(CanvasFileCodec, ReaderHoldsEveryPositionSizeAndCameraWithinBounds) {
    constexpr double huge = 1.79e308;
    QJsonObject node = terminalNodeJson();
    node.insert("x", huge);
    node.insert("y", -huge);
    node.insert("width", 100000);
    node.insert("height", -5);
    // A thumbnail at its own minimum, smaller than other cards, reads back as it was.
    const QJsonObject thumbnail{{"kind", "image"},
                                {"id", "A1B2C3D4-0000-4000-8000-00000000000D"},
                                {"title", "Screenshot"},
                                {"imagePath", "/tmp/shot.png"},
                                {"imagePresentation", "thumbnail"},
                                {"x", 0},
                                {"y", 0},
                                {"width", 300},
                                {"height", 190}};
    QJsonObject root = minimalRoot();
    root.insert("nodes", QJsonArray{node, thumbnail});
    root.insert("offsetX", huge);
    root.insert("offsetY", -huge);
    root.insert("scale", 2);
    root.insert("strokes", QJsonArray{QJsonObject{{"id", "A1B2C3D4-0000-4000-8000-00000000000C"},
                                                  {"kind", "freehand"},
                                                  {"points", QJsonArray{QJsonArray{huge, 5}, QJsonArray{1, -huge}}},
                                                  {"colorIndex", 0}}});

    const auto decoded = CanvasFileCodec::decode(bytes(root));
    ASSERT_TRUE(decoded);
    constexpr double limit = CanvasBoundsPolicy::maximumCoordinate;
    const CanvasStoredNode& card = decoded->nodes.at(0);
    EXPECT_EQ(QPointF(card.x, card.y), QPointF(limit, -limit));
    EXPECT_EQ(QSizeF(card.width, card.height), QSizeF(CanvasBoundsPolicy::maximumCardExtent, 240));
    EXPECT_EQ(QSizeF(decoded->nodes.at(1).width, decoded->nodes.at(1).height), QSizeF(300, 190));
    // The corner of the view shows a canvas point within bounds at the file's scale.
    EXPECT_EQ(QPointF(decoded->offsetX, decoded->offsetY), QPointF(limit * 2, -limit * 2));
    EXPECT_EQ(decoded->strokes.at(0).points, (QList<QPointF>{{limit, 5}, {1, -limit}}));

    // Whatever is done with such numbers next stays a number the file can hold.
    CanvasStoredLayout moved = *decoded;
    moved.offsetX += decoded->offsetX * 1e6;
    moved.nodes[0].x += card.width * 1e6;
    EXPECT_TRUE(CanvasFileCodec::encode(moved));
}
