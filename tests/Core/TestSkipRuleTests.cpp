#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

// A skipped test reads as a pass. What scripts/bootstrap installs is on every test machine, so
// a test that lacks it fails instead; a skip stays only for what a contributor's machine may
// rightly lack (root, a second volume, a time zone it cannot pin). These tests read the test
// tree and refuse a skip whose message names a package the bootstrap installs.
namespace qm::testskipruletests {
namespace {

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The package names of the bootstrap's list, lower case.
QSet<QString> bootstrapPackages() {
    const QString script = readText(QStringLiteral(QM_SOURCE_DIR "/scripts/bootstrap"));
    static const QRegularExpression list(QStringLiteral(R"(\npackages=\(\n(.*?)\n\))"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QSet<QString> names;
    for (const QString& name :
         list.match(script).captured(1).split(QRegularExpression(QStringLiteral(R"(\s+)")), Qt::SkipEmptyParts))
        names.insert(name.toLower());
    return names;
}

// Each GTEST_SKIP of `source` that names a bootstrap package or says something is not
// installed, as "line: statement".
QStringList bootstrapSkips(const QString& source, const QSet<QString>& packages) {
    static const QRegularExpression skip(QStringLiteral(R"(GTEST_SKIP\(\)[^;]*;)"));
    static const QRegularExpression word(QStringLiteral(R"([a-z0-9][a-z0-9.+-]*[a-z0-9])"));
    QStringList found;
    for (auto it = skip.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch statement = it.next();
        const QString text = statement.captured().toLower();
        bool names = text.contains(QLatin1String("not installed")) || text.contains(QLatin1String("bootstrap"));
        for (auto words = word.globalMatch(text); !names && words.hasNext();)
            names = packages.contains(words.next().captured());
        if (names)
            found.append(QStringLiteral("%1: %2")
                             .arg(source.left(statement.capturedStart()).count(u'\n') + 1)
                             .arg(statement.captured().simplified()));
    }
    return found;
}

TEST(TestSkipRuleTest, TheRuleFindsASkipOnABootstrapProgramAndLeavesAMachinesOwnLack) {
    const QSet<QString> packages = bootstrapPackages();
    ASSERT_TRUE(packages.contains(QStringLiteral("zsh")) && packages.contains(QStringLiteral("xvfb")))
        << "the package list is read from scripts/bootstrap";
    struct Case {
        const char* source;
        bool refused;
    };
    const Case cases[] = {
        {R"c(if (zshMissing()) @ << "zsh is missing";)c", true},
        {R"c(if (!x) @ << "needs Xvfb";)c", true},
        {R"c(if (!x) @ << "the editor is not installed";)c", true},
        {R"c(if (!x) @ << "needs gnome-calculator";)c", true},
        {R"c(if (!x) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";)c", false},
        {R"c(if (::geteuid() != 0) @ << "needs root to serve as another user";)c", false},
        {R"c(if (!other) @ << "no second volume here";)c", false},
    };
    // Spelled apart so that this file's own cases are not read as skips of the tree.
    const QString skip = QStringLiteral(
        "GTEST_"
        "SKIP()");
    for (const Case& c : cases) {
        const QString source = QString::fromLatin1(c.source).replace(u'@', skip);
        EXPECT_EQ(!bootstrapSkips(source, packages).isEmpty(), c.refused) << source.toStdString();
    }
}

TEST(TestSkipRuleTest, NoTestSkipsOnWhatTheBootstrapInstalls) {
    const QSet<QString> packages = bootstrapPackages();
    const QDir root(QStringLiteral(QM_SOURCE_DIR "/tests"));
    QStringList found;
    int read = 0;
    for (QDirIterator it(root.path(), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = root.relativeFilePath(it.next());
        ++read;
        for (const QString& skip : bootstrapSkips(readText(root.filePath(path)), packages))
            found.append(path + u':' + skip);
    }
    ASSERT_GT(read, 0) << "the tests are read from " << QM_SOURCE_DIR;
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

}  // namespace
}  // namespace qm::testskipruletests
