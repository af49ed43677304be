// Reading the daemon's window list and window state into windows, numbered controls,
// context lines and a signature.
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>

#include "ComputerUse/Observation/WindowStateParsing.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::test {
namespace {

using namespace ComputerControl;

QJsonObject element(int index, QString role, QString label, int depth = 1) {
    return {{"element_index", index},
            {"element_token", QStringLiteral("T%1").arg(index)},
            {"role", role},
            {"label", label},
            {"depth", depth}};
}

TEST(WindowListParsing, KeepsOnlyAddressableWindowsAndReadsTheirFields) {
    const QJsonObject result{
        {"nested",
         QJsonObject{
             {"windows", QJsonArray{
                             QJsonObject{{"window_id", 7},
                                         {"title", QString("Draft\u200B\n")},
                                         {"z_index", 3},
                                         {"is_on_screen", true},
                                         {"bounds", QJsonObject{{"x", 5}, {"y", 6}, {"width", 640}, {"height", 480}}}},
                             QJsonObject{{"id", 8}, {"bounds", QJsonObject{{"width", 100}, {"height", 100}}}},
                             QJsonObject{{"window_id", 0}, {"bounds", QJsonObject{{"width", 100}, {"height", 100}}}},
                             QJsonObject{{"window_id", 9}, {"bounds", QJsonObject{{"width", 1}, {"height", 100}}}},
                             QJsonValue("not a window"),
                         }}}}};
    const QList<ComputerControlPolicy::WindowCandidate> windows = parsedWindows(result);
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[0], (ComputerControlPolicy::WindowCandidate{7, "Draft", 3, true, QRectF(5, 6, 640, 480)}));
    EXPECT_EQ(windows[1].id, 8);
    EXPECT_FALSE(windows[1].z.has_value());
    EXPECT_FALSE(windows[1].onScreen);
}

