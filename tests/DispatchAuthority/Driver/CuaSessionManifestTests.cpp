#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include "DispatchAuthority/Driver/BackgroundComputerUsePolicy.h"
#include "DispatchAuthority/Driver/CuaSessionManifest.h"

using namespace qm;

namespace {

const QString kRoot = QStringLiteral("/run/user/1000");
const QString kRuntime = QStringLiteral("/run/user/1000/quillmere-cua-1000-0f3c");

const char* const kHead =
    "version: 2\n"
    "mode: bounded\n"
    "expires_after: 120m\n"
    "idle_timeout: 20m\n"
    "\n"
    "allow:\n"
    "  tools:\n"
    "    - check_permissions\n"
    "    - list_windows\n"
    "    - get_window_state\n"
    "    - click\n"
    "    - type_text\n"
    "    - press_key\n"
    "    - scroll\n"
    "    - right_click\n"
    "    - double_click\n"
    "    - drag\n"
    "    - invoke_menu\n"
    "    - set_value\n"
    "\n"
    "resources:\n"
    "  apps:\n";

const char* const kTail =
    "\n"
    "  desktop:\n"
    "    display: false";

std::string roundTrip(const QString& quoted) {
    return YAML::Load(("value: " + quoted).toStdString())["value"].as<std::string>();
}

}  // namespace

TEST(CuaSessionManifest, BackgroundManifestIsTheExactPolicyText) {
    const std::string apps =
        "    - bundle_id: \"com.apple.Notes\"\n"
        "      windows: all\n"
        "    - bundle_id: \"org.gnome.Calculator\"\n"
        "      windows: all\n";
    const std::string files =
        "  files:\n"
        "    write:\n"
        "      - dir: \"/run/user/1000/quillmere-cua-1000-0f3c\"\n"
        "        recursive: false\n";
    const QStringList ids{"com.apple.Notes", " com.apple.notes ", "", "org.gnome.Calculator\n"};

    const auto withFiles = BackgroundComputerUsePolicy::manifest(ids, kRuntime, kRoot);
    ASSERT_TRUE(withFiles);
    EXPECT_EQ(withFiles->toStdString(), kHead + apps + files + kTail);

    const auto withoutFiles = BackgroundComputerUsePolicy::manifest(ids, std::nullopt, kRoot);
    ASSERT_TRUE(withoutFiles);
    EXPECT_EQ(withoutFiles->toStdString(), kHead + apps + kTail);
    EXPECT_FALSE(withoutFiles->endsWith(QLatin1Char('\n')));

    const YAML::Node parsed = YAML::Load(withFiles->toStdString());
    EXPECT_EQ(parsed["resources"]["apps"].size(), 2u);
    EXPECT_EQ(parsed["resources"]["files"]["write"][0]["dir"].as<std::string>(), kRuntime.toStdString());
    EXPECT_FALSE(parsed["resources"]["desktop"]["display"].as<bool>());
}

TEST(CuaSessionManifest, UnusableIdentifierListsGiveNoManifest) {
    const QStringList seven{"a", "b", "c", "d", "e", "f", "g"};
    EXPECT_FALSE(BackgroundComputerUsePolicy::manifest(seven, std::nullopt, kRoot));
    EXPECT_FALSE(BackgroundComputerUsePolicy::manifest({" ", "\n\t", ""}, std::nullopt, kRoot));
    EXPECT_FALSE(BackgroundComputerUsePolicy::manifest({}, std::nullopt, kRoot));
    // Seven spellings of six applications fit.
    EXPECT_TRUE(BackgroundComputerUsePolicy::manifest({"a", "b", "c", "d", "e", "f", "F"}, std::nullopt, kRoot));
}

TEST(CuaSessionManifest, FilesSectionOnlyForARuntimeFolderUnderTheRoot) {
    const struct {
        const char* directory;
        const char* root;
        bool admitted;
    } cases[] = {
        {"/run/user/1000/quillmere-cua-1000-0f3c", "/run/user/1000", true},
        {"/run/user/1000/quillmere-cua-1000-0f3c", "/run/user/1000/", true},
        {"/run/user/1000/quillmere-cua-1000-0f3c/shots", "/run/user/1000", true},
        {"/run/user/1000/quillmere-cua-1000-0f3c/../../etc", "/run/user/1000", false},
        {"/run/user/1000/quillmere-cua-..", "/run/user/1000", false},
        {"/tmp/other", "/run/user/1000", false},
        {"/run/user/1000/other", "/run/user/1000", false},
        {"/run/user/10000/quillmere-cua-1", "/run/user/1000", false},
        {"/private/tmp/quillmere-cua-501-x", "/run/user/1000", false},
        {"/quillmere-cua-1", "", false},
        {"run/quillmere-cua-1", "run", false},
    };
    const QString without = *BackgroundComputerUsePolicy::manifest({"a"}, std::nullopt, kRoot);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        const QString directory = QString::fromUtf8(c.directory);
        EXPECT_EQ(CuaSessionManifest::isScreenshotDirectory(directory, QString::fromUtf8(c.root)), c.admitted);
        const QString text = *BackgroundComputerUsePolicy::manifest({"a"}, directory, QString::fromUtf8(c.root));
        EXPECT_EQ(text.contains(QStringLiteral("  files:")), c.admitted);
        if (!c.admitted) {
            EXPECT_EQ(text, without);
        }
    }
}

