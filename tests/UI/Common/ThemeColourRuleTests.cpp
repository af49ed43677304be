#include <gtest/gtest.h>

#include <algorithm>

#include <QColor>
#include <QDir>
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

// C++ that hands a view a colour it wrote itself sidesteps the theme just as QML would: a
// view model returning QColor::fromRgbF(1, 0.55, 0.46) holds a second palette. Colours
// built from data (an agent's tint) are no literals. The terminal emulator's own colours,
// its ANSI palette and selection, are the emulator's and not the theme's: they stay in
// UI/Terminal's palette and row painter.
QStringList literalCppColours(const QString& name, const QString& source) {
    static const QRegularExpression hex(QStringLiteral(R"("#[0-9a-fA-F]{3,12}")"));
    static const QRegularExpression word(QStringLiteral(R"(\b0x[fF]{2}[0-9a-fA-F]{6}\b)"));
    static const QRegularExpression global(
        QStringLiteral(R"(\b(Qt::(?!transparent\b)(color0|color1|black|white|darkGray|gray|lightGray|red|green|blue|)"
                       R"(cyan|magenta|yellow|darkRed|darkGreen|darkBlue|darkCyan|darkMagenta|darkYellow)\b|)"
                       R"(QColorConstants::))"));
    static const QRegularExpression constructed(QStringLiteral(R"(\b(QColor(::from\w+)?|qRgba?)\s*\(([^()]*)\))"));
    static const QRegularExpression number(QStringLiteral(R"(^\s*-?(\d+\.?\d*|\.\d+)[fF]?\s*$)"));
    static const QRegularExpression named(QStringLiteral(R"(\bQColor(::fromString)?\s*\(\s*(u8?|QStringLiteral\()?")"));
    QStringList found;
    const QStringList lines = source.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (const qsizetype comment = line.indexOf(QStringLiteral("//")); comment >= 0) line.truncate(comment);
        bool literal = line.contains(hex) || line.contains(word) || line.contains(global) || line.contains(named);
        for (auto it = constructed.globalMatch(line); !literal && it.hasNext();) {
            const QString arguments = it.next().captured(3);
            if (arguments.trimmed().isEmpty()) continue;
            const QStringList parts = arguments.split(u',');
            literal = std::all_of(parts.begin(), parts.end(),
                                  [](const QString& part) { return number.match(part).hasMatch(); });
        }
        if (literal) found.append(QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(lines[i].trimmed()));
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

// Only the terminal emulator's own colours stay in C++; what else under UI feeds a view
// a colour reads it from the theme or from data.
TEST(ThemeColourRuleTest, TheViewsCppWritesNoColours) {
    const QDir root(QStringLiteral(QM_SOURCE_TREE_DIR));
    const QSet<QString> emulator{QStringLiteral("UI/Terminal/TerminalPalette.cpp"),
                                 QStringLiteral("UI/Terminal/TerminalRowPainter.cpp")};
    int files = 0;
    QStringList found;
    QSet<QString> emulatorSeen;
    for (QDirIterator it(root.filePath(QStringLiteral("UI")), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                         QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        const QString name = root.relativeFilePath(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QStringList literals = literalCppColours(name, QString::fromUtf8(file.readAll()));
        ++files;
        if (emulator.contains(name)) {
            if (!literals.isEmpty()) emulatorSeen.insert(name);
            continue;
        }
        found += literals;
    }
    EXPECT_GT(files, 50) << "the views' C++ is read from " << QM_SOURCE_TREE_DIR;
    EXPECT_EQ(emulatorSeen, emulator) << "the rule no longer sees the terminal's own colours";
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

TEST(ThemeColourRuleTest, TheRuleTellsCppColourLiteralsFromColoursOfData) {
    const struct {
        const char* source;
        bool flagged;
    } cases[] = {
        {"return QColor(10, 18, 26);", true},
        {"QColor::fromRgbF(1.0f, 0.55f, 0.46f)", true},
        {"case off: return QColor::fromRgbF(1, 1, 1, 0.4f);", true},
        {"QColor::fromRgb(255, 149, 0)", true},
        {"QColor::fromHsvF(0.5, 1, 1)", true},
        {"const QColor ground(\"#0a121a\");", true},
        {"QColor(QStringLiteral(\"steelblue\"))", true},
        {"format.setForeground(Qt::white);", true},
        {"return QColorConstants::Svg::orange;", true},
        {"qRgba(0, 0, 0, 128)", true},
        {"constexpr QRgb kSelection = 0xFF264F78;", true},
        {"return QColor::fromRgbF(float(t.red), float(t.green), float(t.blue), float(t.opacity));", false},
        {"image.fill(QColor::fromRgb(defaultBackground));", false},
        {"setColor(QColor::fromRgb(0xFF000000u | defaults.background));", false},
        {"if (!node) return Qt::transparent;", false},
        {"QColor colour;", false},
        {"return QColor();", false},
        {"constexpr quint32 kNoGlyph = 0xFFFFFFFFu;", false},
        {"// QColor(10, 18, 26) is the popover's ground", false},
        {"QString::number(12)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!literalCppColours("case", QString::fromUtf8(c.source)).isEmpty(), c.flagged) << c.source;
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
