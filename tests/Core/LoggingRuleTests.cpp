#include <gtest/gtest.h>

#include <algorithm>

#include <QRegularExpression>

#include "Core/SourceLexer.h"
#include "Core/SourceTree.h"

// One logging style: a category declared with QM_LOGGING_CATEGORY and messages written as
// a printf-style format of key=value pairs. These tests read the source tree and refuse a
// categorised log in the stream form, an uncategorised qInfo/qDebug/qWarning/qCritical and
// a category declared with Q_LOGGING_CATEGORY itself, which would skip the app's prefix
// and its info floor.
namespace qm::loggingruletests {
namespace {

// The code of a C++ source with its comments and its string and character literals
// blanked out, newlines kept so that positions still count lines.
QString codeOf(const QString& source) { return test::lex(source, false).code; }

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
