#include <gtest/gtest.h>

#include <QJsonValue>

#include "DispatchAuthority/Authority/ExistingDraftVoiceContinuationPolicy.h"
#include "DispatchAuthority/Authority/NamedTerminalDeliveryClaimPolicy.h"
#include "DispatchAuthority/Authority/NamedTerminalDraftCommandPolicy.h"
#include "DispatchAuthority/Authority/TerminalConversationalTurnPolicy.h"
#include "DispatchAuthority/Authority/TerminalCreateTitleAuthorityPolicy.h"
#include "DispatchAuthority/Authority/TerminalSubmissionSemanticMode.h"

using namespace qm;

TEST(ExistingDraftVoiceContinuationPolicy, Requests) {
    using ExistingDraftVoiceContinuationPolicy::Request;
    using ExistingDraftVoiceContinuationPolicy::request;
    struct Row {
        const char* utterance;
        std::optional<Request> expected;
    };
    const Row rows[] = {
        {"send this prompt", Request{false}},
        {"Send THIS prompt!", Request{false}},
        {"please submit the draft to codex", Request{true}},
        {"send the prompt about the login page", std::nullopt},
        {"send it", std::nullopt},
        {"prompt", std::nullopt},
        {"send prompt", std::nullopt},
        {"send this prompt to the terminal on the left", Request{true}},
        {"I want you to paste the existing text into api", Request{true}},
        {"go ahead and run the task now", Request{false}},
        {"", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(request(QString::fromUtf8(row.utterance)), row.expected) << row.utterance;
}

TEST(ExistingDraftVoiceContinuationPolicy, TargetOnlyAndApproval) {
    using namespace ExistingDraftVoiceContinuationPolicy;
    EXPECT_TRUE(isTargetOnlyContinuation(QStringLiteral("yes send it to the api terminal please"),
                                         QStringLiteral("api"), QStringLiteral("Codex")));
    EXPECT_TRUE(isTargetOnlyContinuation(QStringLiteral("the codex one, api server"), QStringLiteral("API Server"),
                                         QStringLiteral("Codex")));
    EXPECT_FALSE(isTargetOnlyContinuation(QStringLiteral("send the fix to api"), QStringLiteral("api"),
                                          QStringLiteral("Codex")));
    EXPECT_FALSE(
        isTargetOnlyContinuation(QStringLiteral("send it to ---"), QStringLiteral("---"), QStringLiteral("Codex")));
    // The title's words must occur together.
    EXPECT_FALSE(
        isTargetOnlyContinuation(QStringLiteral("server api"), QStringLiteral("api server"), QStringLiteral("Codex")));

    for (const char* phrase : {"Go ahead.", "yes, do it", "send it!", "please do it"})
        EXPECT_TRUE(isApprovalContinuation(QString::fromLatin1(phrase))) << phrase;
    for (const char* phrase : {"go ahead now", "do", "send it to codex"})
        EXPECT_FALSE(isApprovalContinuation(QString::fromLatin1(phrase))) << phrase;

    EXPECT_EQ(normalizedWords(QStringLiteral("Don’t send Café-2!")), (QStringList{"don", "t", "send", "cafe", "2"}));
}

TEST(TerminalConversationalTurnPolicy, Modes) {
    using TerminalConversationalTurnPolicy::Mode;
    struct Row {
        const char* utterance;
        std::optional<Mode> expected;
    };
    const Row rows[] = {
        {"hello", Mode::greeting},
        {"Hey, Quillmere!", Mode::greeting},
        {"hi kilmer", Mode::greeting},
        {"can you hear me?", Mode::greeting},
        {"hello, fix the tests", std::nullopt},
        {"is it done", Mode::status},
        {"did you send it", Mode::status},
        {"what is the status", Mode::status},
        {"codex status", Mode::status},
        {"how is it going, still running", Mode::status},
        {"what are you working on", std::nullopt},
        {"how's the feature going, is it done", std::nullopt},
        {"send it to codex", Mode::retryOnly},
        {"send the prompt to codex", std::nullopt},
        {"try sending again", Mode::retryOnly},
        {"Retry that.", Mode::retryOnly},
        {"yes send it", Mode::retryOnly},
        {"run the tests", std::nullopt},
        {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen hello",
         std::nullopt},
        {"please could you kindly go and send it over to the codex terminal now", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TerminalConversationalTurnPolicy::mode(QString::fromUtf8(row.utterance)), row.expected)
            << row.utterance;
}

TEST(NamedTerminalDraftCommandPolicy, Commands) {
    using NamedTerminalDraftCommandPolicy::Command;
    using NamedTerminalDraftCommandPolicy::command;
    struct Row {
        const char* utterance;
        const char* title;
        std::optional<Command> expected;
    };
    const Row rows[] = {
        {"send this prompt to api and execute", "api",
         Command{"submit_existing_draft", "send this prompt to api and execute"}},
        {"also handle the empty list case. pass the draft to api and run it please.", "api",
         Command{"append_to_draft", "pass the draft to api and run it please."}},
        {"send this prompt to api", "api", std::nullopt},
        {"send this prompt to api and execute then close it", "api", std::nullopt},
        {"SEND THIS PROMPT TO API AND EXECUTE", " api ",
         Command{"submit_existing_draft", "SEND THIS PROMPT TO API AND EXECUTE"}},
        {"send the text to api (v2) submit!!", "api (v2)",
         Command{"submit_existing_draft", "send the text to api (v2) submit!!"}},
        {"send the text to api v2 submit", "api (v2)", std::nullopt},
        {"send the text to apixv2 submit", "api.v2", std::nullopt},
        {"resend this prompt to api and execute", "api", std::nullopt},
        {"send this prompt to api and execute", "  ", std::nullopt},
        {"fix it\nsend the\nmessage to api\nsubmit", "api",
         Command{"append_to_draft", "send the\nmessage to api\nsubmit"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(command(QString::fromUtf8(row.utterance), QString::fromUtf8(row.title)), row.expected)
            << row.utterance;
}

TEST(NamedTerminalDeliveryClaimPolicy, StrongIndications) {
    struct Row {
        const char* utterance;
        bool expected;
    };
    const Row rows[] = {
        {"run the prompt", true},
        {"send the message", true},
        {"please send the message", false},
        {"execute it", false},
        {"", false},
        {"please deliver this task", true},
        {"Paste the text in there", true},
        {"paste it", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(NamedTerminalDeliveryClaimPolicy::stronglyIndicatesDelivery(QString::fromUtf8(row.utterance)),
                  row.expected)
            << row.utterance;
}

TEST(TerminalCreateTitleAuthorityPolicy, SanitizedStructuredTitle) {
    using TerminalCreateTitleAuthorityPolicy::sanitizedStructuredTitle;
    EXPECT_EQ(sanitizedStructuredTitle(QJsonValue(42)), std::nullopt);
    EXPECT_EQ(sanitizedStructuredTitle(QJsonValue()), std::nullopt);
    EXPECT_EQ(sanitizedStructuredTitle(QJsonValue(QJsonValue::Undefined)), std::nullopt);
    EXPECT_EQ(sanitizedStructuredTitle(QJsonValue(QStringLiteral("  api server \n"))), QStringLiteral("api server"));
    EXPECT_EQ(sanitizedStructuredTitle(QJsonValue(QString(64, u'x'))), QString(64, u'x'));
    EXPECT_EQ(sanitizedStructuredTitle(QJsonValue(QString(65, u'x'))), std::nullopt);
    // Characters, not code units: 64 accented letters built from two scalars each pass.
    QString accented;
    for (int i = 0; i < 64; ++i) accented += QStringLiteral("e\u0301");
    EXPECT_EQ(sanitizedStructuredTitle(QJsonValue(accented)), accented);
    for (const char16_t* bad : {u"api\tserver", u"api\nserver", u"api\u007Fserver", u"api\u202Eserver", u"   "})
        EXPECT_EQ(sanitizedStructuredTitle(QJsonValue(QString::fromUtf16(bad))), std::nullopt);
}

TEST(TerminalSubmissionSemanticMode, RawValues) {
    for (auto mode : {TerminalSubmissionSemanticMode::submit, TerminalSubmissionSemanticMode::draftOnly,
                      TerminalSubmissionSemanticMode::ambiguous})
        EXPECT_EQ(terminalSubmissionSemanticMode(rawValue(mode)), mode);
    EXPECT_EQ(rawValue(TerminalSubmissionSemanticMode::draftOnly), QStringLiteral("draft_only"));
    EXPECT_EQ(terminalSubmissionSemanticMode(QStringLiteral("Submit")), std::nullopt);
}
