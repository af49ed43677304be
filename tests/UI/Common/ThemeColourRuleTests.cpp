#include <gtest/gtest.h>

#include <QColor>
#include <QDirIterator>
#include <QFile>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSet>

#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

// Every colour of the views is named once, in Theme.qml; a view that writes a colour
// itself drifts from the palette unseen. "transparent" stays allowed anywhere: it is
// the absence of a fill, not a shade to keep in step.
QStringList literalColours(const QString& name, const QString& source) {
    static const QRegularExpression hex(QStringLiteral(R"(["']#[0-9a-fA-F]{3,12}["'])"));
    static const QRegularExpression constructed(QStringLiteral(R"(\bQt\.(rgba|hsla|hsva)\s*\()"));
    static const QRegularExpression quoted(QStringLiteral(R"(["']([A-Za-z]+)["'])"));
    static const QSet<QString> named = [] {
        QSet<QString> names;
        for (const QString& colour : QColor::colorNames()) names.insert(colour.toLower());
        names.remove(QStringLiteral("transparent"));
        return names;
    }();
    QStringList found;
    const QStringList lines = source.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        bool literal = line.contains(hex) || line.contains(constructed);
        for (auto it = quoted.globalMatch(line); !literal && it.hasNext();)
            literal = named.contains(it.next().captured(1).toLower());
        if (literal) found.append(QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(line.trimmed()));
    }
    return found;
}

TEST(ThemeColourRuleTest, OnlyTheThemeWritesColours) {
    int files = 0;
    bool sawTheme = false;
    QStringList found;
    for (QDirIterator it(QStringLiteral(":/Quillmere/UI"), {QStringLiteral("*.qml"), QStringLiteral("*.js")},
                         QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        if (it.fileName() == QStringLiteral("Theme.qml")) {
            sawTheme = true;
            EXPECT_FALSE(literalColours(path, source).isEmpty()) << "the rule no longer sees the palette's colours";
            continue;
        }
        found += literalColours(path, source);
        ++files;
    }
    EXPECT_TRUE(sawTheme) << "the theme is bundled with the views";
    EXPECT_GT(files, 10) << "the views' sources are bundled";
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

TEST(ThemeColourRuleTest, TheRuleTellsLiteralColoursFromNamedOnes) {
    const struct {
        const char* source;
        bool flagged;
    } cases[] = {
        {"color: \"#e6edf3\"", true},
        {"color: '#fff'", true},
        {"color: \"#80ffffff\"", true},
        {"color: Qt.rgba(1, 1, 1, 0.55)", true},
        {"color: Qt.hsla(0.5, 1, 0.5, 1)", true},
        {"color: Qt.hsva (0.5, 1, 0.5, 1)", true},
        {"color: \"white\"", true},
        {"color: selected ? 'Black' : Theme.textPrimary", true},
        {"gradient.addColorStop(0, \"steelblue\")", true},
        {"color: \"transparent\"", false},
        {"color: Theme.textCaption", false},
        {"color: Theme.withAlpha(node.tint, 0.16)", false},
        {"text: \"Whiteboard\"", false},
        {"name: \"checkmark.circle.fill\"", false},
        {"objectName: \"#notAColour\"", false},
        {"// the white glass capsule", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!literalColours("case", QString::fromUtf8(c.source)).isEmpty(), c.flagged) << c.source;
    }
}

// Tints from data keep their hue and take the alpha they are given, whatever alpha
// they came with; a faded colour keeps its hue and scales its own alpha; the glass
// fill lightens with its material's share of the layer.
TEST(ThemeTest, DerivedColoursKeepTheHueAndSetTheAlpha) {
    QmlHarness ui;
    ASSERT_NE(ui.loadInline(R"(
import QtQuick
Item {
    property color halfTint: Theme.withAlpha(Qt.rgba(0.2, 0.4, 0.8, 0.5), 0.16)
    property color glassWithoutMaterial: Theme.glassFill(0, 0.42)
    property color glassAllMaterial: Theme.glassFill(0.5, 0.5)
    property color halfFaded: Theme.faded(Qt.rgba(0.2, 0.4, 0.8, 0.5), 0.5)
    property color opaqueFaded: Theme.faded(Theme.chatBad, 0.3)
})"),
              nullptr);
    const struct {
        const char* property;
        double red, green, blue, alpha;
    } cases[] = {
        {"halfTint", 0.2, 0.4, 0.8, 0.16},           {"glassWithoutMaterial", 0, 0, 0, 0.42},
        {"glassAllMaterial", 0.42, 0.48, 0.56, 0.5}, {"halfFaded", 0.2, 0.4, 0.8, 0.25},
        {"opaqueFaded", 1, 0.451, 0.38, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        const QColor colour = ui.root()->property(c.property).value<QColor>();
        EXPECT_NEAR(colour.redF(), c.red, 1e-4);
        EXPECT_NEAR(colour.greenF(), c.green, 1e-4);
        EXPECT_NEAR(colour.blueF(), c.blue, 1e-4);
        EXPECT_NEAR(colour.alphaF(), c.alpha, 1e-4);
    }
}

}  // namespace
}  // namespace qm
