#include "Remote/Transcripts/RemoteScreenRenderer.h"

#include <algorithm>

#include <QTextBoundaryFinder>

#include "Foundation/Text/DisplayText.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtScreen.h"

using namespace Qt::StringLiterals;

namespace qm {

namespace {

// Where the input box of an agent is looked for, and its prompt line when it has no frame.
constexpr qsizetype kBorderSearchRows = 12;
constexpr qsizetype kPromptSearchRows = 6;
constexpr qsizetype kTailSourceRows = 40;
constexpr double kBorderShare = 0.7;
constexpr qsizetype kMinimumBorderLength = 6;

bool isScreenLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028) ||
           c == QChar(0x2029);
}

bool isScreenBlank(QChar c) { return c.isSpace() && !isScreenLineBreak(c); }

QString trimmedOfScreenBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isScreenBlank(text[start])) ++start;
    while (end > start && isScreenBlank(text[end - 1])) --end;
    return text.sliced(start, end - start);
}

bool isScreenBlankOnly(const QString& text) { return std::ranges::all_of(text, isScreenBlank); }

bool isBorderCharacter(QChar c) {
    static const QString kBorders = u"─━═╭╮╰╯│┃┌┐└┘▔▁╌"_s;
    return kBorders.contains(c);
}

bool isFrameSide(QChar c) { return c == QChar(0x2502) || c == QChar(0x2503); }

bool startsWithPromptMark(const QString& text) {
    return text.startsWith(QChar(0x203A)) || text.startsWith(u'>') || text.startsWith(QChar(0x258C));
}

// The text minus its first `count` user-perceived characters.
QString screenTextAfter(const QString& text, qsizetype count) {
    return text.sliced(DisplayText::leadingGraphemes(text, count).size());
}

// The input box at the bottom of an agent's screen, and everything under it, left out.
QStringList withoutInputBox(const QStringList& rows) {
    const qsizetype borderStart = std::max<qsizetype>(0, rows.size() - kBorderSearchRows);
    for (qsizetype i = borderStart; i < rows.size(); ++i) {
        if (RemoteScreenRenderer::isBorderRow(rows[i])) return rows.first(i);
    }
    const qsizetype promptStart = std::max<qsizetype>(0, rows.size() - kPromptSearchRows);
    for (qsizetype i = rows.size() - 1; i >= promptStart; --i) {
        if (startsWithPromptMark(trimmedOfScreenBlanks(rows[i]))) return rows.first(i);
    }
    return rows;
}

// A row as the tail shows it: blanks and one frame side at each end taken off.
QString tailLineUnframed(const QString& row) {
    QString line = trimmedOfScreenBlanks(row);
    if (!line.isEmpty() && isFrameSide(line.front())) line.remove(0, 1);
    if (!line.isEmpty() && isFrameSide(line.back())) line.chop(1);
    return trimmedOfScreenBlanks(line);
}

struct LogRowPrefixes {
    QString first;
    QString further;
};

LogRowPrefixes logRowPrefixes(RemoteTranscriptRole role) {
    switch (role) {
    case RemoteTranscriptRole::user: return {u"› "_s, u"  "_s};
    case RemoteTranscriptRole::assistant: return {};
    case RemoteTranscriptRole::tool: return {u"• "_s, u"  "_s};
    case RemoteTranscriptRole::system: return {u"  "_s, u"  "_s};
    }
    return {};
}

}  // namespace

RemoteScreenRenderer::RemoteScreenRenderer(Clock& clock) : m_clock(clock) {}

QString RemoteScreenRenderer::continuationMarker() { return u"\n… (continues on your computer)"_s; }

QString RemoteScreenRenderer::capped(const QString& text, qsizetype limit) {
    // No more code units than the limit: no more characters either.
    if (text.size() <= limit) return text;
    const QString kept = DisplayText::leadingGraphemes(text, limit);
    if (kept.size() == text.size()) return text;
    return kept + continuationMarker();
}