TEST(ControlNumbering, RoleClassesAndLabels) {
    const struct {
        const char* role;
        bool actionable;
        bool editable;
        const char* label;
    } cases[] = {
        {"AXButton", true, false, "button"},
        {"AXPopUpButton", true, false, "popupbutton"},
        {"AXTextField", true, true, "textfield"},
        {"AXSecureTextField", true, true, "securetextfield"},
        {"AXComboBox", true, true, "combobox"},
        {"AXStaticText", false, false, "statictext"},
        {"AXRow", true, false, "row"},
        {"AXGroup", false, false, "group"},
        {"AX_custom_Tab", true, false, " custom tab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        EXPECT_EQ(roleIsActionable(c.role), c.actionable);
        EXPECT_EQ(roleIsEditable(c.role), c.editable);
        EXPECT_EQ(roleLabel(c.role), c.label);
    }
}

TEST(ControlNumbering, ElementFieldsFallBackAndPlaceholdersAreVirtualized) {
    ObservedElement indexed = observedElement({{"index", 4}, {"ax_role", "AXCell"}, {"name", "Row four"}});
    EXPECT_EQ(indexed.elementIndex, 4);
    EXPECT_EQ(indexed.role, "AXCell");
    EXPECT_EQ(indexed.label, "Row four");
    EXPECT_TRUE(indexed.enabled);
    EXPECT_FALSE(indexed.isVirtualized);
    EXPECT_EQ(observedElement({}).role, "AXElement");
    EXPECT_TRUE(observedElement({{"frame", QJsonObject{{"w", 0}, {"h", 20}}}}).isVirtualized);
    EXPECT_FALSE(observedElement({{"frame", QJsonObject{{"w", 0}}}}).isVirtualized);
}

TEST(ControlNumbering, NumbersActionableElementsWithTokensAndGathersDescendantText) {
    QJsonObject noToken = element(9, "AXButton", "No token");
    noToken.remove("element_token");
    const QJsonObject state{{"elements", QJsonArray{
                                             element(0, "AXWindow", "Editor", 0),
                                             element(1, "AXButton", "", 1),
                                             element(2, "AXStaticText", "A", 2),
                                             element(3, "AXStaticText", "A", 2),
                                             element(4, "AXStaticText", "B", 2),
                                             element(5, "AXImage", "AXImage", 2),
                                             element(6, "AXStaticText", "C", 2),
                                             element(7, "AXStaticText", "D", 2),
                                             noToken,
                                             QJsonObject{{"element_index", 10},
                                                         {"element_token", "T10"},
                                                         {"role", "AXTextField"},
                                                         {"label", "Name"},
                                                         {"value", "Ada"},
                                                         {"enabled", false},
                                                         {"depth", 1}},
                                             QJsonObject{{"role", "AXStaticText"}, {"depth", 1}},
                                         }}};
    const ParsedControls parsed = parsedControls(state);
    ASSERT_EQ(parsed.controls.size(), 2u);
    EXPECT_EQ(parsed.controls[0].number, 1);
    EXPECT_EQ(parsed.controls[0].title, QString("A \u00B7 B \u00B7 C"));
    EXPECT_EQ(parsed.controls[1].number, 2);
    EXPECT_EQ(parsed.controls[1].title, "Name");
    EXPECT_EQ(parsed.controls[1].value, "Ada");
    EXPECT_TRUE(parsed.controls[1].editable);
    EXPECT_FALSE(parsed.controls[1].enabled);
    EXPECT_TRUE(parsed.context.contains("[label] A"));
    // The model reads the desktop's role names, never the daemon's role words.
    EXPECT_TRUE(parsed.context.contains(QString("[entry] Name \u2014 Ada")));
    // A text with nothing to say is no context.
    EXPECT_FALSE(parsed.context.contains("[label] AXStaticText"));
    EXPECT_EQ(parsed.context.count("[label] A"), 1);
}

// A control nothing names shows its description (GTK's tooltip), else the desktop's name of
// its role: never our role vocabulary.
TEST(ControlNumbering, AnUnnamedControlShowsItsDescriptionOrTheDesktopsRoleName) {
    QJsonObject described = element(1, "AXButton", "", 1);
    described.insert("description", "Clear all");
    QJsonObject namedAndDescribed = element(4, "AXButton", "Equals", 1);
    namedAndDescribed.insert("description", "Calculate the result");
    const QJsonObject state{
        {"elements", QJsonArray{element(0, "AXWindow", "Calculator", 0), described, element(2, "AXButton", "", 1),
                                element(3, "AXTextArea", "", 1), namedAndDescribed}}};
    const ParsedControls parsed = parsedControls(state);
    QStringList titles;
    for (const Control& control : parsed.controls) titles.append(control.title);
    EXPECT_EQ(titles, (QStringList{"Clear all", "push button", "text", "Equals"}));
    for (const QString& line : parsed.context) EXPECT_FALSE(line.contains("AX")) << line.toStdString();
}

TEST(ControlNumbering, AnEditorTakesTheOneHeadingOfItsNearestGroupWithoutAnotherEditor) {
    auto at = [](int index, QString role, QString label, int depth) { return element(index, role, label, depth); };
    const QJsonObject state{{"elements", QJsonArray{
                                             at(0, "AXWindow", "Chat", 0),
                                             at(1, "AXGroup", "", 1),
                                             at(2, "AXHeading", "General", 2),
                                             at(3, "AXGroup", "", 2),
                                             at(4, "AXHeading", "Thread", 3),
                                             at(5, "AXHeading", "Replies", 3),
                                             at(6, "AXTextArea", "Message", 3),
                                             at(7, "AXGroup", "", 1),
                                             at(8, "AXTextField", "Search", 2),
                                             at(9, "AXTextField", "Filter", 2),
                                         }}};
    const ParsedControls parsed = parsedControls(state);
    ASSERT_EQ(parsed.controls.size(), 3u);
    EXPECT_EQ(parsed.controls[0].destinationContext, QStringList{});  // two headings, then two, then a second editor
    EXPECT_EQ(parsed.controls[1].destinationContext, QStringList{});
    std::vector<ObservedElement> simple{observedElement(at(0, "AXGroup", "", 0)),
                                        observedElement(at(1, "AXHeading", "Inbox", 1)),
                                        observedElement(at(2, "AXTextField", "To", 1))};
    EXPECT_EQ(destinationHeadings(2, simple), QStringList{"Inbox"});
    EXPECT_EQ(destinationHeadings(0, simple), QStringList{});
}

TEST(ControlNumbering, AtMost700ElementsAreParsed) {
    QJsonArray elements;
    for (int i = 0; i < 750; ++i) elements.append(element(i, "AXButton", QStringLiteral("B%1").arg(i)));
    EXPECT_EQ(parsedControls({{"elements", elements}}).controls.size(), 700u);
}

TEST(ControlNumbering, TheSignatureJoinsTitleControlsAndContext) {
    EXPECT_EQ(semanticSignature({}, {}, "Editor"), "Editor");
    Control save;
    save.elementIndex = 3;
    save.axRole = "AXButton";
    save.title = "Save";
    save.enabled = false;
    EXPECT_EQ(semanticSignature({save}, {"[heading] Top"}, "Editor"),
              QString("Editor\x1F"
                      "3|AXButton|Save||false\x1F[heading] Top"));
}

TEST(VisualFrame, LoadsARegularImageFileAndRefusesLinksAndSlivers) {
    QTemporaryDir folder;
    auto desktop = std::make_shared<SimulatedDesktop>(folder.path());
    const DesktopServices services = SimulatedDesktop::services(desktop);
    ImageCodec& codec = *services.images;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(folder.filePath("window.png")));
    const std::optional<VisualFrame> frame = loadVisualFrame(folder.filePath("window.png"), codec);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->widthPixels, 40);
    EXPECT_EQ(frame->heightPixels, 30);
    EXPECT_TRUE(frame->jpeg.startsWith("\xFF\xD8"));

    ASSERT_TRUE(QFile::link(folder.filePath("window.png"), folder.filePath("link.png")));
    EXPECT_FALSE(loadVisualFrame(folder.filePath("link.png"), codec).has_value());
    QImage sliver(1, 30, QImage::Format_RGB32);
    sliver.fill(Qt::gray);
    ASSERT_TRUE(sliver.save(folder.filePath("sliver.png")));
    EXPECT_FALSE(loadVisualFrame(folder.filePath("sliver.png"), codec).has_value());
    EXPECT_FALSE(loadVisualFrame(folder.filePath("missing.png"), codec).has_value());
}

}  // namespace
}  // namespace qm::test
