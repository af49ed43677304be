#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ControlDaemon/SessionPolicy.h"
#include "DispatchAuthority/Driver/CuaSessionManifest.h"

namespace qm::ControlDaemon {
namespace {

using namespace std::chrono_literals;

// The policy the application writes for a background task, with its files section.
QByteArray backgroundManifest(const QString& runtimeRoot, const QString& folder) {
    return CuaSessionManifest::text({"org.gnome.Calculator", "org.gnome.TextEditor"}, folder, runtimeRoot,
                                    CuaSessionManifest::background)
        .toUtf8();
}

CallTarget appTarget(qint64 pid, std::optional<QString> applicationId) {
    CallTarget target;
    target.pid = pid;
    target.applicationId = std::move(applicationId);
    return target;
}

class ServeSessionPolicyTests : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        m_folder = m_root.filePath("quillmere-cua-0-test");
        ASSERT_TRUE(QDir().mkpath(m_folder));
        const auto policy = SessionPolicy::parse(backgroundManifest(m_root.path(), m_folder));
        ASSERT_TRUE(policy) << policy.error().toStdString();
        m_policy = *policy;
    }

    QString writePolicy(const QByteArray& text, mode_t mode) {
        const QString path = m_root.filePath("session.yaml");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }

    QTemporaryDir m_root;
    QString m_folder;
    SessionPolicy m_policy;
};

TEST_F(ServeSessionPolicyTests, ReadsTheManifestTheApplicationWrites) {
    EXPECT_EQ(m_policy.allowedTools(),
              QStringList({"check_permissions", "list_windows", "get_window_state", "click", "type_text", "press_key",
                           "scroll", "right_click", "double_click", "drag", "invoke_menu", "set_value"}));
    EXPECT_EQ(m_policy.applications(), QStringList({"org.gnome.Calculator", "org.gnome.TextEditor"}));
    EXPECT_EQ(m_policy.expiresAfter(), Nanoseconds(120min));
    EXPECT_EQ(m_policy.idleTimeout(), Nanoseconds(20min));

    const auto perApplication =
        SessionPolicy::parse(CuaSessionManifest::text({"org.gnome.Calculator"}, std::nullopt, m_root.path(),
                                                      CuaSessionManifest::perApplication)
                                 .toUtf8());
    ASSERT_TRUE(perApplication) << perApplication.error().toStdString();
    EXPECT_EQ(perApplication->expiresAfter(), Nanoseconds(480min));
}

