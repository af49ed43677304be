// The payload boundary on its own: the gate's arguments as the binders leave them, and a
// real text-model service over the fake model server on a clock of its own.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Authority/PayloadBoundaryTools.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Support/FakeModelServer.h"
#include "Support/TestSupport.h"
#include "Support/TlsTestIdentity.h"

namespace qm::test {
namespace {

namespace PayloadBoundaryWords {

QStringList payloadMessages;

void capturePayloadLog(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (QLatin1String(context.category) == QLatin1String("com.quillmere.app.payload")) payloadMessages.append(text);
}

const QString kTerminalID = QStringLiteral("6f1c2b8e-3f7a-4c1e-9a51-0d2b7c9e4a11");

// A coding-agent card the binders resolved, with the model's text.
QJsonObject boundPrompt(const QString& text) {
    return QJsonObject{{QStringLiteral("terminal"), QStringLiteral("Codex")},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("_resolved_terminal_id"), kTerminalID},
                       {QStringLiteral("_resolved_terminal_agent"), QStringLiteral("codex")},
                       {QStringLiteral("_resolved_terminal_directory"), QStringLiteral("/work")},
                       {QStringLiteral("_resolved_terminal_title"), QStringLiteral("Codex")}};
}

ToolExecutionContext spoken(const QString& words, bool final = true) {
    ToolExecutionContext context;
    context.userIntent = words;
    context.authorityIsFinal = final;
    context.conversationID = QStringLiteral("conversation");
    context.callID = QStringLiteral("call");
    context.sessionGeneration = 1;
    context.userIntentEpoch = 1;
    return context;
}

ToolExecutionContext geminiPlan(const QString& words) {
    ToolExecutionContext context = spoken(words);
    context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
    return context;
}

bool asksBoundaries(const FakeModelServer::Request& request) {
    return request.body.contains("OUTER ROUTING to Quillmere and the");
}

bool asksVerification(const FakeModelServer::Request& request) {
    return request.body.contains("Check a pending prompt delivery");
}

}  // namespace PayloadBoundaryWords

using namespace PayloadBoundaryWords;

class PayloadBoundaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        modelServer.models = {QStringLiteral("gemini-2.5-flash")};
        cognition =
            std::make_unique<CognitionService>(cognitionClock, GenerativeLanguageEndpoint{QUrl(modelServer.baseUrl())},
                                               CognitionService::OnDeviceResponder{});
        gate.cognition = cognition.get();
        gate.cachedAPIKey = [this] { return key; };
        gate.payloadExtractionEnabled = [this] { return extractionEnabled; };
        routerServices.clock = &clock;
        orchestrator = std::make_unique<Orchestrator>(routerServices, gate);
        payloadMessages.clear();
        previousHandler = qInstallMessageHandler(&capturePayloadLog);
    }

    void TearDown() override {
        qInstallMessageHandler(previousHandler);
        orchestrator.reset();
        cognition.reset();
        modelServer.closeConnections();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
    }

    struct Outcome {
        std::optional<QJsonObject> refusal;
        QJsonObject args;
    };

    // Starts the reconciliation; `done` turns true when it returned.
    std::shared_ptr<std::optional<Outcome>> start(const QString& tool, const QJsonObject& args,
                                                  const ToolExecutionContext& context) {
        auto into = std::make_shared<std::optional<Outcome>>();
        running = [](Orchestrator* gate, QString name, QJsonObject arguments, ToolExecutionContext callContext,
                     std::shared_ptr<std::optional<Outcome>> slot) -> QCoro::Task<> {
            std::optional<QJsonObject> refusal =
                co_await gate->reconcilePayloadBoundary(std::move(name), arguments, std::move(callContext));
            *slot = Outcome{std::move(refusal), arguments};
        }(orchestrator.get(), tool, args, context, into);
        return into;
    }

    Outcome reconcile(const QString& tool, const QJsonObject& args, const ToolExecutionContext& context) {
        const auto outcome = start(tool, args, context);
        EXPECT_TRUE(waitUntil([&] { return outcome->has_value(); })) << tool.toStdString();
        return outcome->value_or(Outcome{});
    }

    // Scripted answers to the two instruction questions.
    void answerInstruction(const QString& prefix, const QString& suffix, const QString& confidence,
                           const QString& verdict = QStringLiteral("complete")) {
        modelServer.handler = [=](const FakeModelServer::Request& request) -> std::optional<FakeModelServer::Response> {
            if (request.model().isEmpty()) return FakeModelServer::modelList({QStringLiteral("gemini-2.5-flash")});
            if (asksBoundaries(request))
                return FakeModelServer::generation(QJsonObject{{QStringLiteral("routing_prefix"), prefix},
                                                               {QStringLiteral("routing_suffix"), suffix},
                                                               {QStringLiteral("target_matches"), true},
                                                               {QStringLiteral("confidence"), confidence}});
            if (asksVerification(request))
                return FakeModelServer::generation(QJsonObject{{QStringLiteral("verdict"), verdict}});
            return FakeModelServer::generation(QJsonObject{});
        };
    }

    std::size_t questionsAsked() const { return modelServer.generationRequests().size(); }

    // No log line may carry a word of what the user dictated.
    void expectNoPayloadWordsLogged(const QStringList& words) const {
        for (const QString& line : payloadMessages)
            for (const QString& word : words)
                EXPECT_FALSE(line.contains(word, Qt::CaseInsensitive)) << line.toStdString();
    }

    ManualClock clock;
    ManualClock cognitionClock;
    TlsIdentity modelIdentity = TlsIdentity::selfSigned();
    FakeModelServer modelServer{modelIdentity};
    ScopedTrust modelTrust{modelIdentity.certificate};
    std::unique_ptr<CognitionService> cognition;
    std::optional<QString> key = QStringLiteral("test-key");
    bool extractionEnabled = true;
    ToolRouter::Services routerServices;
    Orchestrator::GateServices gate;
    std::unique_ptr<Orchestrator> orchestrator;
    QCoro::Task<> running;
    QtMessageHandler previousHandler = nullptr;
};

