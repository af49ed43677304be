#pragma once

#include <algorithm>

#include <QList>
#include <QRegularExpression>
#include <QString>

// Sources read as the compiler's first pass sees them, for the house's rule tests.
namespace qm::test {

struct Literal {
    int line = 0;
    QString text;
    // The innermost braces around it, or -1 outside every brace.
    int braces = -1;
};

// A source file read as the compiler's first pass sees it: its string literals, and its
// code with comments and literals blanked out (lines kept, so positions still count).
struct Lexed {
    QList<Literal> literals;
    QString code;
    // Per pair of braces: whether a statement ends directly inside it (a block), or only
    // expressions stand there (an initializer list).
    QList<bool> bracesAreBlock;
};

inline bool isIdentifierChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// C++, or QML and JavaScript, whose strings may also be quoted with ' and `.
inline Lexed lex(const QString& source, bool script) {
    Lexed out;
    out.code.reserve(source.size());
    QList<int> open;
    int line = 1;
    const qsizetype size = source.size();
    auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to && i < size; ++i) {
            if (source[i] == u'\n') {
                out.code.append(u'\n');
                ++line;
            } else {
                out.code.append(u' ');
            }
        }
    };
    // The token of identifier characters that ends right before `at`.
    auto tokenBefore = [&](qsizetype at) {
        qsizetype start = at;
        while (start > 0 && isIdentifierChar(source[start - 1])) --start;
        return source.mid(start, at - start);
    };
    auto quoted = [&](qsizetype at, QChar quote) {
        qsizetype end = at + 1;
        while (end < size && source[end] != quote && (source[end] != u'\n' || quote == u'`')) {
            end += source[end] == u'\\' ? 2 : 1;
        }
        return std::min(end, size);
    };
    for (qsizetype i = 0; i < size;) {
        const QChar c = source[i];
        if (c == u'/' && i + 1 < size && source[i + 1] == u'/') {
            const qsizetype end = source.indexOf(u'\n', i);
            blank(i, end < 0 ? size : end);
            i = end < 0 ? size : end;
            continue;
        }
        if (c == u'/' && i + 1 < size && source[i + 1] == u'*') {
            const qsizetype close = source.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype end = close < 0 ? size : close + 2;
            blank(i, end);
            i = end;
            continue;
        }
        if (c == u'"' || (script && (c == u'\'' || c == u'`'))) {
            const QString prefix = tokenBefore(i);
            const int startLine = line;
            qsizetype contentStart = i + 1;
            qsizetype contentEnd = 0;
            qsizetype end = 0;
            static const QRegularExpression rawPrefix(QStringLiteral("^(u8|u|U|L)?R$"));
            const qsizetype paren = source.indexOf(u'(', i + 1);
            if (!script && c == u'"' && paren > i && rawPrefix.match(prefix).hasMatch()) {
                const QString delimiter = source.mid(i + 1, paren - i - 1);
                const qsizetype close = source.indexOf(u')' + delimiter + u'"', paren + 1);
                contentStart = paren + 1;
                contentEnd = close < 0 ? size : close;
                end = close < 0 ? size : close + delimiter.size() + 2;
            } else {
                contentEnd = quoted(i, c);
                end = std::min(contentEnd + 1, size);
            }
            out.literals.append({startLine, source.mid(contentStart, contentEnd - contentStart),
                                 open.isEmpty() ? -1 : open.constLast()});
            blank(i, end);
            i = end;
            continue;
        }
        if (c == u'\'') {
            // A digit separator (1'000) is no character literal; a prefixed one (u'x') is.
            static const QRegularExpression charPrefix(QStringLiteral("^(u8|u|U|L)$"));
            const QString prefix = tokenBefore(i);
            if (!prefix.isEmpty() && prefix[0].isDigit() && !charPrefix.match(prefix).hasMatch()) {
                out.code.append(c);
                ++i;
                continue;
            }
            const qsizetype end = std::min(quoted(i, c) + 1, size);
            blank(i, end);
            i = end;
            continue;
        }
        if (c == u'{') {
            open.append(int(out.bracesAreBlock.size()));
            out.bracesAreBlock.append(false);
        } else if (c == u'}') {
            if (!open.isEmpty()) open.removeLast();
        } else if (c == u';' && !open.isEmpty()) {
            out.bracesAreBlock[open.constLast()] = true;
        }
        if (c == u'\n') ++line;
        out.code.append(c);
        ++i;
    }
    return out;
}

}  // namespace qm::test
