#include "Agents/Installers/TerminalAgentInstallPolicy.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>

#include "Agents/Installers/TerminalAgentInstallLease.h"
#include "Agents/Installers/TerminalAgentInstallSettings.h"

namespace qm::terminalagentinstallpolicytests {
namespace {

namespace Policy = TerminalAgentInstallPolicy;
using Manager = TerminalAgentInstallRecipe::PackageManager;

const QChar kUnit(0x1F);

TerminalAgentInstallRecipe claudeRecipe() { return Policy::recipes(QStringLiteral("claude")).front(); }

TEST(TerminalAgentInstallPolicyTest, TheCatalogueListsReviewedRecipesByAgentInAnyCase) {
    EXPECT_EQ(Policy::recipes("Claude"), Policy::recipes("claude"));
    for (const char* none : {"cursor", "shell", ""}) EXPECT_TRUE(Policy::recipes(none).isEmpty()) << none;
    ASSERT_EQ(Policy::providers("CURSOR").size(), 1);
    EXPECT_TRUE(Policy::providers("CURSOR").front().isCursorVerifiedArchive());
    EXPECT_EQ(Policy::providers("claude").size(), 1);
    EXPECT_EQ(Policy::providers("grok").size(), 1);
    // Homebrew's Codex is a cask, which Linux cannot install.
    EXPECT_EQ(Policy::providers("codex").size(), 1);
    const auto gemini = Policy::providers("gemini");
    ASSERT_EQ(gemini.size(), 2);
    EXPECT_EQ(gemini[0].recipe->packageManager, Manager::npm);
    EXPECT_EQ(gemini[1].recipe->arguments, (QStringList{"install", "gemini-cli"}));
    EXPECT_EQ(Policy::recipes("grok").front().agentDisplayName, "Grok");
    EXPECT_FALSE(Policy::documentationURL("shell"));
    EXPECT_EQ(Policy::documentationURL("gemini"), gemini[0].recipe->documentationURL);
    EXPECT_EQ(Policy::documentationURL("cursor"), TerminalAgentInstallSettings::cursorDocumentation());
}

TEST(TerminalAgentInstallPolicyTest, EveryPinnedIdentityIsValidAndItsVectorExact) {
    const QString registry = TerminalAgentInstallSettings::npmRegistry();
    EXPECT_TRUE(registry.startsWith("https://") && registry.endsWith(".org/"));
    for (const char* agent : {"claude", "codex", "gemini", "opencode", "grok"}) {
        const TerminalAgentInstallRecipe recipe = Policy::recipes(agent).front();
        ASSERT_TRUE(recipe.npmPackageIdentity) << agent;
        EXPECT_TRUE(Policy::npmPackageIdentityIsValid(*recipe.npmPackageIdentity)) << agent;
        EXPECT_EQ(recipe.npmPackageIdentity->integrity.size(), 95) << agent;
        EXPECT_TRUE(Policy::recipeIsInstallable(recipe)) << agent;
    }
    EXPECT_EQ(claudeRecipe().arguments,
              (QStringList{"install", "-g", "@anthropic-ai/claude-code@2.1.206", "--prefix", "~/.local",
                           "--registry=" + registry, "--strict-ssl=true", "--userconfig=/dev/null",
                           "--globalconfig=/nonexistent/.quillmere-npmrc", "--@anthropic-ai:registry=" + registry}));
    EXPECT_EQ(Policy::npmIsolationArguments(*Policy::recipes("opencode").front().npmPackageIdentity).size(), 4);
    const QStringList gemini = Policy::npmIsolationArguments(*Policy::recipes("gemini").front().npmPackageIdentity);
    ASSERT_EQ(gemini.size(), 5);
    EXPECT_EQ(gemini[4], "--@google:registry=" + registry);
}

TEST(TerminalAgentInstallPolicyTest, AnInconsistentRecipeIsNeitherOfferedNorInstallable) {
    const TerminalAgentInstallRecipe good = claudeRecipe();
    const QString integrity = good.npmPackageIdentity->integrity;
    struct Case {
        const char* name;
        std::function<void(TerminalAgentInstallRecipe&)> change;
    };
    const std::vector<Case> cases{
        {"63-byte digest",
         [](auto& r) { r.npmPackageIdentity->integrity = "sha512-" + QByteArray(63, 'a').toBase64(); }},
        {"sha256 prefix", [&](auto& r) { r.npmPackageIdentity->integrity = "sha256-" + integrity.mid(7); }},
        {"padding missing", [&](auto& r) { r.npmPackageIdentity->integrity = integrity.chopped(2); }},
        {"line break",
         [&](auto& r) { r.npmPackageIdentity->integrity = integrity.left(40) + "\n" + integrity.mid(40); }},
        {"two-part version", [](auto& r) { r.npmPackageIdentity->version = "2.1"; }},
        {"build suffix", [](auto& r) { r.npmPackageIdentity->version = "2.1.206+build"; }},
        {"upper-case name", [](auto& r) { r.npmPackageIdentity->packageName = "@anthropic-ai/Claude-code"; }},
        {"node major 0", [](auto& r) { r.npmPackageIdentity->minimumNodeMajor = 0; }},
        {"one element changed", [](auto& r) { r.arguments[1] = "--global"; }},
        {"one element more", [](auto& r) { r.arguments.append("--foreground-scripts"); }},
        {"brew with identity", [](auto& r) { r.packageManager = Manager::brew; }},
        {"npm without identity", [](auto& r) { r.npmPackageIdentity.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalAgentInstallRecipe recipe = good;
        c.change(recipe);
        EXPECT_FALSE(Policy::recipeIsInstallable(recipe));
        EXPECT_FALSE(Policy::npmRegistryMetadataArguments(recipe));
        EXPECT_FALSE(Policy::resolvedInstallationArguments(recipe, "/home/ann"));
    }
}

TEST(TerminalAgentInstallPolicyTest, NodeVersionsAreReadOnlyInTheirOwnShape) {
    const std::vector<std::pair<QString, std::optional<std::int64_t>>> cases{
        {"v8.17.0\n", 8},        {"v9.11.2-rc.1+build.7", 9},
        {"  v22.1.0  ", 22},     {"8.17.0", std::nullopt},
        {"v8.17", std::nullopt}, {"node v8.17.0", std::nullopt},
        {"", std::nullopt},      {"v" + QString(30, u'9') + ".0.0", std::nullopt},
    };
    for (const auto& [text, major] : cases) EXPECT_EQ(Policy::nodeMajorVersion(text), major) << text.toStdString();
}

TEST(TerminalAgentInstallPolicyTest, TheRegistryAnswerMustBeExactlyThePinnedJsonString) {
    const TerminalAgentInstallRecipe recipe = claudeRecipe();
    const QString pinned = recipe.npmPackageIdentity->integrity;
    EXPECT_TRUE(Policy::npmRegistryMetadataMatches("\"" + pinned + "\"\n", recipe));
    EXPECT_FALSE(Policy::npmRegistryMetadataMatches(pinned, recipe));
    EXPECT_FALSE(Policy::npmRegistryMetadataMatches("[\"" + pinned + "\"]", recipe));
    EXPECT_FALSE(Policy::npmRegistryMetadataMatches("\"" + pinned.chopped(3) + "A==\"", recipe));
    EXPECT_FALSE(Policy::npmRegistryMetadataMatches("\"a\", \"" + pinned + "\"", recipe));
    EXPECT_FALSE(Policy::npmRegistryMetadataMatches("\"" + pinned + "\"", Policy::recipes("gemini")[1]));
    EXPECT_EQ(Policy::npmRegistryMetadataArguments(recipe)->mid(0, 5),
              (QStringList{"view", "@anthropic-ai/claude-code@2.1.206", "dist.integrity", "--json", "--global"}));
}

TEST(TerminalAgentInstallPolicyTest, TheTarballIsFoundByTheRegistryLayoutHeldToThePinAndInstalledAsAFile) {
    const NpmPackageIdentity claude = *claudeRecipe().npmPackageIdentity;
    const NpmPackageIdentity opencode = *Policy::recipes("opencode").front().npmPackageIdentity;
    EXPECT_EQ(Policy::npmTarballURL(claude, "https://registry.npmjs.org/"),
              "https://registry.npmjs.org/@anthropic-ai/claude-code/-/claude-code-2.1.206.tgz");
    EXPECT_EQ(Policy::npmTarballURL(opencode, "https://127.0.0.1:4873/"),
              "https://127.0.0.1:4873/opencode-ai/-/opencode-ai-1.17.18.tgz");
    for (const char* registry : {"http://registry.npmjs.org/", "https://registry.npmjs.org", "https:///",
                                 "https://registry.npmjs.org/?a=1/", ""})
        EXPECT_FALSE(Policy::npmTarballURL(claude, registry)) << registry;

    const QByteArray digest = QCryptographicHash::hash("tarball", QCryptographicHash::Sha512);
    const QString integrity = "sha512-" + digest.toBase64();
    EXPECT_TRUE(Policy::npmTarballMatches(digest, integrity));
    EXPECT_FALSE(Policy::npmTarballMatches(QCryptographicHash::hash("tarbal", QCryptographicHash::Sha512), integrity));
    EXPECT_FALSE(Policy::npmTarballMatches(digest, "sha256-" + digest.toBase64()));
    EXPECT_FALSE(Policy::npmTarballMatches(digest.left(32), "sha512-" + digest.left(32).toBase64()));

    const QStringList pinned = *Policy::resolvedInstallationArguments(claudeRecipe(), "/home/ann");
    const QString file = "/tmp/quillmere-npm-x/claude-code-2.1.206.tgz";
    QStringList expected = pinned;
    expected[2] = file;
    EXPECT_EQ(Policy::tarballInstallationArguments(pinned, claude, file), expected);
    for (const char* path : {"tmp/claude-code-2.1.206.tgz", "/tmp/../claude-code-2.1.206.tgz", "/tmp/claude-code"})
        EXPECT_FALSE(Policy::tarballInstallationArguments(pinned, claude, path)) << path;
    EXPECT_FALSE(Policy::tarballInstallationArguments(pinned, opencode, file));
    EXPECT_FALSE(Policy::tarballInstallationArguments(pinned + QStringList{pinned[2]}, claude, file));
}

TEST(TerminalAgentInstallPolicyTest, ThePrefixIsBoundOnlyToARealHomeDirectory) {
    const TerminalAgentInstallRecipe recipe = claudeRecipe();
    EXPECT_EQ(Policy::resolvedInstallationArguments(recipe, "/home/ann/")->at(4), "/home/ann/.local");
    EXPECT_EQ(Policy::resolvedInstallationArguments(recipe, "/home/ann/./x/..")->at(4), "/home/ann/.local");
    for (const char* home : {"/", "home/ann", ""})
        EXPECT_FALSE(Policy::resolvedInstallationArguments(recipe, home)) << home;
    const TerminalAgentInstallRecipe brew = Policy::recipes("gemini")[1];
    EXPECT_EQ(Policy::resolvedInstallationArguments(brew, "/"), brew.arguments);
}

TEST(TerminalAgentInstallPolicyTest, APackageManagerPathIsJudgedByItsName) {
    const auto yes = [](const QString&) { return true; };
    EXPECT_TRUE(Policy::packageManagerPathIsValid("/opt/homebrew/bin/brew", Manager::brew, yes));
    EXPECT_FALSE(Policy::packageManagerPathIsValid("brew", Manager::brew, yes));
    EXPECT_FALSE(Policy::packageManagerPathIsValid("/usr/bin/brew2", Manager::brew, yes));
    EXPECT_FALSE(Policy::packageManagerPathIsValid("/usr/bin/npm", Manager::brew, yes));
    EXPECT_FALSE(
        Policy::packageManagerPathIsValid("/usr/bin/brew", Manager::brew, [](const QString&) { return false; }));
}

TEST(TerminalAgentInstallPolicyTest, CommandsAreDisplayedShellQuotedAndRecipesIdentifiedByWhatRuns) {
    TerminalAgentInstallRecipe recipe = Policy::recipes("gemini")[1];
    EXPECT_EQ(recipe.commandDisplay(), "brew install gemini-cli");
    EXPECT_EQ(recipe.identifier(), QStringList({"gemini", "gemini", "brew", "install", "gemini-cli"}).join(kUnit));
    recipe.arguments = {"it's", "a b", "", "--strict-ssl=true"};
    EXPECT_EQ(recipe.commandDisplay(), "brew 'it'\\''s' 'a b' '' --strict-ssl=true");
    EXPECT_TRUE(claudeRecipe().commandDisplay().contains(" '~/.local' "));
    EXPECT_TRUE(claudeRecipe().identifier().endsWith(kUnit + QStringLiteral("22")));
    EXPECT_TRUE(Policy::recipes("opencode").front().identifier().endsWith("unspecified-node-major"));
    EXPECT_EQ(TerminalAgentInstallProvider::cursorVerifiedArchive().identifier(),
              QStringList({"cursor", "verified-archive", "v1"}).join(kUnit));
    EXPECT_TRUE(TerminalAgentInstallProvider::packageManager(claudeRecipe())
                    .identifier()
                    .startsWith("package-manager" + QString(kUnit) + "claude"));
}

TEST(TerminalAgentInstallLeaseTest, OneHolderAtATime) {
    auto first = TerminalAgentInstallLease::shared().tryTake();
    ASSERT_TRUE(first);
    EXPECT_FALSE(TerminalAgentInstallLease::shared().tryTake());
    first.reset();
    EXPECT_TRUE(TerminalAgentInstallLease::shared().tryTake());
    EXPECT_FALSE(TerminalAgentInstallLease::shared().isHeld());
}

}  // namespace
}  // namespace qm::terminalagentinstallpolicytests