TEST_F(PayloadBoundaryTest, ToolsOutsideTheTableAndUncontaminatedPayloadsAreLeftAlone) {
    const QJsonObject open{{QStringLiteral("name"), QStringLiteral("Notes")}};
    const Outcome outside = reconcile(QStringLiteral("open_app"), open, spoken(QStringLiteral("open notes")));
    EXPECT_FALSE(outside.refusal);
    EXPECT_EQ(outside.args, open);

    // Not final: the local review finds no routing words in the payload.
    const QJsonObject fill{{QStringLiteral("text"), QStringLiteral("train times to york")},
                           {QStringLiteral("field"), QStringLiteral("Search")}};
    const Outcome clean =
        reconcile(QStringLiteral("browser_fill"), fill, spoken(QStringLiteral("type train times to york"), false));
    EXPECT_FALSE(clean.refusal);
    EXPECT_EQ(clean.args, fill);

    // A blank utterance ends the review before anything is asked.
    const Outcome blank = reconcile(QStringLiteral("browser_fill"), fill, spoken(QStringLiteral("   "), false));
    EXPECT_FALSE(blank.refusal);
    EXPECT_EQ(questionsAsked(), 0U);
}

TEST_F(PayloadBoundaryTest, ContaminationNeedsThreeQuartersOfTheWordsAndAWholeTargetTerm) {
    const struct {
        const char* payload;
        const char* utterance;
        bool contaminated;
    } cases[] = {
        {"tell codex terminal to run the tests", "tell codex terminal to run the tests", true},
        {"run terminal", "tell codex terminal to run", false},                                 // two words
        {"run the terminal tests", "please tell the codex to run the terminal tests", false},  // 4 of 9
        {"put it in the draft now", "put it in the draft now please", true},
        {"open the terminals list", "open the terminals list please", false},  // "terminals" is not "terminal"
        {"a b c", "a b c", false},                                             // three words of utterance
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            IntentAuthority::payloadLooksContaminated(QString::fromUtf8(c.payload), QString::fromUtf8(c.utterance),
                                                      {QStringLiteral("terminal"), QStringLiteral("draft")}),
            c.contaminated)
            << c.payload;
}

