#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Platform/Linux/XdgApplicationCatalog.h"
#include "Support/TestSupport.h"

namespace qm::xdgapplicationcatalogtests {
namespace {

class XdgApplicationCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_system.isValid());
        ASSERT_TRUE(m_output.isValid());
    }

    void writeEntry(const QTemporaryDir& root, const QString& relative, const QByteArray& body) {
        const QString path = root.path() + QStringLiteral("/applications/") + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
    }

    XdgApplicationCatalog catalog() { return XdgApplicationCatalog({m_home.path(), {m_system.path()}}); }

    QTemporaryDir m_home;
    QTemporaryDir m_system;
    QTemporaryDir m_output;
};

TEST_F(XdgApplicationCatalogTest, ListsEntriesWithTheUsersFirst) {
    writeEntry(
        m_system, "org.example.Editor.desktop",
        "[Desktop Entry]\nType=Application\nName=System Editor\nExec=editor %F\nCategories=Utility;TextEditor;\n");
    writeEntry(m_home, "org.example.Editor.desktop",
               "[Desktop Entry]\nType=Application\nName=My Editor\nName[de]=Mein Editor\nGenericName=Text "
               "Editor\nExec=/opt/editor/bin/ed --new %U\n");
    writeEntry(m_system, "vendor/term.desktop",
               "# comment\n[Desktop Entry]\nType=Application\nName=Term\x1b[31m\nExec=term\nCategories=System;"
               "TerminalEmulator;\n[Desktop Action new]\nName=New\nExec=term --new\n");
    writeEntry(m_system, "hidden.desktop", "[Desktop Entry]\nType=Application\nName=H\nExec=h\nHidden=true\n");
    writeEntry(m_system, "nodisplay.desktop", "[Desktop Entry]\nType=Application\nName=N\nExec=n\nNoDisplay=true\n");
    writeEntry(m_system, "link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=https://example.com\n");
    writeEntry(m_system, "big.desktop",
               "[Desktop Entry]\nType=Application\nName=Big\nExec=big\n" + QByteArray(70 * 1024, '#'));
    // A link could point anywhere; it is not followed.
    ASSERT_TRUE(QFile::link(m_system.path() + "/applications/org.example.Editor.desktop",
                            m_system.path() + "/applications/linked.desktop"));

    const auto applications = catalog().installedApplications();
    ASSERT_TRUE(applications.has_value());
    EXPECT_EQ(*applications, (QList<InstalledApplication>{
                                 // The user's entry hides the system's but ranks after the system's folders.
                                 {"org.example.Editor", "My Editor", "/opt/editor/bin/ed", {}, 1, "Text Editor"},
                                 {"vendor-term", "Term[31m", "term", {"System", "TerminalEmulator"}, 0},
                             }));
}

TEST_F(XdgApplicationCatalogTest, LaunchesWithoutAShell) {
    // Through a shell the name would run a second command in the working folder.
    const QString marker = m_output.path() + QStringLiteral("/made;touch injected");
    writeEntry(m_home, "test/probe.desktop",
               "[Desktop Entry]\nType=Application\nName=Probe\nPath=" + m_output.path().toUtf8() +
                   "\nExec=/usr/bin/touch \"made;touch injected\" %F %i\n");
    auto launcher = catalog();
    const auto pid =
        launcher.launch(QStringLiteral("test-probe"), {m_output.path() + QStringLiteral("/argument $HOME")});
    ASSERT_TRUE(pid.has_value()) << describe(pid.error()).toStdString();
    EXPECT_GT(*pid, 0);
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(marker); }));
    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(m_output.path() + QStringLiteral("/argument $HOME")); }));
    EXPECT_FALSE(QFile::exists(m_output.path() + QStringLiteral("/injected")));

    // An argument that the program would read as an option is refused.
    EXPECT_EQ(launcher.launch(QStringLiteral("test-probe"), {QStringLiteral("--help")}).error(),
              DesktopError::invalidArgument);
    EXPECT_EQ(launcher.launch(QStringLiteral("org.example.Missing")).error(), DesktopError::noSuchApplication);
}

