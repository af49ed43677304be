#include "UI/Chat/AgentMarkdownDocument.h"

#include <algorithm>

#include <QDesktopServices>
#include <QLocale>
#include <QUrl>

#include "Agents/Chat/Transcript/AgentChatRenderingPolicy.h"
#include "UI/Chat/AgentChatShowMoreLabel.h"
#include "UI/Chat/AgentMarkdownParser.h"

namespace qm {

namespace {

const QList<QByteArray> kMarkdownRoles = {"kind",     "text",      "items",       "ordinals", "code",
                                          "language", "tableRows", "columnWidth", "caret"};
// A row's values, by the positions of their roles above.
enum Value : qsizetype {
    kindValue,
    textValue,
    itemsValue,
    ordinalsValue,
    codeValue,
    languageValue,
    tableRowsValue,
    columnWidthValue,
    caretValue
};

// A table shares this many points among its columns, each at least the minimum.
constexpr double kTableWidth = 440;
constexpr double kMinimumColumnWidth = 120;

struct Shown {
    QString text;
    qsizetype remaining = 0;
};

// The head of a finished text; while it streams, "…" and its tail, so the newest words
// are the ones drawn.
Shown windowOf(const QString& text, qsizetype window, bool streaming) {
    const AgentChatRenderingPolicy::RenderedText shown = streaming
                                                             ? AgentChatRenderingPolicy::renderedTail(text, window)
                                                             : AgentChatRenderingPolicy::renderedText(text, window);
    return {shown.text, shown.remainingCharacters()};
}

QStringList richTexts(const QStringList& texts, const AgentMarkdownInline::Style& style) {
    QStringList rendered;
    rendered.reserve(texts.size());
    for (const QString& text : texts) rendered.append(AgentMarkdownInline::richText(text, style));
    return rendered;
}

template <typename... Arms>
struct Overloaded : Arms... {
    using Arms::operator()...;
};

}  // namespace

AgentMarkdownDocument::AgentMarkdownDocument(QObject* parent)
    : QObject(parent), m_segments(new AgentChatRowListModel(kMarkdownRoles, this)) {}

AgentMarkdownDocument::~AgentMarkdownDocument() = default;

QString AgentMarkdownDocument::showMoreLabel() const { return agentChatShowMoreLabel(m_remaining); }

void AgentMarkdownDocument::setLinkColor(const QColor& colour) {
    AgentMarkdownInline::Style style = m_style;
    style.link = colour;
    setStyle(std::move(style));
}

void AgentMarkdownDocument::setCodeBackground(const QColor& colour) {
    AgentMarkdownInline::Style style = m_style;
    style.codeBackground = colour;
    setStyle(std::move(style));
}

void AgentMarkdownDocument::setCodeFamily(const QString& family) {
    AgentMarkdownInline::Style style = m_style;
    style.codeFamily = family;
    setStyle(std::move(style));
}

void AgentMarkdownDocument::setStyle(AgentMarkdownInline::Style style) {
    if (style == m_style) return;
    m_style = std::move(style);
    // Every rendered text carries the style: render them all again.
    m_built.clear();
    update(m_fullText, m_window, m_streaming);
    Q_EMIT styleChanged();
}

void AgentMarkdownDocument::update(const QString& text, qsizetype window, bool streaming) {
    const Shown shown = windowOf(text, window, streaming);
    const QList<AgentMarkdownSegment> segments = AgentMarkdownParser::segments(shown.text);
    m_shownText = shown.text;
    QList<Built> built;
    built.reserve(segments.size());
    QList<AgentChatRowListModel::Row> rows;
    rows.reserve(segments.size());
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const AgentMarkdownSegment& segment = segments[i];
        // A segment the last change did not reach keeps its rendered texts.
        QVariantList values = i < m_built.size() && m_built[i].segment == segment ? m_built[i].values : render(segment);
        values[caretValue] = streaming && i == segments.size() - 1 &&
                             std::holds_alternative<AgentMarkdownSegment::Paragraph>(segment.value);
        rows.append({QString::number(i), values});
        built.append({segment, std::move(values)});
    }
    const bool wasLone = loneCaret();
    m_built = std::move(built);
    m_segments->update(std::move(rows));
    m_window = window;
    if (text == m_fullText && shown.remaining == m_remaining && streaming == m_streaming && wasLone == loneCaret())
        return;
    m_fullText = text;
    m_remaining = shown.remaining;
    m_streaming = streaming;
    Q_EMIT changed();
}

QVariantList AgentMarkdownDocument::render(const AgentMarkdownSegment& segment) const {
    QVariantList values{QString(), QString(),      QStringList(), QStringList(), QString(),
                        QString(), QVariantList(), 0.0,           false};
    std::visit(Overloaded{
                   [&](const AgentMarkdownSegment::Paragraph& paragraph) {
                       values[kindValue] = QStringLiteral("paragraph");
                       values[textValue] = AgentMarkdownInline::richText(paragraph.text, m_style);
                   },
                   [&](const AgentMarkdownSegment::Heading& heading) {
                       values[kindValue] = QStringLiteral("heading");
                       values[textValue] = AgentMarkdownInline::richText(heading.text, m_style);
                   },
                   [&](const AgentMarkdownSegment::Quote& quote) {
                       values[kindValue] = QStringLiteral("quote");
                       values[textValue] = AgentMarkdownInline::richText(quote.text, m_style);
                   },
                   [&](const AgentMarkdownSegment::Bullets& bullets) {
                       values[kindValue] = QStringLiteral("bullets");
                       values[itemsValue] = richTexts(bullets.items, m_style);
                   },
                   [&](const AgentMarkdownSegment::Numbered& numbered) {
                       values[kindValue] = QStringLiteral("numbered");
                       values[itemsValue] = richTexts(numbered.items, m_style);
                       // The source's own numbers are never shown: items count from 1.
                       QStringList ordinals;
                       for (qsizetype n = 1; n <= numbered.items.size(); ++n)
                           ordinals.append(tr("%1.").arg(QLocale().toString(qlonglong(n))));
                       values[ordinalsValue] = ordinals;
                   },
                   [&](const AgentMarkdownSegment::Code& code) {
                       values[kindValue] = QStringLiteral("code");
                       values[codeValue] = code.body;
                       // A label, not prose: upper case without regard to the locale.
                       values[languageValue] = code.language.value_or(QStringLiteral("code")).toUpper();
                   },
                   [&](const AgentMarkdownTablePolicy::Table& table) {
                       values[kindValue] = QStringLiteral("table");
                       QVariantList rows{richTexts(table.headers, m_style)};
                       for (const QStringList& row : table.rows) rows.append(richTexts(row, m_style));
                       values[tableRowsValue] = rows;
                       values[columnWidthValue] = std::max(
                           kTableWidth / double(std::max<qsizetype>(table.headers.size(), 1)), kMinimumColumnWidth);
                   },
               },
               segment.value);
    return values;
}

bool AgentMarkdownDocument::openLink(const QString& link) const {
    const QUrl url(link, QUrl::StrictMode);
    if (!AgentMarkdownInline::isOpenable(url)) return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace qm
