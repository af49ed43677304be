#include <gtest/gtest.h>

#include "DispatchAuthority/Authority/ExactTerminalTitleReferencePolicy.h"

using namespace qm;
using ExactTerminalTitleReferencePolicy::uniquelyMentionedTarget;

namespace {

SemanticTerminalDelegationTarget target(const QString& key, const QString& title, bool focused = false) {
    return {key, QUuid::createUuid(), title, QStringLiteral("Codex"), focused, QString()};
}

// The key of the one target the utterance names, or "" for none.
QString mentioned(const char* utterance, const QList<SemanticTerminalDelegationTarget>& targets) {
    const auto found = uniquelyMentionedTarget(QString::fromUtf8(utterance), targets);
    return found ? found->key : QString();
}

}  // namespace

TEST(ExactTerminalTitleReferencePolicy, OneTitleNamed) {
    struct Row {
        const char* utterance;
        const char* title;
        bool named;
    };
    const Row rows[] = {
        {"send this to API Server", "api server", true},
        {"ask the café terminal", "Cafe", true},
        {"ask the cafe terminal", "Café", true},
        {"tell api, server to run", "api server", true},
        {"tell server api to run", "api server", false},
        {"send this to codexes", "codex", false},
        {"", "codex", false},
        {"   ", "codex", false},
        {"send this to ---", "---", false},
        // Glued to the other script: a token of its own.
        {"让codex运行测试", "codex", true},
        {"让codex运行测试", "Codex", true},
        {"让codexes运行测试", "codex", false},
        // Chinese inside Chinese is no token; set apart it is.
        {"请让前端运行测试", "前端", false},
        {"请让 前端 运行测试", "前端", true},
        {"请让「前端」运行测试", "前端", true},
        // Punctuation at the title's edge: only its words can match.
        {"run (build) now", "(build)", true},
        {"运行(build)测试", "(build)", true},
        {"运行build测试", "(build)", false},
        {"让build2运行", "build2", true},
    };
    for (const Row& row : rows) {
        const QString expected = row.named ? QStringLiteral("T1") : QString();
        EXPECT_EQ(mentioned(row.utterance, {target("T1", QString::fromUtf8(row.title))}), expected)
            << row.utterance << " / " << row.title;
    }
}

TEST(ExactTerminalTitleReferencePolicy, AmbiguityGivesNone) {
    // Two equal titles: focus does not break the tie.
    EXPECT_EQ(mentioned("build", {target("T1", "build", true), target("T2", "build")}), "");
    // A title inside another title: both are named.
    EXPECT_EQ(mentioned("tell api server to run tests", {target("T1", "api"), target("T2", "api server")}), "");
    // A title without words never counts against the one that is named.
    EXPECT_EQ(mentioned("tell api server to run tests", {target("T1", "---"), target("T2", "api server")}), "T2");
    EXPECT_EQ(mentioned("tell the backend to run", {target("T1", "frontend"), target("T2", "backend")}), "T2");
    EXPECT_EQ(mentioned("tell someone to run", {target("T1", "frontend"), target("T2", "backend")}), "");
    EXPECT_EQ(mentioned("tell the backend to run", {}), "");
}

TEST(ExactTerminalTitleReferencePolicy, ReturnsTheWholeTarget) {
    const SemanticTerminalDelegationTarget named = target("T7", "Deploy Bot", true);
    const auto found = uniquelyMentionedTarget(QStringLiteral("deploy bot, ship it"), {target("T1", "api"), named});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, named);
}