TEST_F(PayloadBoundaryTest, AFinalPromptIsCutBetweenTheRoutingWordsAndVerifiedWhenItChanged) {
    answerInstruction(QStringLiteral("tell codex to"), QString(), QStringLiteral("high"));
    const QString words = QStringLiteral("tell codex to run the tests");
    const Outcome outcome = reconcile(QStringLiteral("send_prompt"), boundPrompt(words), spoken(words));
    ASSERT_FALSE(outcome.refusal) << QJsonDocument(*outcome.refusal).toJson().toStdString();
    EXPECT_EQ(outcome.args.value("text").toString(), QStringLiteral("run the tests"));
    EXPECT_EQ(outcome.args.value("_payload_boundary").toString(),
              QStringLiteral("independently_reviewed_terminal_instruction"));
    EXPECT_EQ(outcome.args.value("_resolved_terminal_instruction_payload").toString(), QStringLiteral("run the tests"));
    EXPECT_EQ(outcome.args.value("_resolved_terminal_instruction_source").toString(), words);
    EXPECT_EQ(outcome.args.value("_resolved_terminal_instruction_target").toString(), kTerminalID);
    EXPECT_TRUE(outcome.args.value("_resolved_terminal_authoritative_payload").toBool());
    EXPECT_EQ(outcome.args.value("_resolved_terminal_delivery_tool").toString(), QStringLiteral("send_prompt"));
    EXPECT_EQ(questionsAsked(), 2U);
    EXPECT_TRUE(
        payloadMessages.contains(QStringLiteral("terminal instruction completeness verified repaired=true chars=13")))
        << payloadMessages.join(u'\n').toStdString();
    expectNoPayloadWordsLogged({QStringLiteral("tests"), QStringLiteral("codex to")});

    // The model already sent only the instruction: one question, nothing repaired.
    const Outcome same =
        reconcile(QStringLiteral("send_prompt"), boundPrompt(QStringLiteral(" run the tests ")), spoken(words));
    ASSERT_FALSE(same.refusal);
    EXPECT_EQ(same.args.value("text").toString(), QStringLiteral("run the tests"));
    EXPECT_EQ(questionsAsked(), 3U);
    EXPECT_TRUE(
        payloadMessages.contains(QStringLiteral("terminal instruction completeness verified repaired=false chars=13")));
}

TEST_F(PayloadBoundaryTest, AnUnverifiedFinalPromptIsRefusedAsRetryable) {
    const QString words = QStringLiteral("tell codex to run the tests");
    const QJsonObject notVerified{
        {QStringLiteral("status"), QStringLiteral("failed")},
        {QStringLiteral("error"), QStringLiteral("The complete agent instruction could not be independently verified. "
                                                 "Nothing was written. Retry the request; do not report it as sent.")},
        {QStringLiteral("failure_code"), QStringLiteral("terminal_instruction_not_verified")},
        {QStringLiteral("verified"), false},
        {QStringLiteral("effect_committed"), false},
        {QStringLiteral("retryable"), true}};

    // No key: refused whatever the extraction setting says, and nothing is asked.
    key.reset();
    extractionEnabled = true;
    EXPECT_EQ(reconcile(QStringLiteral("send_prompt"), boundPrompt(words), spoken(words)).refusal, notVerified);
    key = QStringLiteral("test-key");

    // The verifier says the changed instruction is incomplete.
    answerInstruction(QStringLiteral("tell codex to"), QString(), QStringLiteral("high"), QStringLiteral("incomplete"));
    const Outcome incomplete = reconcile(QStringLiteral("send_prompt"), boundPrompt(words), spoken(words));
    EXPECT_EQ(incomplete.refusal, notVerified);
    EXPECT_EQ(incomplete.args, boundPrompt(words));

    // A silent model: the question's own 6 s deadline on its clock ends it.
    modelServer.handler = [](const FakeModelServer::Request& request) -> std::optional<FakeModelServer::Response> {
        if (request.model().isEmpty()) return FakeModelServer::modelList({QStringLiteral("gemini-2.5-flash")});
        return std::nullopt;
    };
    const std::size_t before = questionsAsked();
    const auto stalled = start(QStringLiteral("send_prompt"), boundPrompt(words), spoken(words));
    ASSERT_TRUE(waitUntil([&] { return questionsAsked() > before; }));
    cognitionClock.advance(std::chrono::milliseconds(5900));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(stalled->has_value());
    cognitionClock.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(waitUntil([&] { return stalled->has_value(); }));
    EXPECT_EQ((*stalled)->refusal, notVerified);

    // A stopped batch asks nothing more.
    std::stop_source batch;
    batch.request_stop();
    ToolExecutionContext stopped = spoken(words);
    stopped.batchStop = batch.get_token();
    answerInstruction(QStringLiteral("tell codex to"), QString(), QStringLiteral("high"));
    const std::size_t asked = questionsAsked();
    EXPECT_EQ(reconcile(QStringLiteral("send_prompt"), boundPrompt(words), stopped).refusal, notVerified);
    EXPECT_EQ(questionsAsked(), asked);
}

