#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace qm {
namespace {

// One object block of a QML file: its type and the property lines at its own level.
struct Block {
    QString type;
    QStringList ownLines;
};

QList<Block> blocksOf(const QString& source, const QStringList& types) {
    QList<Block> blocks;
    const QRegularExpression opening(QStringLiteral("\\b(%1)\\s*\\{").arg(types.join('|')));
    for (auto it = opening.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Skip attached or qualified names such as "Text.PlainText {" or "x.Text {".
        const qsizetype start = match.capturedStart();
        if (start > 0 && (source[start - 1] == '.' || source[start - 1].isLetterOrNumber())) continue;
        Block block{match.captured(1), {}};
        int depth = 0;
        QString line;
        for (qsizetype i = match.capturedEnd() - 1; i < source.size(); ++i) {
            const QChar c = source[i];
            if (c == '{') {
                // A nested object starts: what preceded it was its type, not a property.
                if (++depth == 2) line.clear();
                continue;
            }
            if (c == '}') {
                if (depth == 1) {
                    block.ownLines.append(line.trimmed());
                    break;
                }
                if (--depth == 1) line.clear();
                continue;
            }
            if (depth != 1) continue;
            if (c == '\n' || c == ';') {
                block.ownLines.append(line.trimmed());
                line.clear();
            } else {
                line.append(c);
            }
        }
        blocks.append(block);
    }
    return blocks;
}

bool isLiteral(const QString& value) {
    static const QRegularExpression literal(QStringLiteral("^(\"[^\"]*\"|'[^']*')$"));
    return literal.match(value.trimmed()).hasMatch();
}

// The one view that draws rich text: a reply's Markdown, whose document builds that text
// itself and escapes every word of the agent's.
constexpr QStringView kRichTextView = u"AgentMarkdownText.qml";

enum class RichText : bool { refused, allowed };

// Qt's Text, Label, TextEdit and TextArea read markup unless told otherwise, and the stock controls draw
// their texts through them: a text that is not a literal must be plain, or in the rich-text view only,
// rich text.
QStringList violations(const QString& name, const QString& source, RichText richText = RichText::refused) {
    QStringList found;
    static const QRegularExpression plainFormat(QStringLiteral(R"(\b(Text|TextEdit)\.PlainText\b)"));
    static const QRegularExpression richFormat(QStringLiteral(R"(\b(Text|TextEdit)\.RichText\b)"));
    static const QRegularExpression markupFormat(QStringLiteral(R"(\b(RichText|StyledText|MarkdownText)\b)"));
    if (richText == RichText::refused && source.contains(markupFormat))
        found.append(name + ": a markup text format outside " + kRichTextView.toString());
    const QStringList texts = {QStringLiteral("Text"), QStringLiteral("Label"), QStringLiteral("TextEdit"),
                               QStringLiteral("TextArea")};
    for (const Block& block : blocksOf(source, texts)) {
        bool plain = false;
        QString bound;
        for (const QString& line : block.ownLines) {
            if (line.startsWith(QStringLiteral("textFormat:")) &&
                (line.contains(plainFormat) || (richText == RichText::allowed && line.contains(richFormat)))) {
                plain = true;
            }
            if (line.startsWith(QStringLiteral("text:")) && !isLiteral(line.mid(5))) bound = line;
        }
        if (!bound.isEmpty() && !plain) found.append(name + ": " + block.type + " " + bound);
    }
    const QStringList controls = {"Button",      "ToolButton", "MenuItem", "Switch", "CheckBox",
                                  "RadioButton", "TabButton",  "Action",   "Dialog", "ToolTip"};
    for (const Block& block : blocksOf(source, controls)) {
        for (const QString& line : block.ownLines) {
            if ((line.startsWith(QStringLiteral("text:")) || line.startsWith(QStringLiteral("title:"))) &&
                !isLiteral(line.mid(line.indexOf(':') + 1))) {
                found.append(name + ": " + block.type + " " + line);
            }
        }
    }
    if (source.contains(QStringLiteral("ToolTip.text"))) found.append(name + ": ToolTip.text (use HelpTip)");
    return found;
}

TEST(PlainTextRuleTest, EveryQmlTextBoundToDataRendersAsPlainText) {
    int files = 0;
    int richTextViews = 0;
    QStringList found;
    for (QDirIterator it(QStringLiteral(":/Quillmere/UI"), {QStringLiteral("*.qml")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const bool richTextView = it.fileName() == kRichTextView;
        richTextViews += richTextView;
        found +=
            violations(path, QString::fromUtf8(file.readAll()), richTextView ? RichText::allowed : RichText::refused);
        ++files;
    }
    EXPECT_GT(files, 10) << "the views' sources are bundled";
    EXPECT_EQ(richTextViews, 1) << "the rich-text view is bundled once";
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

// Labels, hints and shortcut texts name the computer and its keys as Linux users
// know them.
TEST(PlainTextRuleTest, ViewsUseTheLinuxWords) {
    const QRegularExpression macWords(
        QStringLiteral(R"(\bMac\b|macOS|Keychain|\bFinder\b|System Settings|\x{2318}|\x{2325})"));
    int files = 0;
    QStringList found;
    for (QDirIterator it(QStringLiteral(":/Quillmere/UI"), {QStringLiteral("*.qml"), QStringLiteral("*.js")},
                         QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        for (const QString& line : lines)
            if (line.contains(macWords)) found.append(path + ": " + line.trimmed());
        ++files;
    }
    EXPECT_GT(files, 10) << "the views' sources are bundled";
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

TEST(PlainTextRuleTest, TheRuleCatchesMarkupProneBindings) {
    const struct {
        const char* source;
        bool flagged;
    } cases[] = {
        {"Text { text: model.title }", true},
        {"Text { text: model.title; textFormat: Text.PlainText }", false},
        {"Text {\n  text: \"Layout\"\n}", false},
        {"Label { text: name\n font.pixelSize: 3 }", true},
        {"PlainLabel { text: model.title }", false},
        {"Button { text: model.label }", true},
        {"Item { ToolTip.text: model.title }", true},
        {"Text { Text { text: \"a\" } text: outer }", true},
        {"TextEdit { text: reply }", true},
        {"TextEdit { text: reply; textFormat: TextEdit.PlainText }", false},
        {"TextArea { text: draft }", true},
        {"TextArea { textFormat: TextEdit.PlainText; text: draft }", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!violations("case", QString::fromUtf8(c.source)).isEmpty(), c.flagged) << c.source;
    }
}

TEST(PlainTextRuleTest, OnlyTheRichTextViewDrawsRichText) {
    const struct {
        const char* source;
        RichText richText;
        bool flagged;
    } cases[] = {
        {"TextEdit { text: reply; textFormat: TextEdit.RichText }", RichText::refused, true},
        {"Text { text: \"<b>x</b>\"; textFormat: Text.StyledText }", RichText::refused, true},
        {"Text { textFormat: Text.MarkdownText }", RichText::refused, true},
        {"TextEdit { text: reply; textFormat: TextEdit.RichText }", RichText::allowed, false},
        {"TextEdit { text: reply; textFormat: TextEdit.MarkdownText }", RichText::allowed, true},
        {"TextEdit { text: reply }", RichText::allowed, true},
        {"TextEdit { text: reply; textFormat: TextEdit.PlainText }", RichText::allowed, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!violations("case", QString::fromUtf8(c.source), c.richText).isEmpty(), c.flagged) << c.source;
    }
}

}  // namespace
}  // namespace qm