QStringList RemoteScreenRenderer::screenRows(const TerminalSession& session) {
    const VtScreen& screen = session.terminalView().screen();
    QStringList rows;
    if (screen.isAlternateScreen()) {
        rows.reserve(screen.rows());
        for (int row = 0; row < screen.rows(); ++row) rows.append(screen.rowText(row));
        return rows;
    }
    const VtBufferPosition end{screen.columns() - 1, screen.bufferRowCount() - 1};
    rows = screen.text({0, 0}, end).split(u'\n');
    while (rows.size() > 1 && isScreenBlankOnly(rows.last())) rows.removeLast();
    if (rows.size() > maximumBufferLines) rows = rows.sliced(rows.size() - maximumBufferLines);
    return rows;
}

RemoteTerminalScreen RemoteScreenRenderer::renderScreen(const TerminalSession& session) {
    const std::uint64_t revision = session.terminalOutputRevision();
    if (const auto cached = m_screenCache.constFind(session.id);
        cached != m_screenCache.cend() && cached->revision == revision) {
        return cached->screen;
    }
    RemoteTerminalScreen rendered;
    rendered.rows = screenRows(session);
    for (QString& row : rendered.rows) row = capped(row, maximumRowLength);
    const VtScreen& screen = session.terminalView().screen();
    rendered.columns = screen.columns();
    rendered.cursorRow = screen.cursorRow();
    rendered.cursorColumn = screen.cursorColumn();
    m_screenCache.insert(session.id, {revision, rendered});
    return rendered;
}

std::optional<QString> RemoteScreenRenderer::liveActivity(const TerminalSession& session) {
    if (!session.isRunning()) return std::nullopt;
    const std::uint64_t revision = session.terminalOutputRevision();
    const Nanoseconds now = m_clock.uptime();
    auto activity = m_outputActivity.find(session.id);
    if (activity == m_outputActivity.end()) activity = m_outputActivity.insert(session.id, {revision, std::nullopt});
    if (activity->revision != revision) {
        activity->revision = revision;
        activity->changedAt = now;
    }
    RemoteLiveTailBottom bottom = RemoteLiveTailBottom::cut;
    switch (session.activitySignal().kind()) {
    case TerminalActivitySignal::Kind::busy: break;
    case TerminalActivitySignal::Kind::blocked: bottom = RemoteLiveTailBottom::keep; break;
    case TerminalActivitySignal::Kind::idlePrompt:
    case TerminalActivitySignal::Kind::indeterminate:
        if (!activity->changedAt || now - *activity->changedAt >= idleTailHold) return std::nullopt;
        break;
    }
    return liveTail(renderScreen(session).rows, bottom, liveTailLines);
}

RemoteTerminalScreen RemoteScreenRenderer::logScreen(const QList<RemoteTranscriptItem>& items, int columns) {
    QStringList rows;
    for (const RemoteTranscriptItem& item : items) {
        if (!rows.isEmpty()) rows.append(QString());
        const LogRowPrefixes prefix = logRowPrefixes(item.role);
        const QStringList lines = item.text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& lead = i == 0 ? prefix.first : prefix.further;
            const QStringList pieces = wrapped(lines[i], columns - int(DisplayText::graphemeCount(lead)));
            for (qsizetype piece = 0; piece < pieces.size(); ++piece)
                rows.append((piece == 0 ? lead : prefix.further) + pieces[piece]);
        }
        for (const QString& name : item.attachments.value_or(QStringList()))
            rows.append(prefix.further + u"+ "_s + name);
    }
    if (rows.size() > maximumLogRows) rows = rows.sliced(rows.size() - maximumLogRows);
    RemoteTerminalScreen screen;
    screen.rows = std::move(rows);
    screen.columns = columns;
    return screen;
}