TEST_F(PayloadBoundaryTest, APromptTakenFromTheConversationIsBoundWithoutAQuestion) {
    ToolExecutionContext context = spoken(QStringLiteral("send that to codex"));
    context.recentUserIntents = {QStringLiteral("add a retry to the upload loop")};
    const Outcome outcome = reconcile(QStringLiteral("send_prompt"),
                                      boundPrompt(QStringLiteral("add a retry to the upload loop")), context);
    EXPECT_FALSE(outcome.refusal);
    EXPECT_TRUE(outcome.args.value("_resolved_terminal_conversation_payload").toBool());
    EXPECT_FALSE(outcome.args.contains("_payload_boundary"));
    EXPECT_EQ(questionsAsked(), 0U);
}

TEST_F(PayloadBoundaryTest, ATrustedPlanIsTestedForStructureOnly) {
    const QString words = QStringLiteral("tell codex to run the tests");
    const Outcome bound =
        reconcile(QStringLiteral("send_prompt"), boundPrompt(QStringLiteral("run\nthe tests")), geminiPlan(words));
    ASSERT_FALSE(bound.refusal);
    EXPECT_EQ(bound.args.value("text").toString(), QStringLiteral("run the tests"));
    EXPECT_EQ(bound.args.value("_payload_boundary").toString(), QStringLiteral("trusted_structured_plan"));
    EXPECT_TRUE(payloadMessages.contains(
        QStringLiteral("terminal instruction bound from existing plan chars=13 review_calls=0")));

    ToolExecutionContext cognitionPlan = spoken(words);
    cognitionPlan.semanticAuthority = ToolSemanticAuthority::trustedFinalCognitionTerminalPlan;
    cognitionPlan.cognitionTerminalPayload = QStringLiteral("run the tests");
    const Outcome slice =
        reconcile(QStringLiteral("send_prompt"), boundPrompt(QStringLiteral("run the tests")), cognitionPlan);
    EXPECT_EQ(slice.args.value("_payload_boundary").toString(), QStringLiteral("grounded_cognition_terminal_slice"));

    const Outcome control =
        reconcile(QStringLiteral("send_prompt"), boundPrompt(QStringLiteral("run\x07 the tests")), geminiPlan(words));
    ASSERT_TRUE(control.refusal);
    EXPECT_EQ(control.refusal->value("failure_code").toString(), QStringLiteral("payload_structure_invalid"));
    EXPECT_FALSE(control.refusal->value("verified").toBool(true));
    EXPECT_EQ(questionsAsked(), 0U);
}

