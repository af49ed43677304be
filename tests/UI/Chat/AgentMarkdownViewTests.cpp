#include <gtest/gtest.h>

#include <type_traits>
#include <variant>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QObject>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

#include "UI/Chat/AgentChatRowListModel.h"
#include "UI/Chat/AgentChatSearchController.h"
#include "UI/Chat/AgentChatTranscriptViewModel.h"
#include "UI/Chat/AgentMarkdownDocument.h"
#include "UI/Chat/AgentMarkdownInline.h"
#include "UI/Chat/AgentMarkdownParser.h"
#include "UI/Support/ChatTranscriptFixture.h"
#include "UI/Support/QmlHarness.h"

namespace qm {

// A failed case names the segments it got.
[[maybe_unused]] static void PrintTo(const AgentMarkdownSegment& segment, std::ostream* out) {
    const auto texts = [](const QStringList& list) {
        return QStringLiteral("[%1]").arg(list.join(QStringLiteral(", "))).toStdString();
    };
    std::visit(
        [&](const auto& value) {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, AgentMarkdownSegment::Paragraph>)
                *out << "paragraph " << value.text.toStdString();
            if constexpr (std::is_same_v<Value, AgentMarkdownSegment::Heading>)
                *out << "heading " << value.text.toStdString();
            if constexpr (std::is_same_v<Value, AgentMarkdownSegment::Quote>)
                *out << "quote " << value.text.toStdString();
            if constexpr (std::is_same_v<Value, AgentMarkdownSegment::Bullets>)
                *out << "bullets " << texts(value.items);
            if constexpr (std::is_same_v<Value, AgentMarkdownSegment::Numbered>)
                *out << "numbered " << texts(value.items);
            if constexpr (std::is_same_v<Value, AgentMarkdownSegment::Code>)
                *out << "code " << value.language.value_or(QStringLiteral("-")).toStdString() << ": "
                     << value.body.toStdString();
            if constexpr (std::is_same_v<Value, AgentMarkdownTablePolicy::Table>)
                *out << "table " << texts(value.headers) << " rows " << value.rows.size();
        },
        segment.value);
}

}  // namespace qm

