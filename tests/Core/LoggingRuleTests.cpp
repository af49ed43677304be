#include <gtest/gtest.h>

#include <algorithm>

#include <QRegularExpression>

#include "Core/SourceTree.h"

// One logging style: a category declared with QM_LOGGING_CATEGORY and messages written as
// a printf-style format of key=value pairs. These tests read the source tree and refuse a
// categorised log in the stream form, an uncategorised qInfo/qDebug/qWarning/qCritical and
// a category declared with Q_LOGGING_CATEGORY itself, which would skip the app's prefix
// and its info floor.
namespace qm::loggingruletests {
namespace {

bool isIdentifierChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// The code of a C++ source with its comments and its string and character literals
// blanked out, newlines kept so that positions still count lines.
QString codeOf(const QString& source) {
    QString code;
    code.reserve(source.size());
    const qsizetype size = source.size();
    auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < std::min(to, size); ++i) code.append(source[i] == u'\n' ? u'\n' : u' ');
    };
    auto tokenBefore = [&](qsizetype at) {
        qsizetype start = at;
        while (start > 0 && isIdentifierChar(source[start - 1])) --start;
        return source.mid(start, at - start);
    };
    auto quotedEnd = [&](qsizetype at, QChar quote) {
        qsizetype end = at + 1;
        while (end < size && source[end] != quote && source[end] != u'\n') end += source[end] == u'\\' ? 2 : 1;
        return std::min(end + 1, size);
    };
    static const QRegularExpression rawPrefix(QStringLiteral("^(u8|u|U|L)?R$"));
    static const QRegularExpression charPrefix(QStringLiteral("^(u8|u|U|L)$"));
    for (qsizetype i = 0; i < size;) {
        const QChar c = source[i];
        const QChar next = i + 1 < size ? source[i + 1] : QChar();
        qsizetype end = -1;
        if (c == u'/' && next == u'/') {
            end = source.indexOf(u'\n', i);
            if (end < 0) end = size;
        } else if (c == u'/' && next == u'*') {
            const qsizetype close = source.indexOf(QLatin1String("*/"), i + 2);
            end = close < 0 ? size : close + 2;
        } else if (c == u'"') {
            const qsizetype paren = source.indexOf(u'(', i + 1);
            if (paren > i && rawPrefix.match(tokenBefore(i)).hasMatch()) {
                const QString delimiter = source.mid(i + 1, paren - i - 1);
                const qsizetype close = source.indexOf(u')' + delimiter + u'"', paren + 1);
                end = close < 0 ? size : close + delimiter.size() + 2;
            } else {
                end = quotedEnd(i, c);
            }
        } else if (c == u'\'') {
            // A digit separator (1'000) is no character literal; a prefixed one (u'x') is.
            const QString prefix = tokenBefore(i);
            if (prefix.isEmpty() || !prefix[0].isDigit() || charPrefix.match(prefix).hasMatch()) end = quotedEnd(i, c);
        }
        if (end < 0) {
            code.append(c);
            ++i;
        } else {
            blank(i, end);
            i = end;
        }
    }
    return code;
}

// Every log statement of `path` (from src/) that leaves the house style, as "path:line: what".
QStringList offStyleLogs(const QString& path, const QString& source) {
    // The macro given the category alone returns a stream; the printf form always has a format.
    static const QRegularExpression streamForm(
        QStringLiteral(R"(\bqC(?:Info|Warning|Debug|Critical)\s*\(\s*[\w:]+\s*(?:\(\s*\))?\s*\))"));
    static const QRegularExpression uncategorised(QStringLiteral(R"(\bq(?:Info|Debug|Warning|Critical)\s*\()"));
    static const QRegularExpression directCategory(QStringLiteral(R"(\bQ_LOGGING_CATEGORY\s*\()"));
    const QString code = codeOf(source);
    QStringList found;
    auto collect = [&](const QRegularExpression& pattern, const char* what) {
        for (auto it = pattern.globalMatch(code); it.hasNext();) {
            const qsizetype at = it.next().capturedStart();
            found.append(QStringLiteral("%1:%2: %3").arg(path).arg(code.left(at).count(u'\n') + 1).arg(what));
        }
    };
    collect(streamForm, "stream-form log");
    collect(uncategorised, "uncategorised log");
    if (path != QLatin1String("Foundation/Runtime/Logging.h")) collect(directCategory, "Q_LOGGING_CATEGORY");
    std::stable_sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return a.section(u':', 1, 1).toInt() < b.section(u':', 1, 1).toInt();
    });
    return found;
}

