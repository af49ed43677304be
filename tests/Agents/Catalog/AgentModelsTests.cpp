// The model rules: built-in lists, the listings' parsers, display, search and resolution.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Agents/Catalog/AgentModels.h"

namespace qm::agentmodelstests {
namespace {

namespace Policy = TerminalPresentationPolicy;
using Option = Policy::ModelOption;
using Options = QList<Option>;

QStringList ids(const Options& options) {
    QStringList found;
    for (const Option& option : options) found << option.id;
    return found;
}

TEST(AgentModelsTest, BuiltInListsFollowTheMenuOrder) {
    const Options claude = Policy::builtInModels(AgentKind::claude);
    EXPECT_EQ(claude, (Options{{"fable", "Fable 5.1", "Most capable"},
                               {"opus", "Opus 5", "Deep reasoning"},
                               {"sonnet", "Sonnet 5", "Balanced"},
                               {"haiku", "Haiku 4.5", "Fastest"}}));
    EXPECT_EQ(ids(Policy::builtInModels(AgentKind::codex)),
              (QStringList{"gpt-5.6", "gpt-5.6-pro", "gpt-5.5", "gpt-5.4", "gpt-5.4-mini", "gpt-5.3-codex"}));
    EXPECT_EQ(ids(Policy::builtInModels(AgentKind::gemini)),
              (QStringList{"gemini-3.5-flash", "gemini-3.1-pro-preview", "gemini-3.1-flash-lite",
                           "gemini-3-pro-preview", "gemini-3-flash-preview"}));
    EXPECT_EQ(Policy::builtInModels(AgentKind::opencode).back(), (Option{"opencode/big-pickle", "Big Pickle", "Free"}));
    EXPECT_EQ(ids(Policy::builtInModels(AgentKind::cursor)),
              (QStringList{"composer-2", "gpt-5.5", "claude-opus-5", "claude-sonnet-5"}));
    EXPECT_EQ(Policy::builtInModels(AgentKind::grok),
              (Options{{"grok-4.6", "Grok 4.6", {}}, {"grok-4.5", "Grok 4.5", {}}}));
    EXPECT_TRUE(Policy::builtInModels(AgentKind::shell).isEmpty());
}

TEST(AgentModelsTest, PlausibleIdentifiers) {
    const struct {
        QString id;
        bool plausible;
    } cases[] = {
        {"gpt-5.5", true},
        {"anthropic/claude-opus-5", true},
        {"gpt-5[effort=high,fast=true]", true},
        {"us.anthropic.claude:0+x@y_z", true},
        {QString::fromUtf8("modèle-2"), true},
        {"", false},
        {"5.5", false},      // no letter
        {"gpt 5", false},    // a space
        {"--force", false},  // reaches argv as a flag
        {"-m", false},
        {"rm;ls", false},
        {QString(120, u'a'), true},
        {QString(121, u'a'), false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(Policy::isPlausibleModelID(test.id), test.plausible) << test.id.toStdString();
}

TEST(AgentModelsTest, CodexResponseKeepsTheFirstOfEachPlausibleIdentifier) {
    const QJsonObject result = QJsonDocument::fromJson(R"({"data":[
        {"model":"gpt-6","displayName":"GPT-6","isDefault":true},
        {"model":"gpt 6 turbo","displayName":"Spaced"},
        {"model":"gpt-6","displayName":"Second"},
        {"model":"GPT-6","isDefault":"yes"},
        {"model":7},
        {"model":"-x"}]})")
                                   .object();
    EXPECT_EQ(Policy::modelsFromCodexResponse(result),
              (Options{{"gpt-6", "GPT-6", "Default"}, {"GPT-6", "GPT-6", std::nullopt}}));
    EXPECT_TRUE(Policy::modelsFromCodexResponse(QJsonObject{{"data", "gpt-6"}}).isEmpty());
    EXPECT_TRUE(Policy::modelsFromCodexResponse(QJsonObject{{"data", QJsonArray{"gpt-6"}}}).isEmpty());
}

TEST(AgentModelsTest, GrokListingReadsBulletedLines) {
    const Options options = Policy::modelsFromGrokListing(
        "Available models:\r\n  * grok-4.6 (default)  \n\t- grok-4.5\n- grok 4\n* -x\n- grok-4.5");
    EXPECT_EQ(
        options,
        (Options{{"grok-4.6", "grok-4.6", "Default"}, {"grok-4.5", "grok-4.5", {}}, {"grok-4.5", "grok-4.5", {}}}));
}

TEST(AgentModelsTest, OpenCodeListingKeepsProviderModels) {
    EXPECT_EQ(ids(Policy::modelsFromOpenCodeListing("Models\n anthropic/claude-opus-5 \nopenai/gpt-5.5\nnot a/model\n"
                                                    "plain\nopenai/gpt-5.5")),
              (QStringList{"anthropic/claude-opus-5", "openai/gpt-5.5", "openai/gpt-5.5"}));
}

TEST(AgentModelsTest, CursorListingSplitsIdentifierAndDescription) {
    const Options options = Policy::modelsFromCursorListing(
        "AVAILABLE models\nError: not signed in\nmodels:\n- composer-2 - Fast agent\n"
        "* gpt-5.5 \xe2\x80\x94 OpenAI: latest\nclaude-opus-5\n\n  sonnet-5\t:\tBalanced -\nerror\nlogin: required");
    EXPECT_EQ(options, (Options{{"composer-2", "composer-2", "Fast agent"},
                                {"gpt-5.5", "gpt-5.5", "OpenAI: latest"},
                                {"claude-opus-5", "claude-opus-5", {}},
                                {"sonnet-5", "sonnet-5", "Balanced"}}));
}

TEST(AgentModelsTest, DisplayNames) {
    const Options catalog{{"gpt-7", "GPT Seven", {}}, {"sonnet", "Listed Sonnet", {}}};
    const struct {
        AgentKind agent;
        std::optional<QString> id;
        Options catalog;
        QString shown;
    } cases[] = {
        {AgentKind::claude, std::nullopt, {}, "Default"},    {AgentKind::claude, QString(), {}, "Default"},
        {AgentKind::claude, "sonnet", {}, "Sonnet 5"},       {AgentKind::claude, "sonnet", catalog, "Listed Sonnet"},
        {AgentKind::codex, "gpt-7", catalog, "GPT Seven"},   {AgentKind::cursor, "gpt-5[effort=high]", {}, "gpt-5"},
        {AgentKind::cursor, "unlisted-1", {}, "unlisted-1"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(Policy::modelDisplayName(test.agent, test.id, test.catalog), test.shown)
            << test.id.value_or("none").toStdString();
}

TEST(AgentModelsTest, PickerSearchFoldsButKeepsNumberWords) {
    const struct {
        QString query;
        bool matches;
    } cases[] = {
        {"OPUS", true},
        {"opus five", false},
        {"  ", true},
        {"deep opus", true},
        {QString::fromUtf8("ÓPUS"), true},
        {QString::fromUtf8("ｏｐｕｓ"), true},  // full-width
        {"opus 4", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(Policy::modelSearchMatches(test.query, "opus", "Opus 5", QString("Deep reasoning")), test.matches)
            << test.query.toStdString();
}

TEST(AgentModelsTest, NormalizedWords) {
    EXPECT_EQ(Policy::normalizedModelWords("GPT-5.5"), (QStringList{"gpt", "5", "5"}));
    EXPECT_EQ(Policy::normalizedModelWords("Claude Opus five"), (QStringList{"claude", "opus", "5"}));
    EXPECT_EQ(Policy::normalizedModelWords("gemini-3.1-flash-lite"),
              (QStringList{"gemini", "3", "1", "flash", "lite"}));
    EXPECT_EQ(Policy::normalizedModelWords(QString::fromUtf8("Gémini [Three]/4o")), (QStringList{"gemini", "3", "4o"}));
    EXPECT_TRUE(Policy::normalizedModelWords("-./[]").isEmpty());
}

TEST(AgentModelsTest, ResolutionOverTheBuiltInLists) {
    const struct {
        AgentKind agent;
        QString request;
        std::optional<QString> resolved;
        std::optional<QString> unlisted;
    } cases[] = {
        {AgentKind::claude, "Opus", "opus", {}},
        {AgentKind::claude, "Sonnet 5", "sonnet", {}},
        {AgentKind::claude, "opus 4.6", "opus", {}},
        {AgentKind::codex, "GPT 5.5", "gpt-5.5", {}},
        {AgentKind::codex, "mini", "gpt-5.4-mini", {}},
        {AgentKind::codex, "gpt 5.7", std::nullopt, "gpt-5.7"},
        {AgentKind::codex, "please use GPT 5.6 pro", "gpt-5.6-pro", {}},
        {AgentKind::opencode, "gpt 6", std::nullopt, "openai/gpt-6"},
        {AgentKind::opencode, "anthropic/claude-opus-6", "anthropic/claude-opus-5", {}},
        {AgentKind::opencode, "openai/gpt-7", std::nullopt, "openai/gpt-7"},
        {AgentKind::gemini, "gemini 3 flash", "gemini-3-flash-preview", {}},
        {AgentKind::gemini, "switch to gemini three flash", std::nullopt, std::nullopt},
        {AgentKind::grok, "  \n", std::nullopt, std::nullopt},
        {AgentKind::grok, "...", std::nullopt, std::nullopt},
        {AgentKind::grok, "llama 3", std::nullopt, std::nullopt},  // a family no option has
        {AgentKind::shell, "gpt 5", std::nullopt, std::nullopt},
    };
    for (const auto& test : cases) {
        const Options none;
        EXPECT_EQ(Policy::resolvedModelID(test.agent, test.request, none, false), test.resolved)
            << test.request.toStdString();
        if (!test.resolved) {
            EXPECT_EQ(Policy::unlistedModelID(test.agent, test.request, none), test.unlisted)
                << test.request.toStdString();
        }
    }
}

TEST(AgentModelsTest, CustomIdentifiersAndCatalogs) {
    const Options none;
    // Custom identifiers stand where nothing listed fits, as written, if well formed.
    EXPECT_EQ(Policy::resolvedModelID(AgentKind::shell, " My-Model-2 ", none, true), "My-Model-2");
    EXPECT_EQ(Policy::resolvedModelID(AgentKind::shell, QString(121, u'm'), none, true), std::nullopt);
    EXPECT_EQ(Policy::resolvedModelID(AgentKind::shell, "my model", none, true), std::nullopt);
    EXPECT_EQ(Policy::resolvedModelID(AgentKind::shell, "--dangerous", none, true), std::nullopt);
    EXPECT_EQ(Policy::resolvedModelID(AgentKind::claude, "!!", none, true), std::nullopt);
    EXPECT_EQ(Policy::resolvedModelID(AgentKind::claude, "sonnet", none, true), "sonnet");

    // A given catalog replaces the built-ins; identifiers differing in case are one option.
    const Options catalog{{"Alpha-1", "Alpha", {}}, {"alpha-1", "Alpha lower", {}}, {"beta-2", "Beta", {}}};
    EXPECT_EQ(Policy::resolvedModelID(AgentKind::claude, "ALPHA-1", catalog, false), "Alpha-1");
    EXPECT_EQ(Policy::resolvedModelID(AgentKind::claude, "alpha", catalog, false), "Alpha-1");
    EXPECT_EQ(Policy::resolvedModelID(AgentKind::claude, "opus", catalog, false), std::nullopt);
    // The unlisted rule looks through the catalog, then the built-ins.
    EXPECT_EQ(Policy::unlistedModelID(AgentKind::claude, "Beta 3", catalog), "beta-3");
    EXPECT_EQ(Policy::unlistedModelID(AgentKind::claude, "haiku 5", catalog), "haiku-5");
}

}  // namespace
}  // namespace qm::agentmodelstests
