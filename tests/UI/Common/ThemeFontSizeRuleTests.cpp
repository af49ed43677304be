#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace qm {
namespace {

// Every size of type is a step of the theme's scale; a view that writes its own size
// drifts from the scale unseen, as a written colour drifts from the palette. The size
// is read up to the end of its statement, so a literal inside an expression counts too.
QStringList literalFontSizes(const QString& name, const QString& source) {
    static const QRegularExpression size(QStringLiteral(R"(\b(pixelSize|pointSize)\s*:([^;\n]*))"));
    static const QRegularExpression number(QStringLiteral(R"((?<![\w.])\d)"));
    QStringList found;
    const QStringList lines = source.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (const qsizetype comment = line.indexOf(QStringLiteral("//")); comment >= 0) line.truncate(comment);
        bool literal = false;
        for (auto it = size.globalMatch(line); !literal && it.hasNext();)
            literal = it.next().captured(2).contains(number);
        if (literal) found.append(QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(lines[i].trimmed()));
    }
    return found;
}

TEST(ThemeFontSizeRuleTest, OnlyTheThemeWritesFontSizes) {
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
            continue;
        }
        found += literalFontSizes(path, source);
        ++files;
    }
    EXPECT_TRUE(sawTheme) << "the theme is bundled with the views";
    EXPECT_GT(files, 10) << "the views' sources are bundled";
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

TEST(ThemeFontSizeRuleTest, TheRuleTellsLiteralSizesFromNamedOnes) {
    const struct {
        const char* source;
        bool flagged;
    } cases[] = {
        {"font.pixelSize: 13", true},
        {"font.pointSize: 11", true},
        {"font.pixelSize: 12.5", true},
        {"Text { text: \"Add\"; font.pixelSize: 12; font.weight: Font.DemiBold }", true},
        {"font { pixelSize: 11; bold: true }", true},
        {"font: Qt.font({ pixelSize: 10 })", true},
        {"font.pixelSize: compact ? 11 : Theme.fontBody", true},
        {"font.pixelSize: Theme.fontBody + 1", true},
        {"font.pixelSize: Theme.fontCaption", false},
        {"font.pixelSize: Theme.fontTitle3", false},
        {"font.pixelSize: compact ? Theme.fontCaption : Theme.fontBody", false},
        {"font.pixelSize: Theme.fontBody  // 12.5 points; pixel sizes are whole", false},
        {"Text { font.pixelSize: Theme.fontFootnote; rightPadding: 8 }", false},
        {"Symbol { name: \"paperclip\"; size: 10 }", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!literalFontSizes("case", QString::fromUtf8(c.source)).isEmpty(), c.flagged) << c.source;
    }
}

}  // namespace
}  // namespace qm
