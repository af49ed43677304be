#include "UI/Chat/AgentMarkdownInline.h"

#include <md4c.h>

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QUrl>

namespace qm {

namespace {

bool isLeadingSpace(QChar unit) { return unit == u' ' || unit == u'\t'; }

// A line of three or more of one of "-", "*", "_" with spaces between: a thematic break.
bool isThematicBreak(QStringView text) {
    const QChar marker = text.front();
    if (marker != u'-' && marker != u'*' && marker != u'_') return false;
    qsizetype markers = 0;
    for (QChar unit : text) {
        if (unit == marker) {
            ++markers;
        } else if (!isLeadingSpace(unit)) {
            return false;
        }
    }
    return markers >= 3;
}

// The text with what would open a block at its start escaped, so that the parser reads
// one paragraph of inline text. `text` has no leading white space.
QString escapedBlockStart(QStringView text) {
    QString source = text.toString();
    if (text.isEmpty()) return source;
    const QChar first = text.front();
    const bool spaceAfter = text.size() == 1 || isLeadingSpace(text[1]);
    bool escapeFirst = first == u'#' || first == u'>' || first == u'-' || first == u'+' || first == u'=';
    escapeFirst = escapeFirst || (first == u'*' && spaceAfter) || isThematicBreak(text);
    escapeFirst = escapeFirst || text.startsWith(u"~~~") || text.startsWith(u"```");
    // "[x]: target" would be taken as a link definition and drawn as nothing.
    static const QRegularExpression definition(QStringLiteral(R"(^\[(?:[^\]\\]|\\.)*\]:)"));
    escapeFirst = escapeFirst || (first == u'[' && definition.match(text).hasMatch());
    if (escapeFirst) return u'\\' + source;
    // "12. x" or "3) x" would open an ordered list.
    qsizetype digits = 0;
    while (digits < text.size() && digits < 10 && text[digits] >= u'0' && text[digits] <= u'9') ++digits;
    if (digits > 0 && digits < text.size() && (text[digits] == u'.' || text[digits] == u')') &&
        (digits + 1 == text.size() || isLeadingSpace(text[digits + 1]))) {
        source.insert(digits, u'\\');
    }
    return source;
}

QString decodedEntity(QStringView entity) {
    // "&name;", "&#123;" or "&#x1F;"
    const QStringView body = entity.sliced(1, entity.size() - 2);
    if (body.startsWith(u'#')) {
        bool ok = false;
        const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
        const uint scalar = body.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
        if (!ok || scalar == 0 || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
            return QString(QChar(QChar::ReplacementCharacter));
        const char32_t unit = scalar;
        return QString::fromUcs4(&unit, 1);
    }
    static const QList<std::pair<QStringView, QStringView>> named = {
        {u"amp", u"&"}, {u"lt", u"<"}, {u"gt", u">"}, {u"quot", u"\""}, {u"apos", u"'"}, {u"nbsp", u"\u00a0"}};
    for (const auto& [name, value] : named)
        if (body == name) return value.toString();
    return entity.toString();
}

// Walks the parser's spans and writes our own markup.
class Writer {
public:
    explicit Writer(const AgentMarkdownInline::Style& style) : m_style(style) {}

    static int enterSpan(MD_SPANTYPE type, void* detail, void* self) {
        static_cast<Writer*>(self)->enter(type, detail);
        return 0;
    }
    static int leaveSpan(MD_SPANTYPE type, void*, void* self) {
        static_cast<Writer*>(self)->leave(type);
        return 0;
    }
    static int block(MD_BLOCKTYPE, void*, void*) { return 0; }
    static int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
        static_cast<Writer*>(self)->write(type, QString::fromUtf8(text, qsizetype(size)));
        return 0;
    }

    QString result() const { return m_out; }

private:
    void enter(MD_SPANTYPE type, void* detail) {
        switch (type) {
        case MD_SPAN_EM: m_out += QStringLiteral("<i>"); break;
        case MD_SPAN_STRONG: m_out += QStringLiteral("<b>"); break;
        case MD_SPAN_DEL: m_out += QStringLiteral("<s>"); break;
        case MD_SPAN_CODE: m_out += codeOpening(); break;
        case MD_SPAN_A: {
            const auto* link = static_cast<const MD_SPAN_A_DETAIL*>(detail);
            const QUrl url(attribute(link->href));
            const bool anchor = m_images == 0 && AgentMarkdownInline::isOpenable(url);
            m_links.append(anchor);
            if (anchor) m_out += linkOpening(url);
            break;
        }
        // Its alt text is drawn; the picture is never fetched.
        case MD_SPAN_IMG: ++m_images; break;
        default: break;
        }
    }

    void leave(MD_SPANTYPE type) {
        switch (type) {
        case MD_SPAN_EM: m_out += QStringLiteral("</i>"); break;
        case MD_SPAN_STRONG: m_out += QStringLiteral("</b>"); break;
        case MD_SPAN_DEL: m_out += QStringLiteral("</s>"); break;
        case MD_SPAN_CODE: m_out += QStringLiteral("</span>"); break;
        case MD_SPAN_A:
            if (!m_links.isEmpty() && m_links.takeLast()) m_out += QStringLiteral("</span></a>");
            break;
        case MD_SPAN_IMG: --m_images; break;
        default: break;
        }
    }

    void write(MD_TEXTTYPE type, const QString& text) {
        switch (type) {
        case MD_TEXT_NULLCHAR: m_out += QChar(QChar::ReplacementCharacter); break;
        case MD_TEXT_BR: m_out += QStringLiteral("<br/>"); break;
        case MD_TEXT_SOFTBR: m_out += u' '; break;
        case MD_TEXT_ENTITY: m_out += decodedEntity(text).toHtmlEscaped(); break;
        default: m_out += text.toHtmlEscaped(); break;
        }
    }

    QString codeOpening() const {
        QString css;
        if (!m_style.codeFamily.isEmpty())
            css += QStringLiteral("font-family:'%1';").arg(QString(m_style.codeFamily).remove(u'\'').toHtmlEscaped());
        if (m_style.codeBackground.isValid())
            css += QStringLiteral("background-color:%1;").arg(m_style.codeBackground.name(QColor::HexArgb));
        return QStringLiteral("<span style=\"%1\">").arg(css);
    }

    QString linkOpening(const QUrl& url) const {
        const QString colour =
            m_style.link.isValid() ? QStringLiteral("color:%1;").arg(m_style.link.name(QColor::HexArgb)) : QString();
        return QStringLiteral("<a href=\"%1\"><span style=\"%2\">")
            .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), colour);
    }