TEST_F(PayloadBoundaryTest, AFinalPlansPayloadKeysAreCheckedOneByOne) {
    const QString title512 = QString(512, u'a');
    const struct {
        const char* label;
        QString tool;
        QJsonObject args;
        std::optional<QString> error;
        QJsonObject expected;
    } cases[] = {
        {"a 512-character title passes trimmed", QStringLiteral("play_media"),
         QJsonObject{{QStringLiteral("title"), QStringLiteral("  ") + title512 + QStringLiteral(" ")}}, std::nullopt,
         QJsonObject{{QStringLiteral("title"), title512},
                     {QStringLiteral("_payload_boundary"), QStringLiteral("trusted_structured_plan")}}},
        {"a 513-character title",
         QStringLiteral("play_media"),
         QJsonObject{{QStringLiteral("title"), title512 + u'a'}},
         QStringLiteral("The structured media request was malformed, so nothing was played."),
         {}},
        {"a hidden character in a media query",
         QStringLiteral("play_on_spotify"),
         QJsonObject{{QStringLiteral("query"), QStringLiteral("blue\u200Briver")}},
         QStringLiteral("The structured media request was malformed, so nothing was played."),
         {}},
        {"a text that is not a string",
         QStringLiteral("type_text"),
         QJsonObject{{QStringLiteral("text"), 7}},
         QStringLiteral("The structured payload was malformed, so nothing was delivered."),
         {}},
        {"a control character",
         QStringLiteral("browser_fill"),
         QJsonObject{{QStringLiteral("text"), QStringLiteral("a\x1b[2J")}},
         QStringLiteral("The structured payload contained unsupported control characters, so nothing was delivered."),
         {}},
        {"only spaces",
         QStringLiteral("deliver_app_prompt"),
         QJsonObject{{QStringLiteral("text"), QStringLiteral("   ")}},
         QStringLiteral("The structured payload was empty, so nothing was delivered."),
         {}},
        {"no payload key at all",
         QStringLiteral("play_media"),
         QJsonObject{},
         QStringLiteral("The structured payload was empty, so nothing was delivered."),
         {}},
        {"an app delivery is marked authoritative", QStringLiteral("deliver_app_prompt"),
         QJsonObject{{QStringLiteral("text"), QStringLiteral("hello\nthere")}}, std::nullopt,
         QJsonObject{{QStringLiteral("text"), QStringLiteral("hello there")},
                     {QStringLiteral("_resolved_app_authoritative_payload"), true},
                     {QStringLiteral("_payload_boundary"), QStringLiteral("trusted_structured_plan")}}},
    };
    for (const auto& c : cases) {
        const Outcome outcome = reconcile(c.tool, c.args, geminiPlan(QStringLiteral("do it")));
        if (c.error) {
            ASSERT_TRUE(outcome.refusal) << c.label;
            EXPECT_EQ(*outcome.refusal,
                      (QJsonObject{{QStringLiteral("status"), QStringLiteral("failed")},
                                   {QStringLiteral("error"), *c.error},
                                   {QStringLiteral("failure_code"), QStringLiteral("payload_structure_invalid")},
                                   {QStringLiteral("verified"), true}}))
                << c.label;
        } else {
            EXPECT_FALSE(outcome.refusal) << c.label;
            EXPECT_EQ(outcome.args, c.expected) << c.label << QJsonDocument(outcome.args).toJson().toStdString();
        }
    }
}

TEST_F(PayloadBoundaryTest, AShellCommandFromTheScreenMustBeWhollyVisible) {
    QJsonObject command{{QStringLiteral("text"), QStringLiteral("ls -la")},
                        {QStringLiteral("_resolved_terminal_agent"), QStringLiteral("shell")},
                        {QStringLiteral("_resolved_screen_command_authority"), true}};
    const Outcome shown = reconcile(QStringLiteral("send_prompt"), command, spoken(QStringLiteral("run that command")));
    ASSERT_FALSE(shown.refusal);
    EXPECT_EQ(shown.args.value("_payload_boundary").toString(), QStringLiteral("screen_grounded"));

    command.insert(QStringLiteral("text"), QStringLiteral("ls\u200B -la"));
    const Outcome hidden =
        reconcile(QStringLiteral("send_prompt"), command, spoken(QStringLiteral("run that command")));
    ASSERT_TRUE(hidden.refusal);
    EXPECT_EQ(hidden.refusal->value("failure_code").toString(), QStringLiteral("payload_structure_invalid"));
    EXPECT_TRUE(hidden.refusal->value("verified").toBool());
}