namespace qm::markdownviewtests {
namespace {

using Segment = AgentMarkdownSegment;

Segment paragraph(const QString& text) { return {Segment::Paragraph{text}}; }
Segment heading(const QString& text) { return {Segment::Heading{text}}; }
Segment bullets(const QStringList& items) { return {Segment::Bullets{items}}; }
Segment numbered(const QStringList& items) { return {Segment::Numbered{items}}; }
Segment quote(const QString& text) { return {Segment::Quote{text}}; }
Segment code(std::optional<QString> language, const QString& body) { return {Segment::Code{language, body}}; }
Segment table(const QStringList& headers, const QList<QStringList>& rows) {
    return {AgentMarkdownTablePolicy::Table{headers, rows, 2 + rows.size()}};
}

TEST(AgentMarkdownParserTest, CutsTheTextIntoBlocksByItsLines) {
    const struct {
        const char16_t* text;
        QList<Segment> segments;
    } cases[] = {
        {u"", {}},
        {u"\n \t\n\u00a0\n", {}},
        {u"one\ntwo", {paragraph("one two")}},
        {u"  one  \n\ntwo", {paragraph("one"), paragraph("two")}},
        // A carriage return is no line break and no white space.
        {u"one\r\ntwo", {paragraph("one\r two")}},
        {u"# a\n### b\n###### c", {heading("a"), heading("b"), heading("c")}},
        {u"####### a", {paragraph("####### a")}},
        {u"#a", {paragraph("#a")}},
        {u"#   ", {paragraph("#")}},
        {u"#\ta", {paragraph("#\ta")}},
        {u"##  a", {heading(" a")}},
        {u"para\n# h\nnext", {paragraph("para"), heading("h"), paragraph("next")}},
        {u"- a\n* b\n\u2022 c", {bullets({"a", "b", "c"})}},
        {u"-a", {paragraph("-a")}},
        {u"---", {paragraph("---")}},
        {u"  - a\n    - nested", {bullets({"a", "nested"})}},
        {u"- a\nmore", {bullets({"a more"})}},
        {u"- a\n\nafter", {bullets({"a"}), paragraph("after")}},
        {u"7. a\n3. b", {numbered({"a", "b"})}},
        {u"1. a\ncontinued", {numbered({"a continued"})}},
        {u"1234. x", {paragraph("1234. x")}},
        {u"1) x", {paragraph("1) x")}},
        {u"1.x", {paragraph("1.x")}},
        {u"a. x", {paragraph("a. x")}},
        {u"3.14 is pi", {paragraph("3.14 is pi")}},
        // Other scripts' digits, vulgar fractions and Roman numerals are numbers too.
        {u"\u0663. x\n\u00bd. y\n\u216b. z", {numbered({"x", "y", "z"})}},
        {u"- a\n1. b", {bullets({"a"}), numbered({"b"})}},
        {u"1. a\n- b", {numbered({"a"}), bullets({"b"})}},
        {u"- a\n\n- b", {bullets({"a"}), bullets({"b"})}},
        {u"> a\n> b", {quote("a"), quote("b")}},
        {u">a", {paragraph(">a")}},
        {u"p\n```json\n{\"a\": 1}\n```\nq",
         {paragraph("p"), code(QStringLiteral("json"), "{\"a\": 1}"), paragraph("q")}},
        {u"```\n  x  \n```", {code(std::nullopt, "  x  ")}},
        {u"```py\nx = 1", {code(QStringLiteral("py"), "x = 1")}},
        {u"```", {code(std::nullopt, "")}},
        {u"```\n# h\n- b\n> q\n| a | b |\n|---|---|\n```", {code(std::nullopt, "# h\n- b\n> q\n| a | b |\n|---|---|")}},
        {u"``` two words\nx\n````\nafter", {code(QStringLiteral("two words"), "x"), paragraph("after")}},
        {u"```\nx\n```end\nafter", {code(std::nullopt, "x"), paragraph("after")}},
        {u"above\n| a | b |\n|---|:---:|\n| 1 | 2 |\n| 3 | 4 |\nafter",
         {paragraph("above"), table({"a", "b"}, {{"1", "2"}, {"3", "4"}}), paragraph("after")}},
        // A row that has not fully arrived ends the table and waits as text.
        {u"| a | b |\n|---|---|\n| 1 | 2 |\n| 3", {table({"a", "b"}, {{"1", "2"}}), paragraph("| 3")}},
        {u"| a | b |\nno separator", {paragraph("| a | b | no separator")}},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(AgentMarkdownParser::segments(text), c.segments) << text.toStdString();
    }
}

AgentMarkdownInline::Style inlineStyle() {
    return {.link = QColor::fromRgbF(0.2f, 0.4f, 0.6f),
            .codeBackground = QColor::fromRgbF(0.9f, 0.9f, 0.9f, 0.5f),
            .codeFamily = QStringLiteral("monospace")};
}

// The rich text as Qt's text views read it.
std::unique_ptr<QTextDocument> readRichText(const QString& source) {
    auto document = std::make_unique<QTextDocument>();
    document->setHtml(AgentMarkdownInline::richText(source, inlineStyle()));
    return document;
}

// Every run of the document, in order.
QList<QTextFragment> fragments(const QTextDocument& document) {
    QList<QTextFragment> found;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) found.append(it.fragment());
    return found;
}

QStringList anchors(const QTextDocument& document) {
    QStringList found;
    for (const QTextFragment& fragment : fragments(document))
        if (fragment.charFormat().isAnchor()) found.append(fragment.charFormat().anchorHref());
    return found;
}

TEST(AgentMarkdownInlineTest, ShowsTheSourcesWordsAndNeverItsMarkupBlocksOrPictures) {
    const struct {
        const char* source;
        const char* shown;
    } cases[] = {
        {"<b>x</b><img src=\"http://127.0.0.1/p.png\">", "<b>x</b><img src=\"http://127.0.0.1/p.png\">"},
        {"a &lt;b&gt; &amp; &#65; &bogus;", "a <b> & A &bogus;"},
        {"![a](http://x/p.png)", "a"},
        {"**strong** *em* ~~gone~~ `code`", "strong em gone code"},
        {"[l](file:///etc/passwd)", "l"},
        // What would open a block stays a line of text.
        {"# not a heading", "# not a heading"},
        {"1. not a list", "1. not a list"},
        {"3) not a list", "3) not a list"},
        {"- not a list", "- not a list"},
        {"* not a list", "* not a list"},
        {"> not a quote", "> not a quote"},
        {"***", "***"},
        {"```not code", "```not code"},
        {"~~~ not code", "~~~ not code"},
        {"[x]: http://example.com", "[x]: http://example.com"},
        {"    four spaces", "    four spaces"},
        {"*em* first", "em first"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const QString source = QString::fromUtf8(c.source);
        const QString rich = AgentMarkdownInline::richText(source, inlineStyle());
        EXPECT_EQ(readRichText(source)->toPlainText(), QString::fromUtf8(c.shown)) << c.source;
        EXPECT_FALSE(rich.contains(QStringLiteral("<img"))) << c.source;
        EXPECT_FALSE(rich.contains(QStringLiteral("<b>x"))) << c.source;
    }
}

TEST(AgentMarkdownInlineTest, StylesEmphasisCodeSpansAndOnlyWebLinks) {
    const auto styled =
        readRichText(QStringLiteral("**b** *i* ~~s~~ `c` [web](https://example.com/a?b=1&c=\"2\") "
                                    "[local](file:///etc/passwd) [script](javascript:alert(1)) "
                                    "[relative](notes.md) <http://example.org>"));
    QHash<QString, QTextCharFormat> formats;
    for (const QTextFragment& fragment : fragments(*styled)) formats.insert(fragment.text(), fragment.charFormat());
    EXPECT_EQ(formats.value(QStringLiteral("b")).fontWeight(), QFont::Bold);
    EXPECT_TRUE(formats.value(QStringLiteral("i")).fontItalic());
    EXPECT_TRUE(formats.value(QStringLiteral("s")).fontStrikeOut());
    const QTextCharFormat mono = formats.value(QStringLiteral("c"));
    EXPECT_TRUE(mono.fontFamilies().toStringList().contains(QStringLiteral("monospace")));
    EXPECT_EQ(mono.background().color().rgba(), inlineStyle().codeBackground.rgba());
    EXPECT_EQ(formats.value(QStringLiteral("web")).foreground().color().rgba(), inlineStyle().link.rgba());
    EXPECT_EQ(anchors(*styled), (QStringList{QStringLiteral("https://example.com/a?b=1&c=%222%22"),
                                             QStringLiteral("http://example.org")}));
    for (const char* plain : {"local", "script", "relative"}) {
        EXPECT_FALSE(formats.value(QString::fromUtf8(plain)).isAnchor()) << plain;
        EXPECT_NE(formats.value(QString::fromUtf8(plain)).foreground().color().rgba(), inlineStyle().link.rgba())
            << plain;
    }
}

// The document's rows, as QML reads them.
QVariant role(const AgentMarkdownDocument& document, int row, const char* name) {
    return document.segments()->value(QString::number(row), QString::fromUtf8(name));
}

TEST(AgentMarkdownDocumentTest, AGrowingTextChangesOnlyTheSegmentsItReaches) {
    AgentMarkdownDocument document;
    document.update(QStringLiteral("```sh\nls\n```\n\n| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n\nfirst"), 8000,
                    true);
    ASSERT_EQ(document.segments()->count(), 3);
    EXPECT_EQ(role(document, 0, "language").toString(), QStringLiteral("SH"));
    EXPECT_EQ(role(document, 0, "code").toString(), QStringLiteral("ls"));
    EXPECT_DOUBLE_EQ(role(document, 1, "columnWidth").toDouble(), 440.0 / 3);
    EXPECT_EQ(role(document, 1, "tableRows").toList().size(), 2);
    EXPECT_TRUE(role(document, 2, "caret").toBool());

    QSignalSpy changed(document.segments(), &QAbstractItemModel::dataChanged);
    document.update(QStringLiteral("```sh\nls\n```\n\n| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n\nfirst words"),
                    8000, true);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 2);

    document.update(QStringLiteral("```sh\nls\n```\n\n| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n\nfirst words\n- "
                                   "item"),
                    8000, true);
    // The caret leaves the paragraph: a list ends the text.
    EXPECT_FALSE(role(document, 2, "caret").toBool());
    EXPECT_FALSE(role(document, 3, "caret").toBool());
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[1][0].toModelIndex().row(), 2);