TEST_F(XdgApplicationCatalogTest, TheCallersOwnOptionsGoRightAfterTheProgram) {
    writeEntry(m_home, "maker.desktop", "[Desktop Entry]\nType=Application\nName=Maker\nExec=/usr/bin/mkdir %F\n");
    auto launcher = catalog();
    const QString nested = m_output.path() + QStringLiteral("/a/b/c");
    // Without its option mkdir would refuse to make the missing parents.
    const auto pid = launcher.launch(QStringLiteral("maker"), {nested}, {QStringLiteral("--parents")});
    ASSERT_TRUE(pid.has_value()) << describe(pid.error()).toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo(nested).isDir(); }));
    // Only a whole "--word" is an option; nothing else rides on that channel.
    for (const QString& option : {QStringLiteral("-p"), QStringLiteral("--"), QStringLiteral("--parents x")})
        EXPECT_EQ(launcher.launch(QStringLiteral("maker"), {nested}, {option}).error(), DesktopError::invalidArgument)
            << option.toStdString();
}

TEST_F(XdgApplicationCatalogTest, FoldersComeFromTheXdgVariables) {
    writeEntry(m_system, "org.example.Probe.desktop", "[Desktop Entry]\nType=Application\nName=Probe\nExec=probe\n");
    const auto saved = [](const char* name) {
        return qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    };
    const auto restore = [](const char* name, const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    };
    const auto savedHome = saved("XDG_DATA_HOME");
    const auto savedDirs = saved("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_output.path() + ':' + m_system.path()));
    const auto environment = XdgApplicationCatalog::Environment::fromProcess();
    restore("XDG_DATA_HOME", savedHome);
    restore("XDG_DATA_DIRS", savedDirs);
    EXPECT_EQ(environment.dataHome, m_home.path());
    EXPECT_EQ(environment.dataDirs, (QStringList{m_output.path(), m_system.path()}));
    const auto applications = XdgApplicationCatalog(environment).installedApplications();
    ASSERT_TRUE(applications.has_value());
    EXPECT_EQ(*applications, (QList<InstalledApplication>{{"org.example.Probe", "Probe", "probe", {}, 1}}));
}

TEST(XdgApplicationCatalog, SplitsAndExpandsExecLines) {
    struct Split {
        QString exec;
        std::optional<QStringList> words;
    };
    const Split splits[] = {
        {"editor %F", QStringList{"editor", "%F"}},
        {R"("/opt/My App/run" --flag "a \"b\" \$c \\ d")", QStringList{"/opt/My App/run", "--flag", R"(a "b" $c \ d)"}},
        {"  spaced\targs  ", QStringList{"spaced", "args"}},
        {"\"unterminated", std::nullopt},
    };
    for (const Split& item : splits)
        EXPECT_EQ(XdgApplicationCatalog::splitExec(item.exec), item.words) << item.exec.toStdString();

    struct Line {
        QStringList command;
        QStringList arguments;
        std::optional<QStringList> line;
    };
    const Line lines[] = {
        {{"app", "%f"}, {"/a", "/b"}, QStringList{"app", "/a"}},
        {{"app", "%U", "--x"}, {"/a", "/b"}, QStringList{"app", "/a", "/b", "--x"}},
        {{"app", "%i", "%c", "%k", "100%%"}, {}, QStringList{"app", "100%"}},
        {{"app", "%u"}, {}, QStringList{"app"}},
        {{"-app"}, {}, std::nullopt},
        {{"app", "%F"}, {"-rf"}, std::nullopt},
        // A NUL would cut the word short in the argument vector.
        {{"app", "%F"}, {QStringLiteral("/a") + QChar(0) + "b"}, std::nullopt},
        {{"app", QStringLiteral("--x") + QChar(0)}, {}, std::nullopt},
    };
    for (const Line& item : lines) {
        const auto line = XdgApplicationCatalog::commandLine(item.command, item.arguments);
        if (item.line) {
            ASSERT_TRUE(line.has_value()) << item.command.join(' ').toStdString();
            EXPECT_EQ(*line, *item.line);
        } else {
            ASSERT_FALSE(line.has_value()) << item.command.join(' ').toStdString();
            EXPECT_EQ(line.error(), DesktopError::invalidArgument);
        }
    }
}

}  // namespace
}  // namespace qm::xdgapplicationcatalogtests