TEST_F(PayloadBoundaryTest, AContaminatedPayloadIsReviewedOnlyWhenTheModelMayBeAsked) {
    const QString words = QStringLiteral("put run the tests in the terminal draft");
    QJsonObject prompt = boundPrompt(words);
    prompt.insert(QStringLiteral("_resolved_terminal_agent"), QStringLiteral("shell"));
    extractionEnabled = false;
    const Outcome off = reconcile(QStringLiteral("send_prompt"), prompt, spoken(words, false));
    ASSERT_TRUE(off.refusal);
    EXPECT_EQ(off.refusal->value("failure_code").toString(), QStringLiteral("payload_boundary_unresolved"));
    EXPECT_EQ(questionsAsked(), 0U);

    extractionEnabled = true;
    modelServer.answer = QJsonObject{{QStringLiteral("routing_prefix"), QStringLiteral("put")},
                                     {QStringLiteral("routing_suffix"), QStringLiteral("in the terminal draft")},
                                     {QStringLiteral("leading_layout"), QStringLiteral("unchanged")},
                                     {QStringLiteral("trailing_layout"), QStringLiteral("unchanged")},
                                     {QStringLiteral("submit_mode"), QStringLiteral("insert_only")}};
    const Outcome derived = reconcile(QStringLiteral("send_prompt"), prompt, spoken(words, false));
    ASSERT_FALSE(derived.refusal) << QJsonDocument(*derived.refusal).toJson().toStdString();
    EXPECT_EQ(derived.args.value("text").toString(), QStringLiteral("run the tests"));
    EXPECT_EQ(derived.args.value("_payload_layout").toString(), QStringLiteral("unchanged:unchanged"));
    EXPECT_EQ(derived.args.value("_payload_boundary").toString(), QStringLiteral("derived_between_routing_wrappers"));
    // The submit mode belongs to the typing tools only.
    EXPECT_FALSE(derived.args.contains("_payload_submit_mode"));
}

TEST_F(PayloadBoundaryTest, TypingIntoAnotherAppUnderFinalWordsIsAlwaysReviewed) {
    const QString words = QStringLiteral("type hello world into notes");
    const QJsonObject typing{{QStringLiteral("text"), QStringLiteral("hello world")},
                             {QStringLiteral("submit"), true},
                             {QStringLiteral("_resolved_typing_app"), QStringLiteral("Notes")}};
    const auto answer = [this](const QString& submitMode, const QString& leading) {
        modelServer.answer = QJsonObject{{QStringLiteral("routing_prefix"), QStringLiteral("type")},
                                         {QStringLiteral("routing_suffix"), QStringLiteral("into notes")},
                                         {QStringLiteral("leading_layout"), leading},
                                         {QStringLiteral("trailing_layout"), QStringLiteral("unchanged")},
                                         {QStringLiteral("submit_mode"), submitMode}};
    };
    answer(QStringLiteral("unclear"), QStringLiteral("unchanged"));
    const Outcome unclear = reconcile(QStringLiteral("type_text"), typing, spoken(words));
    ASSERT_FALSE(unclear.refusal) << QJsonDocument(*unclear.refusal).toJson().toStdString();
    EXPECT_EQ(questionsAsked(), 1U);
    EXPECT_EQ(unclear.args.value("text").toString(), QStringLiteral("hello world"));
    EXPECT_TRUE(unclear.args.value("submit").toBool());
    EXPECT_EQ(unclear.args.value("_payload_submit_mode").toString(), QStringLiteral("unclear"));
    EXPECT_TRUE(payloadMessages.contains(QStringLiteral(
        "type_text boundary_evidence prefix_chars=4 suffix_chars=10 provider_chars=11 raw_derived_chars=11 "
        "exact_provider_core=true conservative=true independent_agreement=true")))
        << payloadMessages.join(u'\n').toStdString();

    answer(QStringLiteral("insert_only"), QStringLiteral("unchanged"));
    EXPECT_FALSE(reconcile(QStringLiteral("type_text"), typing, spoken(words)).args.value("submit").toBool(true));

    // The exact core laid out on a new line is not what the model prepared.
    answer(QStringLiteral("unclear"), QStringLiteral("newline"));
    const Outcome disagreeing = reconcile(QStringLiteral("type_text"), typing, spoken(words));
    ASSERT_TRUE(disagreeing.refusal);
    EXPECT_EQ(disagreeing.refusal->value("failure_code").toString(), QStringLiteral("payload_layout_disagreement"));
    expectNoPayloadWordsLogged({QStringLiteral("hello"), QStringLiteral("world")});
}