    document.update(QString(), 8000, false);
    EXPECT_EQ(document.segments()->count(), 0);
    EXPECT_FALSE(document.loneCaret());
    document.update(QString(), 8000, true);
    EXPECT_TRUE(document.loneCaret());
}

TEST(AgentMarkdownDocumentTest, TheCodeLabelIsTheLanguageInUpperCaseOrCode) {
    AgentMarkdownDocument document;
    document.update(QStringLiteral("```\na\n```\n```json\nb\n```\n```two words\nc\n```"), 8000, false);
    ASSERT_EQ(document.segments()->count(), 3);
    EXPECT_EQ(role(document, 0, "language").toString(), QStringLiteral("CODE"));
    EXPECT_EQ(role(document, 1, "language").toString(), QStringLiteral("JSON"));
    EXPECT_EQ(role(document, 2, "language").toString(), QStringLiteral("TWO WORDS"));
}

// Records what the desktop would have opened.
class LinkRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& address) { opened.append(address); }
};

// Stands in for the desktop's handlers of the schemes a reply may link to.
class RecordedLinks {
public:
    RecordedLinks() {
        for (const QString& scheme : schemes()) QDesktopServices::setUrlHandler(scheme, &m_recorder, "open");
    }
    ~RecordedLinks() {
        for (const QString& scheme : schemes()) QDesktopServices::unsetUrlHandler(scheme);
    }
    const QList<QUrl>& opened() const { return m_recorder.opened; }

private:
    static QStringList schemes() { return {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")}; }
    LinkRecorder m_recorder;
};

AgentChatEvent markdownReply(const QString& messageID, const QString& text) {
    return AgentChatEvent(AgentChatEvent::AssistantText{
        .messageID = messageID, .blockID = messageID + QStringLiteral("-b"), .text = text});
}

// A reply's Markdown in the transcript view over a real session.
class MarkdownViewFixture : public test::ChatTranscriptFixture {
protected:
    // A turn that has not completed keeps its reply streaming.
    void open(const QString& reply, bool finished) {
        QList<AgentChatEvent> events{AgentChatEvent(AgentChatEvent::UserMessage{
                                         .id = QStringLiteral("u"), .text = QStringLiteral("ask"), .attachments = {}}),
                                     markdownReply(QStringLiteral("a"), reply)};
        if (finished) events.append(AgentChatEvent(AgentChatEvent::TurnCompleted{}));
        test::ChatTranscriptFixture::open(std::move(events));
        if (HasFatalFailure()) return;
        flush();
        toTheEnd();
    }
    // The reply's footer comes into view at the end of the list.
    void toTheEnd() {
        QMetaObject::invokeMethod(ui.find(QStringLiteral("agentChatMessages")), "positionViewAtEnd");
        flush();
    }

    static QTextDocument* textOf(QQuickItem* item) {
        auto* document = item ? item->property("textDocument").value<QQuickTextDocument*>() : nullptr;
        return document ? document->textDocument() : nullptr;
    }
    // The reply's paragraphs as drawn, without their markup.
    QStringList shownParagraphs() const {
        QStringList shown;
        for (QQuickItem* item : ui.findAll(QStringLiteral("agentChatBlockText")))
            if (QTextDocument* text = textOf(item)) shown.append(text->toPlainText());
        return shown;
    }
    QStringList labels(const QString& objectName) const {
        QStringList found;
        for (QQuickItem* item : ui.findAll(objectName))
            if (item->isVisible()) found.append(item->property("text").toString());
        return found;
    }
    bool shows(const QString& objectName) const { return shown(objectName) != nullptr; }
    QQuickItem* shown(const QString& objectName) const {
        for (QQuickItem* item : ui.findAll(objectName))
            if (item->isVisible()) return item;
        return nullptr;
    }
    AgentMarkdownDocument* document() const {
        return qobject_cast<AgentMarkdownDocument*>(model->blocks(QStringLiteral("a"))
                                                        ->value(QStringLiteral("a-b"), QStringLiteral("view"))
                                                        .toMap()
                                                        .value(QStringLiteral("document"))
                                                        .value<QObject*>());
    }
};

// Readable in a failure's report.
std::string joined(const QStringList& texts) { return texts.join(QStringLiteral(" | ")).toStdString(); }

// Words of six letters and a space, so that no window ends on white space.
QString longReply(int characters) {
    QString text;
    for (int i = 0; i < characters; ++i) text.append(i % 7 == 6 ? QChar(u' ') : QChar(u'a' + i % 26));
    return text;
}

TEST_F(MarkdownViewFixture, AFinishedLongReplyShowsItsHeadInStepsAndCopiesWhole) {
    const QString reply = longReply(20000);
    open(reply, true);
    EXPECT_EQ(joined(shownParagraphs()), joined(QStringList{reply.left(8000)}));
    EXPECT_EQ(joined(labels(QStringLiteral("agentChatShowMore"))),
              joined(QStringList{QStringLiteral("Show more · 12,000 remaining")}));
    toTheEnd();
    ASSERT_TRUE(shows(QStringLiteral("agentChatShowMore")));
    ui.click(shown(QStringLiteral("agentChatShowMore")));
    flush();
    toTheEnd();
    EXPECT_EQ(joined(shownParagraphs()), joined(QStringList{reply.left(16000)}));
    EXPECT_EQ(joined(labels(QStringLiteral("agentChatShowMore"))),
              joined(QStringList{QStringLiteral("Show more · 4,000 remaining")}));

    QQuickItem* copy = ui.find(QStringLiteral("agentChatCopyResponse"));
    ASSERT_NE(copy, nullptr);
    ui.click(copy);
    flush();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), reply);
    EXPECT_TRUE(labels(QStringLiteral("agentChatCopyCaption")).contains(QStringLiteral("Copied")));
}

