#include "UI/Chat/AgentMarkdownParser.h"

#include <optional>

#include <QChar>
#include <QString>
#include <QStringList>

namespace qm {

namespace {

constexpr QStringView kFence = u"```";

// Tabs and the space separators; a line break is never white space here.
bool isHorizontalSpace(QChar unit) { return unit == u'\t' || unit.category() == QChar::Separator_Space; }

QStringView trimmed(QStringView line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isHorizontalSpace(line[start])) ++start;
    while (end > start && isHorizontalSpace(line[end - 1])) --end;
    return line.sliced(start, end - start);
}

// One to six hashes and one space; the rest, further spaces included, is the heading.
std::optional<QStringView> headingText(QStringView line) {
    qsizetype hashes = 0;
    while (hashes < line.size() && line[hashes] == u'#') ++hashes;
    if (hashes == 0 || hashes > 6 || hashes == line.size() || line[hashes] != u' ') return std::nullopt;
    return line.sliced(hashes + 1);
}

// One to three number characters (any script's digits, fractions, Roman numerals), a
// full stop and one space.
std::optional<QStringView> numberedItem(QStringView line) {
    const qsizetype stop = line.indexOf(u'.');
    if (stop <= 0) return std::nullopt;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < stop; ++i) {
        char32_t scalar = line[i].unicode();
        if (line[i].isHighSurrogate() && i + 1 < stop && line[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(line[i], line[i + 1]);
            ++i;
        }
        if (!QChar::isNumber(scalar) || ++characters > 3) return std::nullopt;
    }
    if (stop + 1 >= line.size() || line[stop + 1] != u' ') return std::nullopt;
    return line.sliced(stop + 2);
}

class Cutter {
public:
    explicit Cutter(QStringView text) {
        for (QStringView line : text.split(u'\n')) m_lines.append(line.toString());
    }

    QList<AgentMarkdownSegment> run() {
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (i < m_skipBelow) continue;
            read(i);
        }
        if (m_code) push(AgentMarkdownSegment::Code{m_language, m_code->join(u'\n')});
        flushParagraph();
        flushLists();
        return std::move(m_segments);
    }

private:
    void read(qsizetype index) {
        const QString& raw = m_lines[index];
        const QStringView line = trimmed(raw);
        if (m_code) {
            if (line.startsWith(kFence)) {
                push(AgentMarkdownSegment::Code{std::exchange(m_language, std::nullopt), m_code->join(u'\n')});
                m_code.reset();
            } else {
                m_code->append(raw);
            }
            return;
        }
        if (auto table = AgentMarkdownTablePolicy::table(m_lines, index)) {
            flushAll();
            m_skipBelow = index + table->consumedLines;
            push(std::move(*table));
            return;
        }
        if (line.startsWith(kFence)) {
            flushAll();
            const QStringView language = trimmed(line.sliced(kFence.size()));
            m_language = language.isEmpty() ? std::nullopt : std::optional(language.toString());
            m_code.emplace();
            return;
        }
        if (line.isEmpty()) {
            flushAll();
            return;
        }
        if (const auto heading = headingText(line)) {
            flushParagraph();
            flushLists();
            push(AgentMarkdownSegment::Heading{heading->toString()});
            return;
        }
        if (line.startsWith(u"- ") || line.startsWith(u"* ") || line.startsWith(u"\u2022 ")) {
            flushParagraph();
            flushNumbered();
            m_bullets.append(line.sliced(2).toString());
            return;
        }
        if (const auto item = numberedItem(line)) {
            flushParagraph();
            flushBullets();
            m_numbered.append(item->toString());
            return;
        }
        if (line.startsWith(u"> ")) {
            flushParagraph();
            flushLists();
            push(AgentMarkdownSegment::Quote{line.sliced(2).toString()});
            return;
        }
        // A plain line continues an open list's last item.
        if (!m_bullets.isEmpty()) {
            m_bullets.last().append(u' ').append(line);
        } else if (!m_numbered.isEmpty()) {
            m_numbered.last().append(u' ').append(line);
        } else {
            m_paragraph.append(line.toString());
        }
    }

    template <typename Value>
    void push(Value value) {
        m_segments.append(AgentMarkdownSegment{std::move(value)});
    }
    void flushParagraph() {
        if (m_paragraph.isEmpty()) return;
        push(AgentMarkdownSegment::Paragraph{m_paragraph.join(u' ')});
        m_paragraph.clear();
    }
    void flushBullets() {
        if (m_bullets.isEmpty()) return;
        push(AgentMarkdownSegment::Bullets{std::exchange(m_bullets, {})});
    }
    void flushNumbered() {
        if (m_numbered.isEmpty()) return;
        push(AgentMarkdownSegment::Numbered{std::exchange(m_numbered, {})});
    }
    void flushLists() {
        flushBullets();
        flushNumbered();
    }
    void flushAll() {
        flushParagraph();
        flushLists();
    }

    QStringList m_lines;
    QList<AgentMarkdownSegment> m_segments;
    QStringList m_paragraph;
    QStringList m_bullets;
    QStringList m_numbered;
    // Present, possibly empty, while inside a fence.
    std::optional<QStringList> m_code;
    std::optional<QString> m_language;
    // Lines below this index belong to a table already emitted.
    qsizetype m_skipBelow = 0;
};

}  // namespace

QList<AgentMarkdownSegment> AgentMarkdownParser::segments(QStringView text) { return Cutter(text).run(); }

}  // namespace qm