QStringList RemoteScreenRenderer::wrapped(const QString& line, int width) {
    if (width <= 8 || line.size() <= width || DisplayText::graphemeCount(line) <= width) return {line};
    QStringList result;
    QString current;
    qsizetype currentLength = 0;
    for (QString piece : line.split(u' ')) {
        qsizetype pieceLength = DisplayText::graphemeCount(piece);
        if (!current.isEmpty() && currentLength + 1 + pieceLength > width) {
            result.append(std::exchange(current, QString()));
            currentLength = 0;
        }
        while (pieceLength > width) {
            if (!current.isEmpty()) {
                result.append(std::exchange(current, QString()));
                currentLength = 0;
            }
            result.append(DisplayText::leadingGraphemes(piece, width));
            piece = screenTextAfter(piece, width);
            pieceLength -= width;
        }
        if (!current.isEmpty()) {
            current += u' ';
            ++currentLength;
        }
        current += piece;
        currentLength += pieceLength;
    }
    if (!current.isEmpty() || result.isEmpty()) result.append(current);
    return result;
}

std::optional<QString> RemoteScreenRenderer::liveTail(const QStringList& source, RemoteLiveTailBottom bottom,
                                                      int limit) {
    QStringList rows = source;
    for (QString& row : rows) row.replace(QChar(0), u' ');
    while (!rows.isEmpty() && trimmedOfScreenBlanks(rows.last()).isEmpty()) rows.removeLast();
    if (bottom == RemoteLiveTailBottom::cut) rows = withoutInputBox(rows);

    QStringList lines;
    for (const QString& row : rows.sliced(std::max<qsizetype>(0, rows.size() - kTailSourceRows))) {
        const QString line = tailLineUnframed(row);
        if (isBorderRow(line)) continue;
        if (!line.isEmpty() || (!lines.isEmpty() && !lines.last().isEmpty())) lines.append(line);
    }
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (limit < 0) limit = 0;
    lines = lines.sliced(std::max<qsizetype>(0, lines.size() - limit));
    while (!lines.isEmpty() && lines.first().isEmpty()) lines.removeFirst();
    if (lines.isEmpty()) return std::nullopt;
    return capped(lines.join(u'\n'), maximumTailLength);
}

bool RemoteScreenRenderer::isBorderRow(const QString& row) {
    QString rest;
    rest.reserve(row.size());
    for (QChar c : row) {
        if (!c.isSpace()) rest.append(c);
    }
    const qsizetype length = DisplayText::graphemeCount(rest);
    if (length < kMinimumBorderLength) return false;
    const auto borders = std::ranges::count_if(rest, isBorderCharacter);
    return double(borders) / double(length) > kBorderShare;
}

std::optional<QByteArray> RemoteScreenRenderer::keySequence(const QString& name) {
    static const QHash<QString, QByteArray> kKeys{
        {u"enter"_s, "\r"_ba},     {u"esc"_s, "\x1b"_ba},
        {u"tab"_s, "\t"_ba},       {u"shift-tab"_s, "\x1b[Z"_ba},
        {u"up"_s, "\x1b[A"_ba},    {u"down"_s, "\x1b[B"_ba},
        {u"right"_s, "\x1b[C"_ba}, {u"left"_s, "\x1b[D"_ba},
        {u"ctrl-c"_s, "\x03"_ba},  {u"backspace"_s, "\x7f"_ba},
        {u"y"_s, "y"_ba},          {u"n"_s, "n"_ba},
        {u"1"_s, "1"_ba},          {u"2"_s, "2"_ba},
        {u"3"_s, "3"_ba},          {u"4"_s, "4"_ba},
        {u"5"_s, "5"_ba},          {u"6"_s, "6"_ba},
        {u"7"_s, "7"_ba},          {u"8"_s, "8"_ba},
        {u"9"_s, "9"_ba},
    };
    const auto found = kKeys.constFind(name);
    if (found == kKeys.cend()) return std::nullopt;
    return *found;
}

void RemoteScreenRenderer::forgetScreen(const QUuid& id) { m_screenCache.remove(id); }

void RemoteScreenRenderer::forgetActivity() { m_outputActivity.clear(); }

}  // namespace qm