TEST(CuaSessionManifest, PerApplicationTermsSetTheirOwnLifetimeAndSpacing) {
    const QString text =
        CuaSessionManifest::text({"org.gnome.Nautilus"}, std::nullopt, kRoot, CuaSessionManifest::perApplication);
    EXPECT_TRUE(text.contains(QStringLiteral("\nexpires_after: 480m\nidle_timeout: 30m\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("      windows: all\n\n\n  desktop:\n    display: false")));
    const QString withFiles =
        CuaSessionManifest::text({"org.gnome.Nautilus"}, kRuntime, kRoot, CuaSessionManifest::perApplication);
    EXPECT_TRUE(withFiles.contains(QStringLiteral("      windows: all\n\n  files:\n")));
    EXPECT_TRUE(withFiles.endsWith(QStringLiteral("        recursive: false\n\n  desktop:\n    display: false")));
    EXPECT_NO_THROW(YAML::Load(withFiles.toStdString()));
}

TEST(CuaSessionManifest, QuotingEscapesEveryCharacterYamlWouldNotKeep) {
    const struct {
        QString value;
        const char* expected;
    } cases[] = {
        {QStringLiteral("plain"), "\"plain\""},
        {QStringLiteral("a\\\"b"), "\"a\\\\\\\"b\""},
        {QStringLiteral("line\r\nnext"), "\"line\\r\\nnext\""},
        {QStringLiteral("\\n"), "\"\\\\n\""},
        {QStringLiteral("tab\there"), "\"tab\\there\""},
        {QStringLiteral("esc\x1b[31m"), "\"esc\\x1B[31m\""},
        {QString(QChar(0)) + QStringLiteral("nul"), "\"\\0nul\""},
        {QStringLiteral("del\x7f"), "\"del\\x7F\""},
        {QStringLiteral("bell\x07\x01"), "\"bell\\x07\\x01\""},
        {QString(QChar(0x85)) + QChar(0x9f), "\"\\x85\\x9F\""},
        {QString(QChar(0x2028)) + QChar(0x2029) + QChar(0xfeff), "\"\\u2028\\u2029\\uFEFF\""},
        {QStringLiteral("Café 日本 😀"), "\"Café 日本 😀\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(CuaSessionManifest::quoted(c.value).toStdString(), c.expected);
        EXPECT_EQ(roundTrip(CuaSessionManifest::quoted(c.value)), c.value.toStdString());
    }
}

TEST(CuaSessionManifest, ControlCharactersInIdentifiersAndPathsReadBackUnchanged) {
    const QString id = QStringLiteral("evil\t\"id\x1b") + QChar(0) + QStringLiteral("\n  - bundle_id: \"*\"\\");
    const QString directory = kRuntime + QStringLiteral("/\t\x1b") + QChar(0) + QStringLiteral("\"x\\");
    const auto text = BackgroundComputerUsePolicy::manifest({id}, directory, kRoot);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->count(QLatin1Char('\n')), QString::fromUtf8(kHead).count(QLatin1Char('\n')) + 2 + 4 + 2);
    const YAML::Node parsed = YAML::Load(text->toStdString());
    ASSERT_EQ(parsed["resources"]["apps"].size(), 1u);
    // The trimmed identifier (its trailing backslash is no white space) reads back whole.
    EXPECT_EQ(parsed["resources"]["apps"][0]["bundle_id"].as<std::string>(), id.toStdString());
    EXPECT_EQ(parsed["resources"]["files"]["write"][0]["dir"].as<std::string>(), directory.toStdString());
}

TEST(CuaSessionManifest, LoneSurrogateIsWrittenAsReplacementCharacter) {
    const QString value = QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b");
    EXPECT_EQ(roundTrip(CuaSessionManifest::quoted(value)),
              "a\xEF\xBF\xBD"
              "b");
}
