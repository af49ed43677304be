#include <gtest/gtest.h>

#include <stop_token>

#include <QCoro/QCoroTask>

#include "Terminal/Sessions/Delivery/TerminalInstructionCompletionPolicy.h"

using namespace qm;
using TerminalInstructionCompletionPolicy::Boundary;
using TerminalInstructionCompletionPolicy::Verified;

namespace {

Boundary boundary(QString prefix, QString suffix, QString confidence = QStringLiteral("high"), bool target = true) {
    return Boundary{std::move(prefix), std::move(suffix), target, std::move(confidence)};
}

const QString utterance = QStringLiteral("  tell the codex terminal run the tests and fix what fails, thanks \n");

}  // namespace

TEST(TerminalInstructionCompletionPolicy, CutsTheInstructionOutOfItsRoutingWords) {
    const QString routing = QStringLiteral("tell the codex terminal");
    const QString thanks = QStringLiteral(", thanks");
    const QString instruction = QStringLiteral("run the tests and fix what fails");
    const struct {
        const char* name;
        QString utterance;
        Boundary boundary;
        bool allowsUnwrapped;
        std::optional<QString> expected;
    } cases[] = {
        {"prefix and suffix, spaces trimmed", utterance, boundary(routing, thanks), false, instruction},
        {"routing words given with spaces", utterance, boundary(" " + routing + "\n", thanks + " "), false,
         instruction},
        {"medium confidence", utterance, boundary(routing, thanks, "medium"), false, instruction},
        {"low confidence", utterance, boundary(routing, thanks, "low"), false, std::nullopt},
        {"confidence in capitals", utterance, boundary(routing, thanks, "High"), false, std::nullopt},
        {"another terminal", utterance, boundary(routing, thanks, "high", false), false, std::nullopt},
        {"no routing words, not allowed", utterance, boundary({}, {}), false, std::nullopt},
        {"no routing words, allowed", utterance, boundary({}, {}), true, utterance.trimmed()},
        {"prefix only", "ask claude: fix it", boundary("ask claude:", {}), false, QStringLiteral("fix it")},
        {"suffix only", "fix it in claude", boundary({}, "in claude"), false, QStringLiteral("fix it")},
        {"prefix is the whole utterance", "ask claude", boundary("ask claude", {}), true, std::nullopt},
        {"prefix and suffix overlap", "abc", boundary("ab", "bc"), true, std::nullopt},
        {"only spaces between", "ask claude   thanks", boundary("ask claude", "thanks"), true, std::nullopt},
        {"prefix in other capitals", utterance, boundary("Tell the Codex terminal", thanks), false, std::nullopt},
        {"prefix not at the start", utterance, boundary("the codex terminal", thanks), false, std::nullopt},
        {"suffix not at the end", utterance, boundary(routing, ", thank"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalInstructionCompletionPolicy::instruction(c.utterance, c.boundary, c.allowsUnwrapped),
                  c.expected)
            << c.name;
    }
}

namespace {

// Answers scripted for one reconciliation, and what was asked of them.
struct Script {
    std::optional<Boundary> boundary;
    std::optional<bool> verdict;
    int extractCalls = 0;
    QStringList verified;
    std::function<void()> duringVerify;
    std::function<void()> duringExtract;
};

std::optional<Verified> reconcile(Script& script, const QString& proposal, const std::function<bool()>& isCurrent,
                                  std::stop_token stop = {}) {
    auto extract = [&script]() -> QCoro::Task<std::optional<Boundary>> {
        ++script.extractCalls;
        if (script.duringExtract) script.duringExtract();
        co_return script.boundary;
    };
    auto verify = [&script](const QString& instruction) -> QCoro::Task<std::optional<bool>> {
        script.verified.append(instruction);
        if (script.duringVerify) script.duringVerify();
        co_return script.verdict;
    };
    auto task =
        TerminalInstructionCompletionPolicy::reconcile(utterance, proposal, false, isCurrent, extract, verify, stop);
    return QCoro::waitFor(task);
}

const auto always = [] { return true; };

}  // namespace

TEST(TerminalInstructionCompletionPolicy, EqualProposalPassesWithoutAskingTheVerifier) {
    Script script{.boundary = boundary("tell the codex terminal", ", thanks")};
    const auto result = reconcile(script, QStringLiteral("\t run the tests and fix what fails  "), always);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Verified{QStringLiteral("run the tests and fix what fails"), false}));
    EXPECT_TRUE(script.verified.isEmpty());
}

TEST(TerminalInstructionCompletionPolicy, DifferentProposalNeedsTheVerifiersYes) {
    const Boundary found = boundary("tell the codex terminal", ", thanks");
    const QString shortened = QStringLiteral("run the tests");
    for (const std::optional<bool> verdict : {std::optional<bool>(), std::optional(false)}) {
        Script script{.boundary = found, .verdict = verdict};
        EXPECT_EQ(reconcile(script, shortened, always), std::nullopt);
        EXPECT_EQ(script.verified, QStringList{QStringLiteral("run the tests and fix what fails")});
    }
    Script script{.boundary = found, .verdict = true};
    EXPECT_EQ(reconcile(script, shortened, always),
              (Verified{QStringLiteral("run the tests and fix what fails"), true}));
}

TEST(TerminalInstructionCompletionPolicy, StaleOrFailedStepsGiveNothing) {
    const Boundary found = boundary("tell the codex terminal", ", thanks");
    {
        Script script{.boundary = found, .verdict = true};
        EXPECT_EQ(reconcile(script, "x", [] { return false; }), std::nullopt);
        EXPECT_EQ(script.extractCalls, 0) << "a superseded request asks nothing";
    }
    {
        Script script{.boundary = std::nullopt, .verdict = true};
        EXPECT_EQ(reconcile(script, "x", always), std::nullopt);
        EXPECT_TRUE(script.verified.isEmpty());
    }
    {
        Script script{.boundary = boundary("Tell", {}), .verdict = true};
        EXPECT_EQ(reconcile(script, "x", always), std::nullopt) << "a boundary that does not fit";
        EXPECT_TRUE(script.verified.isEmpty());
    }
    {
        bool current = true;
        Script script{.boundary = found, .verdict = true, .duringExtract = [&] { current = false; }};
        EXPECT_EQ(reconcile(script, "x", [&] { return current; }), std::nullopt) << "superseded during extraction";
        EXPECT_TRUE(script.verified.isEmpty());
    }
    {
        bool current = true;
        Script script{.boundary = found, .verdict = true, .duringVerify = [&] { current = false; }};
        EXPECT_EQ(reconcile(script, "x", [&] { return current; }), std::nullopt) << "superseded during verification";
    }
    {
        std::stop_source cancel;
        Script script{.boundary = found, .verdict = true, .duringVerify = [&] { cancel.request_stop(); }};
        EXPECT_EQ(reconcile(script, "x", always, cancel.get_token()), std::nullopt) << "cancelled during verification";
    }
}