TEST_F(PayloadBoundaryTest, AMediaIdentityIsCutFromTheWordsWithoutTheServiceName) {
    const QString words = QStringLiteral("play blue river by north lanterns on spotify");
    const QJsonObject play{{QStringLiteral("query"), words}, {QStringLiteral("artist"), QStringLiteral("someone")}};
    const struct {
        const char* label;
        QJsonObject answer;
        std::optional<QString> code;
        QJsonObject expected;
    } cases[] = {
        {"title and artist",
         QJsonObject{{QStringLiteral("payload"), QStringLiteral("blue river by north lanterns")},
                     {QStringLiteral("title"), QStringLiteral("blue river")},
                     {QStringLiteral("artist"), QStringLiteral("north lanterns")}},
         std::nullopt,
         QJsonObject{{QStringLiteral("query"), QStringLiteral("blue river by north lanterns")},
                     {QStringLiteral("title"), QStringLiteral("blue river")},
                     {QStringLiteral("artist"), QStringLiteral("north lanterns")}}},
        {"a title not in the words falls back to the payload",
         QJsonObject{{QStringLiteral("payload"), QStringLiteral("blue river")},
                     {QStringLiteral("title"), QStringLiteral("green ocean")},
                     {QStringLiteral("artist"), QString()}},
         std::nullopt,
         QJsonObject{{QStringLiteral("query"), QStringLiteral("blue river")},
                     {QStringLiteral("title"), QStringLiteral("blue river")}}},
        {"a contaminated artist is dropped",
         QJsonObject{{QStringLiteral("payload"), QStringLiteral("blue river")},
                     {QStringLiteral("title"), QStringLiteral("blue river")},
                     {QStringLiteral("artist"), QStringLiteral("blue river by north lanterns on spotify")}},
         std::nullopt,
         QJsonObject{{QStringLiteral("query"), QStringLiteral("blue river")},
                     {QStringLiteral("title"), QStringLiteral("blue river")}}},
        {"a payload the words do not carry",
         QJsonObject{{QStringLiteral("payload"), QStringLiteral("something else entirely here")},
                     {QStringLiteral("title"), QStringLiteral("blue river")}},
         QStringLiteral("payload_boundary_unresolved"),
         {}},
        {"only the raw command",
         QJsonObject{{QStringLiteral("payload"), words}, {QStringLiteral("title"), words}},
         QStringLiteral("payload_boundary_contaminated_after_repair"),
         {}},
    };
    for (const auto& c : cases) {
        modelServer.answer = c.answer;
        const Outcome outcome = reconcile(QStringLiteral("play_on_spotify"), play, spoken(words, false));
        if (c.code) {
            ASSERT_TRUE(outcome.refusal) << c.label;
            EXPECT_EQ(outcome.refusal->value("failure_code").toString(), *c.code) << c.label;
            continue;
        }
        ASSERT_FALSE(outcome.refusal) << c.label << QJsonDocument(*outcome.refusal).toJson().toStdString();
        for (const QString& field : {QStringLiteral("query"), QStringLiteral("title"), QStringLiteral("artist")})
            EXPECT_EQ(outcome.args.value(field), c.expected.value(field)) << c.label << ' ' << field.toStdString();
        QJsonObject identity{{QStringLiteral("title"), c.expected.value("title")}};
        if (c.expected.contains("artist")) identity.insert(QStringLiteral("artist"), c.expected.value("artist"));
        EXPECT_EQ(outcome.args.value("_catalog_identities").toArray(), QJsonArray{identity}) << c.label;
        EXPECT_EQ(outcome.args.value("_authoritative_catalog_identities").toArray(), QJsonArray{identity}) << c.label;
        EXPECT_EQ(outcome.args.value("_payload_boundary").toString(), QStringLiteral("extracted_from_speech"));
    }
    expectNoPayloadWordsLogged({QStringLiteral("river"), QStringLiteral("lanterns")});
}

}  // namespace
}  // namespace qm::test