TEST_F(MarkdownViewFixture, AStreamingReplyShowsItsTailThenItsHeadOnceItEnds) {
    const QString reply = longReply(10000);
    open(reply, false);
    EXPECT_EQ(joined(shownParagraphs()), joined(QStringList{u'\u2026' + reply.right(8000)}));
    EXPECT_EQ(joined(labels(QStringLiteral("agentChatShowMore"))),
              joined(QStringList{QStringLiteral("Show more · 2,000 remaining")}));
    EXPECT_TRUE(shows(QStringLiteral("agentMarkdownCaret")));

    report(AgentChatEvent(AgentChatEvent::TurnCompleted{}));
    flush();
    EXPECT_EQ(joined(shownParagraphs()), joined(QStringList{reply.left(8000)}));
    EXPECT_FALSE(shows(QStringLiteral("agentMarkdownCaret")));
}

TEST_F(MarkdownViewFixture, ListsCountFromOneTablesShowTheirCellsAndCodeCopiesItsBody) {
    open(QStringLiteral("3. first\n5. second\n9. third\n\n```json\n  {\"a\": 1}\n}\n```\n"
                        "| name | `kind` |\n|---|---|\n| a | [web](https://example.com) |"),
         true);
    QStringList cells;
    for (QQuickItem* cell : ui.findAll(QStringLiteral("agentMarkdownCell"))) cells.append(textOf(cell)->toPlainText());
    EXPECT_EQ(joined(cells),
              joined({QStringLiteral("name"), QStringLiteral("kind"), QStringLiteral("a"), QStringLiteral("web")}));
    ASSERT_EQ(cells.size(), 4);
    EXPECT_DOUBLE_EQ(ui.findAll(QStringLiteral("agentMarkdownCell")).first()->width(), 220);
    EXPECT_EQ(labels(QStringLiteral("agentMarkdownOrdinal")),
              (QStringList{QStringLiteral("1."), QStringLiteral("2."), QStringLiteral("3.")}));
    EXPECT_EQ(joined(labels(QStringLiteral("agentCodeBlockLanguage"))), joined(QStringList{QStringLiteral("JSON")}));
    QQuickItem* copy = ui.find(QStringLiteral("agentCodeBlockCopy"));
    ASSERT_NE(copy, nullptr);
    ui.click(copy);
    flush();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("  {\"a\": 1}\n}"));
    EXPECT_EQ(ui.find(QStringLiteral("agentCodeBlockCopy"))->property("copied").toBool(), true);
}