TEST_F(ServeSessionPolicyTests, ReadsDurations) {
    const struct {
        const char* text;
        std::optional<Nanoseconds> value;
    } cases[] = {
        {"120m", Nanoseconds(120min)},
        {"2s", Nanoseconds(2s)},
        {"1h", Nanoseconds(1h)},
        {" 20m ", Nanoseconds(20min)},
        {"0s", std::nullopt},
        {"-2s", std::nullopt},
        {"2", std::nullopt},
        {"m", std::nullopt},
        {"2d", std::nullopt},
        {"1.5h", std::nullopt},
        {"99999999999h", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionPolicy::duration(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST_F(ServeSessionPolicyTests, RefusesFilesThatAreNotAPolicy) {
    const QByteArray head = "version: 2\nmode: bounded\n";
    const struct {
        QByteArray text;
        const char* reason;
    } cases[] = {
        {"- a\n- b\n", "not a YAML mapping"},
        {"version: 3\nmode: bounded\n", "not version 2"},
        {"version: 2\nmode: unrestricted\n", "mode is not \"bounded\""},
        {head + "idle_timeout: soon\n", "\"idle_timeout\" is not a duration"},
        {head + "allow:\n  tools: click\n", "\"allow.tools\" is not a list"},
        {head + "resources:\n  apps:\n    - windows: all\n", "has no bundle_id"},
        {head + "resources:\n  apps:\n    - bundle_id: \"a.b\"\n      windows: main\n", "only \"windows: all\""},
        {head + "resources:\n  files:\n    write:\n      - dir: \"tmp\"\n", "not an absolute path"},
        {head + "resources:\n  desktop:\n    display: maybe\n", "not valid"},
        {head + "allow: [unclosed\n", "not valid"},
    };
    for (const auto& c : cases) {
        const auto policy = SessionPolicy::parse(c.text);
        ASSERT_FALSE(policy) << c.text.toStdString();
        EXPECT_TRUE(policy.error().contains(QLatin1String(c.reason))) << policy.error().toStdString();
        EXPECT_FALSE(policy.error().contains(u'\n')) << policy.error().toStdString();
    }
}

TEST_F(ServeSessionPolicyTests, LoadsOnlyAPrivateRegularFile) {
    const QByteArray text = backgroundManifest(m_root.path(), m_folder);
    EXPECT_TRUE(SessionPolicy::load(writePolicy(text, 0600)));

    const auto shared = SessionPolicy::load(writePolicy(text, 0644));
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error(), "the session policy must have mode 0600");

    const QString link = m_root.filePath("link.yaml");
    ASSERT_TRUE(QFile::link(writePolicy(text, 0600), link));
    EXPECT_FALSE(SessionPolicy::load(link));
    const auto folder = SessionPolicy::load(m_folder);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "the session policy is not a regular file");
    EXPECT_FALSE(SessionPolicy::load(m_root.filePath("missing.yaml")));
}

TEST_F(ServeSessionPolicyTests, AdmitsOnlyTheNamedAppsAndTools) {
    CallTarget launch;
    launch.namedApplication = "org.gnome.calculator";
    CallTarget launchOther;
    launchOther.namedApplication = "kitty";
    const struct {
        const char* tool;
        CallTarget target;
        std::optional<QString> code;
    } cases[] = {
        {"get_window_state", appTarget(10, "org.gnome.Calculator"), std::nullopt},
        {"click", appTarget(10, "ORG.GNOME.CALCULATOR.desktop"), std::nullopt},
        {"get_window_state", appTarget(11, "kitty"), "app_not_allowed"},
        {"get_window_state", appTarget(12, std::nullopt), "app_not_allowed"},
        {"list_windows", {}, "app_required"},
        {"check_permissions", {}, std::nullopt},
        {"kill_app", appTarget(10, "org.gnome.Calculator"), "tool_not_allowed"},
        {"click", launch, std::nullopt},
        {"click", launchOther, "app_not_allowed"},
    };
    for (const auto& c : cases) {
        const auto refusal = m_policy.refusal(QString::fromLatin1(c.tool), c.target);
        EXPECT_EQ(refusal ? std::optional(refusal->code) : std::nullopt, c.code) << c.tool;
    }
    const auto unlisted = m_policy.refusal("list_windows", {});
    ASSERT_TRUE(unlisted);
    EXPECT_EQ(unlisted->message, "Desktop-wide listing is not available: pass an app's pid.");
}

TEST_F(ServeSessionPolicyTests, RefusesTheWholeDisplayUnlessAllowed) {
    CallTarget display = appTarget(10, "org.gnome.Calculator");
    display.wholeDisplay = true;
    EXPECT_EQ(m_policy.refusal("get_window_state", display)->code, "display_not_allowed");
    const auto open = SessionPolicy::parse(
        "version: 2\nmode: bounded\nallow:\n  tools: [zoom]\nresources:\n  apps:\n    - bundle_id: "
        "org.gnome.Calculator\n  desktop:\n    display: true\n");
    ASSERT_TRUE(open) << open.error().toStdString();
    EXPECT_FALSE(open->refusal("zoom", display));
}

TEST_F(ServeSessionPolicyTests, WritesOnlyDirectlyInsideTheWriteFolder) {
    ASSERT_TRUE(QDir(m_folder).mkdir("inner"));
    const QString outside = m_root.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QFile::link(outside, m_folder + "/escape"));
    ASSERT_TRUE(QFile::link(m_root.filePath("session.yaml"), m_folder + "/linked.png"));
    const struct {
        QString file;
        bool allowed;
    } cases[] = {
        {m_folder + "/shot.png", true},
        {m_folder + "/inner/shot.png", false},
        {m_folder + "/inner/../shot.png", false},
        {m_folder + "/./shot.png", false},
        {m_folder + "/escape/shot.png", false},
        {m_folder + "/linked.png", false},
        {m_folder + "/", false},
        {"shot.png", false},
        {outside + "/shot.png", false},
    };
    for (const auto& c : cases) {
        CallTarget target = appTarget(10, "org.gnome.Calculator");
        target.writtenFiles = {c.file};
        const auto refusal = m_policy.refusal("get_window_state", target);
        EXPECT_EQ(!refusal, c.allowed) << c.file.toStdString();
        if (refusal) {
            EXPECT_EQ(refusal->code, "file_not_allowed");
        }
    }
}

}  // namespace
}  // namespace qm::ControlDaemon