using test::SourceFile;

// Read once for all the rules.
const QList<SourceFile>& sourceTree() {
    static const QList<SourceFile> files = test::readSourceTree({"*.cpp", "*.h"});
    return files;
}

TEST(LoggingRuleTest, EveryLogOfTheTreeIsCategorisedAndPrintfStyle) {
    const QList<SourceFile>& files = sourceTree();
    ASSERT_FALSE(files.isEmpty()) << "the sources are read from " << QM_SOURCE_TREE_DIR;
    QStringList found;
    for (const SourceFile& file : files) found.append(offStyleLogs(file.path, file.text));
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

TEST(LoggingRuleTest, TheRuleFindsLogsInCodeOnly) {
    const struct {
        const char* path;
        const char* source;
        QStringList found;
    } cases[] = {
        {"Voice/A.cpp", "qCInfo(lcAudio) << \"x\";", {"Voice/A.cpp:1: stream-form log"}},
        {"Voice/A.cpp",
         "int x;\nqCWarning(lcCanvas).noquote()\n    << \"event=\" + x;",
         {"Voice/A.cpp:2: stream-form log"}},
        {"Voice/A.cpp", "qCDebug(\n    lcAudio\n).nospace() << x;", {"Voice/A.cpp:1: stream-form log"}},
        {"Voice/A.cpp", "qCCritical(qm::lcAudio()) << x;", {"Voice/A.cpp:1: stream-form log"}},
        {"Voice/A.cpp", "qCInfo(lcAudio, \"event=x count=%d\", n);", {}},
        {"Voice/A.cpp", "qCWarning(lcAudio,\n          \"a=%s\", qUtf8Printable(s));", {}},
        {"Voice/A.cpp", "qInfo() << \"x\";", {"Voice/A.cpp:1: uncategorised log"}},
        {"Voice/A.cpp",
         "qDebug().noquote() << x;\nqWarning(\"x=%d\", 1);",
         {"Voice/A.cpp:1: uncategorised log", "Voice/A.cpp:2: uncategorised log"}},
        {"Voice/A.cpp", "qCritical (\"x\");", {"Voice/A.cpp:1: uncategorised log"}},
        {"Voice/A.cpp", "Q_LOGGING_CATEGORY(lcA, \"com.quillmere.app.a\")", {"Voice/A.cpp:1: Q_LOGGING_CATEGORY"}},
        {"Foundation/Runtime/Logging.h", "#define QM_LOGGING_CATEGORY(n, a) Q_LOGGING_CATEGORY(n, a, QtInfoMsg)", {}},
        {"Voice/A.cpp", "QM_LOGGING_CATEGORY(lcA, \"a\")\nQM_DECLARE_LOGGING_CATEGORY(lcA)", {}},
        {"Voice/A.cpp", "// qCInfo(lcA) << x; qInfo() << y;\n/* Q_LOGGING_CATEGORY(lcA, \"a\")\n */", {}},
        {"Voice/A.cpp", "auto s = \"qCInfo(lcA) << x; qInfo()\"; auto r = R\"(qDebug() << \")\";", {}},
        {"Voice/A.cpp", "auto q = '\"'; int k = 1'000; qInfo() << k;", {"Voice/A.cpp:1: uncategorised log"}},
        {"Voice/A.cpp", "myqInfo(); m.qCInfoCount(lcA); isqDebug();", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(offStyleLogs(QString::fromLatin1(c.path), QString::fromUtf8(c.source)), c.found)
            << c.path << ": " << c.source;
    }
}

}  // namespace
}  // namespace qm::loggingruletests