    static QString attribute(const MD_ATTRIBUTE& value) {
        QString decoded;
        for (unsigned i = 0; value.substr_offsets[i] < value.size; ++i) {
            const MD_OFFSET from = value.substr_offsets[i];
            const QString piece = QString::fromUtf8(value.text + from, qsizetype(value.substr_offsets[i + 1] - from));
            switch (value.substr_types[i]) {
            case MD_TEXT_ENTITY: decoded += decodedEntity(piece); break;
            case MD_TEXT_NULLCHAR: decoded += QChar(QChar::ReplacementCharacter); break;
            default: decoded += piece; break;
            }
        }
        return decoded;
    }

    const AgentMarkdownInline::Style& m_style;
    QString m_out;
    // Per open link, whether it was written as an anchor.
    QList<bool> m_links;
    int m_images = 0;
};

}  // namespace

QString AgentMarkdownInline::richText(QStringView text, const Style& style) {
    qsizetype lead = 0;
    while (lead < text.size() && isLeadingSpace(text[lead])) ++lead;
    const QByteArray source = escapedBlockStart(text.sliced(lead)).toUtf8();
    Writer writer(style);
    MD_PARSER parser{};
    parser.flags = MD_FLAG_NOHTML | MD_FLAG_STRIKETHROUGH | MD_FLAG_NOINDENTEDCODEBLOCKS;
    parser.enter_block = &Writer::block;
    parser.leave_block = &Writer::block;
    parser.enter_span = &Writer::enterSpan;
    parser.leave_span = &Writer::leaveSpan;
    parser.text = &Writer::text;
    const int failed = md_parse(source.constData(), MD_SIZE(source.size()), &parser, &writer);
    // White space stays as written, leading spaces included.
    const QString body = failed ? text.sliced(lead).toString().toHtmlEscaped() : writer.result();
    return QStringLiteral("<span style=\"white-space:pre-wrap\">%1%2</span>")
        .arg(text.first(lead).toString().toHtmlEscaped(), body);
}

bool AgentMarkdownInline::isOpenable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

}  // namespace qm