TEST_F(MarkdownViewFixture, TheSearchMarksWordsInStyledText) {
    open(QStringLiteral("Some **bold** words and `code` in a reply."), true);
    model->search()->setQuery(QStringLiteral("bold"));
    ui.clock.advance(std::chrono::milliseconds(200));
    // The search runs on a worker thread: its answer for this very query is waited for.
    ASSERT_TRUE(ui.runUntil([&] { return model->search()->resultsQuery() == QStringLiteral("bold"); }));
    flush();
    QQuickItem* paragraph = ui.find(QStringLiteral("agentChatBlockText"));
    ASSERT_NE(paragraph, nullptr);
    QObject* highlighter = paragraph->findChild<QObject*>(QStringLiteral("agentChatHighlighter"));
    ASSERT_NE(highlighter, nullptr);
    EXPECT_EQ(highlighter->property("count").toInt(), 1);
}

TEST_F(MarkdownViewFixture, AReplysMarkupAndLocalLinksNeitherFetchNorOpen) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString markup = QStringLiteral("<b>x</b><img src=\"http://127.0.0.1:%1/p.png\">").arg(server.serverPort());
    RecordedLinks links;
    open(markup + QStringLiteral(" [l](file:///etc/passwd) [ok](https://example.com)"), true);
    QCoreApplication::processEvents();
    EXPECT_EQ(joined(shownParagraphs()), joined(QStringList{markup + QStringLiteral(" l ok")}));
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_FALSE(server.waitForNewConnection(100));

    QQuickItem* paragraph = ui.find(QStringLiteral("agentChatBlockText"));
    ASSERT_NE(paragraph, nullptr);
    EXPECT_EQ(anchors(*textOf(paragraph)), QStringList{QStringLiteral("https://example.com")});
    // Even a file link handed to the view as activated opens nothing.
    QMetaObject::invokeMethod(paragraph, "linkActivated", Q_ARG(QString, QStringLiteral("file:///etc/passwd")));
    QMetaObject::invokeMethod(paragraph, "linkActivated", Q_ARG(QString, QStringLiteral("javascript:alert(1)")));
    EXPECT_TRUE(links.opened().isEmpty());

    // A click on the web link reaches the desktop.
    const qsizetype at = textOf(paragraph)->toPlainText().indexOf(QStringLiteral("ok"));
    QRectF where;
    QMetaObject::invokeMethod(paragraph, "positionToRectangle", Q_RETURN_ARG(QRectF, where), Q_ARG(int, int(at) + 1));
    ui.clickAt(paragraph->mapToScene(where.center()));
    flush();
    EXPECT_EQ(links.opened(), QList<QUrl>{QUrl(QStringLiteral("https://example.com"))});
}

}  // namespace
}  // namespace qm::markdownviewtests

#include "AgentMarkdownViewTests.moc"
