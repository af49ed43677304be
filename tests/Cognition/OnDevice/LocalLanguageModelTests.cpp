#include "Cognition/OnDevice/LocalLanguageModel.h"

#include <gtest/gtest.h>

#include <thread>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include "Cognition/OnDevice/LanguageModelStore.h"
#include "Cognition/OnDevice/OnDeviceCognition.h"
#include "Cognition/OnDevice/SchemaGrammar.h"
#include "Cognition/OnDevice/ShortQuestions.h"
#include "Cognition/Questions/NamedAppDeliveryQuestion.h"
#include "Cognition/Questions/QuestionRequest.h"
#include "Cognition/Questions/SessionQuestions.h"
#include "Cognition/Questions/TerminalInstructionQuestions.h"
#include "DispatchAuthority/Authority/VoiceSessionDeactivationIntentPolicy.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/ModelHubForTests.h"

using namespace std::chrono_literals;

namespace qm::locallanguagemodeltests {
namespace {

QString modelFolder() {
    static const QString folder = test::languageModelFolder();
    return folder;
}

// The smallest encoder-decoder of the kind the application's default is.
QString encoderDecoderFolder() {
    static const QString folder = test::languageModelFolder(QStringLiteral("google/flan-t5-small"));
    return folder;
}

LocalLanguageModel::Settings inFolder(const QString& folder, int* fetches = nullptr) {
    LocalLanguageModel::Settings settings;
    settings.threads = test::modelThreads(settings.threads);
    settings.folder = [folder]() -> std::optional<QString> {
        if (folder.isEmpty()) return std::nullopt;
        return folder;
    };
    settings.fetch = [fetches] {
        if (fetches) ++*fetches;
    };
    return settings;
}

OnDeviceGenerationSchema built(const QJsonObject& schema) {
    OnDeviceCognition::SchemaBuilder builder;
    return builder.build(schema, QStringLiteral("Response")).value_or(OnDeviceGenerationSchema{});
}

// The prompt and response schema of every question the cognition service sends, as the
// request tests keep them.
struct StoredQuestion {
    QString name;
    QString prompt;
    QJsonObject schema;
    int maxOutputTokens = 0;
};

std::vector<StoredQuestion> storedQuestions() {
    std::vector<StoredQuestion> questions;
    const QDir directory(QStringLiteral(QM_COGNITION_EXPECTED_DIR));
    for (const QString& name : directory.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(directory.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
        QStringList lines;
        for (const QJsonValue line : stored.value("prompt").toArray()) lines.append(line.toString());
        const QJsonObject config = stored.value("generationConfig").toObject();
        questions.push_back({name, lines.join(QLatin1Char('\n')), config.value("responseSchema").toObject(),
                             config.value("maxOutputTokens").toInt()});
    }
    return questions;
}

// The model's answer to one of the service's stored questions, asked as the application asks it.
std::optional<QByteArray> answerStored(LocalLanguageModel& model, const StoredQuestion& question) {
    return QCoro::waitFor(model.respond(QString::fromLatin1(OnDeviceCognition::instructions), question.prompt,
                                        built(question.schema), std::clamp(question.maxOutputTokens, 256, 2048), {}));
}

TEST(LocalLanguageModel, AnswersEveryQuestionOfTheServiceWithAnInstanceOfItsSchema) {
    ManualClock clock;
    LocalLanguageModel model(clock, inFolder(modelFolder()));
    ASSERT_TRUE(model.isAvailable());
    const std::vector<StoredQuestion> questions = storedQuestions();
    ASSERT_FALSE(questions.empty());
    for (const StoredQuestion& question : questions) {
        const OnDeviceGenerationSchema schema = built(question.schema);
        const std::optional<QByteArray> text = answerStored(model, question);
        ASSERT_TRUE(text.has_value()) << question.name.toStdString();
        EXPECT_EQ(SchemaGrammar(schema).judge(*text), TextConstraint::Verdict::complete)
            << question.name.toStdString() << ": " << text->toStdString();
        EXPECT_TRUE(QJsonDocument::fromJson(*text).isObject()) << question.name.toStdString();
    }
}

TEST(LocalLanguageModel, LoadsOnFirstUseAndLetsGoAfterAQuietMinute) {
    ManualClock clock;
    LocalLanguageModel model(clock, inFolder(modelFolder()));
    EXPECT_FALSE(model.isLoaded());
    const OnDeviceGenerationSchema schema =
        built(QJsonDocument::fromJson(R"({"type":"OBJECT","properties":{"ok":{"type":"BOOLEAN"}}})").object());
    const auto ask = [&] {
        return QCoro::waitFor(
            model.respond(QStringLiteral("Answer."), QStringLiteral("Is two more than one?"), schema, 256, {}));
    };
    ASSERT_TRUE(ask().has_value());
    EXPECT_TRUE(model.isLoaded());
    clock.advance(59s);
    EXPECT_TRUE(model.isLoaded());
    ASSERT_TRUE(ask().has_value());  // a question restarts the quiet minute
    clock.advance(59s);
    EXPECT_TRUE(model.isLoaded());
    clock.advance(1s);
    EXPECT_FALSE(model.isLoaded());
}

// After the model is let go and loaded again, the prompt of another kind asked before is read
// on the worker once a question is answered, so that the next of that kind reads only its
// utterance; and the next question of it answers.
TEST(LocalLanguageModel, AfterAReloadTheKindsAskedLatelyAreReadAhead) {
    ManualClock clock;
    LocalLanguageModel model(clock, inFolder(modelFolder()));
    const QString instructions = QString::fromLatin1(OnDeviceCognition::instructions);
    const QuestionRequest ending = SessionQuestions::voiceSessionDeactivation(QStringLiteral("stop listening"));
    const QuestionRequest later = SessionQuestions::voiceSessionDeactivation(QStringLiteral("be quiet"));
    const OnDeviceGenerationSchema endingSchema = built(ending.schema);
    const OnDeviceGenerationSchema yesNo =
        built(QJsonDocument::fromJson(R"({"type":"OBJECT","properties":{"ok":{"type":"BOOLEAN"}}})").object());
    const auto askYesNo = [&] {
        return QCoro::waitFor(
            model.respond(QStringLiteral("Answer."), QStringLiteral("Is two more than one?"), yesNo, 256, {}));
    };
    ASSERT_TRUE(QCoro::waitFor(model.respond(instructions, ending.prompt, endingSchema, 256, {})).has_value());
    ASSERT_TRUE(askYesNo().has_value());
    const int instructionsRead = model.keptPromptTokens(instructions, later.prompt, endingSchema);
    EXPECT_GT(instructionsRead, 400);
    clock.advance(61s);
    ASSERT_FALSE(model.isLoaded());
    EXPECT_EQ(model.keptPromptTokens(instructions, later.prompt, endingSchema), 0);

    ASSERT_TRUE(askYesNo().has_value());  // loads again, then reads the other kind ahead
    const auto waited = std::chrono::steady_clock::now();
    while (model.keptPromptTokens(instructions, later.prompt, endingSchema) < instructionsRead &&
           std::chrono::steady_clock::now() - waited < 10min)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(model.keptPromptTokens(instructions, later.prompt, endingSchema), instructionsRead);
    EXPECT_TRUE(QCoro::waitFor(model.respond(instructions, later.prompt, endingSchema, 256, {})).has_value());
}

SemanticAppDeliveryTarget app(const char* key, const char* name) {
    return {
        QString::fromLatin1(key), QString::fromLatin1(name), QString::fromLatin1(name), 0, {QString::fromLatin1(name)}};
}

QuestionRequest whichApp(const QList<SemanticAppDeliveryTarget>& targets, std::optional<QString> workflow = {}) {
    return NamedAppDeliveryQuestion::request({QStringLiteral("send hello to Slack"), targets, false, workflow});
}

// Which-app questions offer the candidates their utterance names, so two of them seldom offer
// the same; all that comes before the candidates is one conversation, read once, and each
// question's own keys follow its prompt.
TEST(LocalLanguageModel, QuestionsOfAKindWithTheirOwnChoicesShareAllOfTheirBeginning) {
    const std::vector<LocalLanguageModel::Beginning> beginnings = LocalLanguageModel::longBeginnings();
    ASSERT_EQ(beginnings.size(), 1u);
    const std::vector<ChatTemplate::Message> opening = LocalLanguageModel::opening(beginnings.front());
    const QString instructions = QString::fromLatin1(OnDeviceCognition::instructions);
    const auto asked = [&](const QuestionRequest& request) {
        return LocalLanguageModel::conversation(instructions, request.prompt, built(request.schema), beginnings);
    };
    const struct {
        QList<SemanticAppDeliveryTarget> targets;
        const char* ownChoices;
    } cases[] = {
        {{app("A0", "Slack")}, R"(Here "target_key": "A0" | "none".)"},
        {{app("A0", "Firefox"), app("A1", "Text Editor")}, R"(Here "target_key": "A0" | "A1" | "none".)"},
        {{}, R"(Here "target_key": "none".)"},
    };
    for (const auto& c : cases) {
        const QuestionRequest request = whichApp(c.targets);
        const std::vector<ChatTemplate::Message> conversation = asked(request);
        ASSERT_EQ(conversation.size(), 2u);
        EXPECT_EQ(conversation[0].content, opening[0].content) << c.ownChoices;
        EXPECT_TRUE(conversation[1].content.startsWith(opening[1].content)) << c.ownChoices;
        EXPECT_TRUE(conversation[1].content.startsWith(request.prompt)) << c.ownChoices;
        EXPECT_TRUE(conversation[1].content.endsWith(QString::fromLatin1(c.ownChoices)))
            << conversation[1].content.right(80).toStdString();
    }
    // One beginning otherwise (an active workflow) and another kind have their own form before
    // their prompt, as without beginnings.
    const QuestionRequest ending = SessionQuestions::voiceSessionDeactivation(QStringLiteral("stop listening"));
    for (const QuestionRequest& request : {whichApp({app("A0", "Slack")}, QStringLiteral("book a flight")), ending}) {
        const std::vector<ChatTemplate::Message> conversation = asked(request);
        const std::vector<ChatTemplate::Message> alone =
            LocalLanguageModel::conversation(instructions, request.prompt, built(request.schema));
        ASSERT_EQ(conversation.size(), alone.size());
        for (std::size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(conversation[i].content, alone[i].content);
        EXPECT_EQ(conversation.back().content, request.prompt);
    }
}

// The beginning of a kind never asked is read after the question that loads the network, so
// that its first question reads only its candidates, utterance and choices; and it answers.
TEST(LocalLanguageModel, ALongKindNeverAskedIsReadAfterTheLoadingQuestion) {
    ManualClock clock;
    LocalLanguageModel::Settings settings = inFolder(modelFolder());
    settings.beginnings = LocalLanguageModel::longBeginnings();
    LocalLanguageModel model(clock, std::move(settings));
    const QString instructions = QString::fromLatin1(OnDeviceCognition::instructions);
    const QuestionRequest question = whichApp({app("A0", "Slack")});
    const OnDeviceGenerationSchema schema = built(question.schema);
    const OnDeviceGenerationSchema yesNo =
        built(QJsonDocument::fromJson(R"({"type":"OBJECT","properties":{"ok":{"type":"BOOLEAN"}}})").object());
    ASSERT_TRUE(QCoro::waitFor(
                    model.respond(QStringLiteral("Answer."), QStringLiteral("Is two more than one?"), yesNo, 256, {}))
                    .has_value());
    // The beginning is some 2,000 tokens; the question adds a few dozen.
    constexpr int kBeginning = 1500;
    const auto waited = std::chrono::steady_clock::now();
    while (model.keptPromptTokens(instructions, question.prompt, schema) < kBeginning &&
           std::chrono::steady_clock::now() - waited < 10min)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(model.keptPromptTokens(instructions, question.prompt, schema), kBeginning);
    const std::optional<QByteArray> text =
        QCoro::waitFor(model.respond(instructions, question.prompt, schema, question.maxOutputTokens, {}));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(SchemaGrammar(schema).judge(*text), TextConstraint::Verdict::complete) << text->toStdString();
}

TEST(LocalLanguageModel, WithoutTheModelIsUnavailableAndAsksForIt) {
    ManualClock clock;
    int fetches = 0;
    LocalLanguageModel model(clock, inFolder(QString(), &fetches));
    EXPECT_FALSE(model.isAvailable());
    EXPECT_EQ(fetches, 1);
    const auto answer = QCoro::waitFor(OnDeviceCognition::respond(
        clock, model, QStringLiteral("q"),
        QJsonDocument::fromJson(R"({"type":"OBJECT","properties":{"ok":{"type":"BOOLEAN"}}})").object(), 300, 10));
    EXPECT_FALSE(answer.has_value());
}

// The small on-device models, decoder and encoder-decoder, answer the question whether to end
// the voice session as they will (they have answered "deactivate" to plain requests); only
// words that could say so are ever put to them, so no answer of theirs ends a session the user
// did not end.
TEST(LocalLanguageModel, NoAnswerToTheEndingQuestionEndsASessionTheUserDidNotEnd) {
    for (const QString& folder : {modelFolder(), encoderDecoderFolder()}) {
        SCOPED_TRACE(folder.toStdString());
        ManualClock clock;
        LocalLanguageModel model(clock, inFolder(folder));
        ASSERT_TRUE(model.isAvailable());
        for (const char* words :
             {"tell codex to run the tests", "don't tell codex to run the tests",
              "should I tell claude to run the tests?", "don't stop listening", "put my computer display to sleep",
              "I need to go to sleep early", "turn off dark mode", "show me the rest of the file"}) {
            const QuestionRequest question = SessionQuestions::voiceSessionDeactivation(QString::fromUtf8(words));
            const std::optional<QByteArray> text =
                QCoro::waitFor(model.respond(QString::fromLatin1(OnDeviceCognition::instructions), question.prompt,
                                             built(question.schema), 256, {}));
            ASSERT_TRUE(text.has_value()) << words;
            const std::optional<QJsonObject> answer = QJsonDocument::fromJson(*text).object();
            const std::optional<VoiceSessionDeactivationSemanticProposal> read =
                SessionQuestions::readVoiceSessionDeactivation(*answer);
            const bool modelSaysEnd =
                read && read->mode == VoiceSessionDeactivationSemanticMode::deactivate && read->confidence == u"high";
            const bool ends =
                VoiceSessionDeactivationIntentPolicy::wordsMayEndSession(QString::fromUtf8(words)) && modelSaysEnd;
            const std::string said = QJsonDocument(*answer).toJson(QJsonDocument::Compact).toStdString();
            // What the model said, in the test's report: it is the words that kept the session.
            testing::Test::RecordProperty(words, said);
            EXPECT_FALSE(ends) << words << ": " << said;
        }
    }
}

TEST(LocalLanguageModel, AStoppedGenerationAnswersNothing) {
    ManualClock clock;
    LocalLanguageModel model(clock, inFolder(modelFolder()));
    std::stop_source stop;
    stop.request_stop();
    const OnDeviceGenerationSchema schema =
        built(QJsonDocument::fromJson(R"({"type":"OBJECT","properties":{"s":{"type":"STRING"}}})").object());
    EXPECT_FALSE(QCoro::waitFor(model.respond(QStringLiteral("Answer."), QStringLiteral("Say hello."), schema, 256,
                                              stop.get_token()))
                     .has_value());
}

TEST(LocalLanguageModel, AStoppedQuestionFreesTheWorkerAndTheNextAnswers) {
    ManualClock clock;
    LocalLanguageModel model(clock, inFolder(modelFolder()));
    const OnDeviceGenerationSchema yesNo =
        built(QJsonDocument::fromJson(R"({"type":"OBJECT","properties":{"ok":{"type":"BOOLEAN"}}})").object());
    ASSERT_TRUE(QCoro::waitFor(
                    model.respond(QStringLiteral("Answer."), QStringLiteral("Is two more than one?"), yesNo, 256, {}))
                    .has_value());  // loaded
    // The longest prompt the service sends, stopped while it is read.
    std::vector<StoredQuestion> questions = storedQuestions();
    ASSERT_FALSE(questions.empty());
    const StoredQuestion& longest =
        *std::max_element(questions.begin(), questions.end(),
                          [](const auto& a, const auto& b) { return a.prompt.size() < b.prompt.size(); });
    std::stop_source stop;
    std::chrono::steady_clock::time_point stoppedAt;
    QTimer::singleShot(std::chrono::milliseconds(200), [&] {
        stoppedAt = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    EXPECT_FALSE(QCoro::waitFor(model.respond(QString::fromLatin1(OnDeviceCognition::instructions), longest.prompt,
                                              built(longest.schema), 512, stop.get_token()))
                     .has_value());
    const auto freed = std::chrono::steady_clock::now();
    ::testing::Test::RecordProperty(
        "stop_to_free_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(freed - stoppedAt).count()));
    // The worker is free for the next question, which answers.
    EXPECT_TRUE(QCoro::waitFor(
                    model.respond(QStringLiteral("Answer."), QStringLiteral("Is one more than two?"), yesNo, 256, {}))
                    .has_value());
}

TEST(LocalLanguageModel, AFolderWhoseModelCannotLoadIsToldWhyAndAnswersNothing) {
    ManualClock clock;
    QTemporaryDir folder;
    const QDir from(modelFolder());
    for (const char* name : {"tokenizer.json", "tokenizer_config.json", "model.safetensors"})
        QFile::link(QFileInfo(from.filePath(name)).canonicalFilePath(), folder.filePath(name));
    QFile config(folder.filePath(QStringLiteral("config.json")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"model_type":"llama","hidden_size":576,"num_hidden_layers":2000000000,)"
                 R"("num_attention_heads":9,"intermediate_size":1536,"vocab_size":49152})");
    config.close();
    LocalLanguageModel::Settings settings = inFolder(folder.path());
    QStringList told;
    settings.unusable = [&told](const QString& where, const QString& problem) { told << where << problem; };
    LocalLanguageModel model(clock, std::move(settings));
    const OnDeviceGenerationSchema schema =
        built(QJsonDocument::fromJson(R"({"type":"OBJECT","properties":{"ok":{"type":"BOOLEAN"}}})").object());
    EXPECT_FALSE(QCoro::waitFor(
                     model.respond(QStringLiteral("Answer."), QStringLiteral("Is two more than one?"), schema, 256, {}))
                     .has_value());
    EXPECT_EQ(told, (QStringList{folder.path(), QStringLiteral("The model file config.json gives no usable network "
                                                               "shape.")}));
    EXPECT_FALSE(model.isLoaded());
}

TEST(LocalLanguageModel, TheRuntimeIsTheOneTheFoldersConfigNames) {
    QTemporaryDir scratch;
    const auto withConfig = [&scratch](const char* name, const QByteArray& config) {
        const QString folder = scratch.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(QStringLiteral("config.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config);
        return folder;
    };
    const struct {
        const char* name;
        QString folder;
        std::optional<LocalLanguageModel::Runtime> runtime;
    } cases[] = {
        {"t5", encoderDecoderFolder(), LocalLanguageModel::Runtime::t5},
        {"llama", modelFolder(), LocalLanguageModel::Runtime::llama},
        {"whisper", withConfig("whisper", R"({"model_type":"whisper"})"), std::nullopt},
        {"no type", withConfig("untyped", R"({"d_model":512})"), std::nullopt},
        {"not json", withConfig("garbled", "model_type=t5"), std::nullopt},
        {"no config", scratch.path(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalLanguageModel::runtime(c.folder), c.runtime);
    }
}

// An encoder-decoder answers what its short questions answer whole, and nothing else: each of
// the service's questions gets an instance of its schema or no answer, never a guess.
TEST(LocalLanguageModel, AnEncoderDecoderAnswersWithAnInstanceOfTheSchemaOrNothing) {
    ManualClock clock;
    LocalLanguageModel model(clock, inFolder(encoderDecoderFolder()));
    ASSERT_TRUE(model.isAvailable());
    const std::vector<StoredQuestion> questions = storedQuestions();
    ASSERT_FALSE(questions.empty());
    for (const StoredQuestion& question : questions) {
        const OnDeviceGenerationSchema schema = built(question.schema);
        const std::optional<QByteArray> text = answerStored(model, question);
        if (!text) continue;
        EXPECT_EQ(SchemaGrammar(schema).judge(*text), TextConstraint::Verdict::complete)
            << question.name.toStdString() << ": " << text->toStdString();
    }
    EXPECT_TRUE(model.isLoaded());
    // The plain question it can answer whole is answered, through the application's own path.
    for (const char* words : {"stop listening", "stop talking", "open my calendar"}) {
        const QuestionRequest question = SessionQuestions::voiceSessionDeactivation(QString::fromUtf8(words));
        const std::optional<QJsonObject> answer = QCoro::waitFor(OnDeviceCognition::respond(
            clock, model, question.prompt, question.schema, question.maxOutputTokens, question.timeout));
        ASSERT_TRUE(answer.has_value()) << words;
        const std::optional<VoiceSessionDeactivationSemanticProposal> read =
            SessionQuestions::readVoiceSessionDeactivation(*answer);
        EXPECT_TRUE(read.has_value()) << words << ": " << QJsonDocument(*answer).toJson().toStdString();
    }
    // A question none of its short questions answers whole gets no answer, so the deterministic
    // path decides: here the routing words around an instruction to a coding agent and whether
    // the request names that agent.
    const QuestionRequest boundaries = TerminalInstructionQuestions::boundaries(
        QStringLiteral("tell Claude to run the tests"), QStringLiteral("Claude"), QStringLiteral("Claude Code"), false);
    EXPECT_FALSE(QCoro::waitFor(model.respond(QString::fromLatin1(OnDeviceCognition::instructions), boundaries.prompt,
                                              built(boundaries.schema), 256, {}))
                     .has_value());
    // Nor is an ending question whose utterance is missing answered.
    const QuestionRequest ending = SessionQuestions::voiceSessionDeactivation(QStringLiteral("stop listening"));
    EXPECT_FALSE(QCoro::waitFor(model.respond(QString::fromLatin1(OnDeviceCognition::instructions),
                                              ending.prompt.section(QStringLiteral("<utterance>"), 0, 0),
                                              built(ending.schema), 256, {}))
                     .has_value());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(QCoro::waitFor(model.respond(QString::fromLatin1(OnDeviceCognition::instructions), ending.prompt,
                                              built(ending.schema), 256, stop.get_token()))
                     .has_value());
}

// Whether `prefix` and `suffix` are the utterance's own words at its two ends, with words left
// between them.
bool aroundOwnWords(const QString& utterance, const QString& prefix, const QString& suffix) {
    return utterance.startsWith(prefix) && utterance.endsWith(suffix) &&
           !utterance.mid(prefix.size(), utterance.size() - prefix.size() - suffix.size()).trimmed().isEmpty();
}

// Every member of the object schema and no other, each a string among its choices where it has some.
bool isInstance(const QJsonObject& answer, const OnDeviceGenerationSchema& schema) {
    if (answer.size() != qsizetype(schema.properties.size())) return false;
    return std::ranges::all_of(schema.properties, [&](const OnDeviceGenerationSchema::Property& property) {
        const QJsonValue value = answer.value(property.name);
        return value.isString() && (property.schema.kind != OnDeviceGenerationSchema::Kind::choice ||
                                    property.schema.choices.contains(value.toString()));
    });
}

TEST(ShortQuestions, RoutingWordsAreCutFromTheUtteranceAtItsWordBoundaries) {
    using Split = ShortQuestions::Split;
    EXPECT_EQ(ShortQuestions::splits(QStringLiteral(" type  hi, now ")), (QList<Split>{{"", "type", "hi, now "},
                                                                                       {"", "type  hi,", "now "},
                                                                                       {"", "type  hi, now", ""},
                                                                                       {" type", "hi,", "now "},
                                                                                       {" type", "hi, now", ""},
                                                                                       {" type  hi,", "now", ""}}));
    QStringList many;
    for (int i = 0; i < ShortQuestions::kUtteranceWords + 1; ++i) many.append(QStringLiteral("w%1").arg(i));
    const struct {
        const char* name;
        QString utterance;
        bool cut;
    } cases[] = {
        {"empty", "", false},
        {"blank", " \t ", false},
        {"one word", "hello", true},
        {"long", many.mid(0, 30).join(QLatin1Char(' ')), true},
        {"too long to weigh", many.join(QLatin1Char(' ')), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Split> cuts = ShortQuestions::splits(c.utterance);
        EXPECT_EQ(!cuts.isEmpty(), c.cut);
        for (const Split& cut : cuts) {
            EXPECT_TRUE(aroundOwnWords(c.utterance, cut.prefix, cut.suffix)) << cut.prefix.toStdString();
            EXPECT_EQ(cut.payload, cut.payload.trimmed());
            EXPECT_LE(cut.prefix.split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), ShortQuestions::kRoutingWords);
            EXPECT_LE(cut.suffix.split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), ShortQuestions::kRoutingWords);
        }
    }
}

// The payload and which-app questions, asked as the application asks them, get an instance of
// their schema whose routing words are pieces of what the user said, or none where the
// utterance is too long to weigh: whatever the model makes of the words, it can pick only among
// them. A payload's submit mode and a delivery's are read, a delivery no surer than its least
// sure choice; a which-app answer that delivers nothing routes no words. The gate still judges
// each.
TEST(LocalLanguageModel, AnEncoderDecoderTakesThePayloadsRoutingWordsFromTheUtterance) {
    ManualClock clock;
    LocalLanguageModel model(clock, inFolder(encoderDecoderFolder()));
    ASSERT_TRUE(model.isAvailable());
    const QList<SemanticAppDeliveryTarget> apps = {
        {QStringLiteral("A1"), QStringLiteral("Slack"), QStringLiteral("com.slack"), 0, {QStringLiteral("Slack")}},
        {QStringLiteral("A2"),
         QStringLiteral("Text Editor"),
         QStringLiteral("org.gnome.TextEditor"),
         0,
         {QStringLiteral("Text Editor"), QStringLiteral("editor")}},
    };
    QStringList rambling;
    for (int i = 0; i < ShortQuestions::kUtteranceWords; ++i) rambling.append(QStringLiteral("and"));
    const QString tooLong = QStringLiteral("type ") + rambling.join(QLatin1Char(' ')) + QStringLiteral(" in Slack");
    // Whether it is answered; none where that rests on the model's choice of what is done.
    const struct {
        const char* kind;
        QString utterance;
        std::optional<bool> answered;
    } cases[] = {
        {"payload", "type hello world in the terminal", true},
        {"payload", "send \"ship it\" and press enter", true},
        {"payload", "write fix the tests", true},
        {"payload", tooLong, false},
        {"which-app", "send good morning to the team channel in Slack", true},
        {"which-app", "open a new window in the editor", true},
        {"which-app", "what time is it", true},
        {"which-app", tooLong, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.utterance.left(60).toStdString());
        const bool payload = std::string_view(c.kind) == "payload";
        const QuestionRequest question =
            payload ? TerminalInstructionQuestions::payload(c.utterance, QStringLiteral("deliver"),
                                                            {QStringLiteral("terminal")}, false)
                    : NamedAppDeliveryQuestion::request({c.utterance, apps, false, {}});
        const std::optional<QJsonObject> answer = QCoro::waitFor(OnDeviceCognition::respond(
            clock, model, question.prompt, question.schema, question.maxOutputTokens, question.timeout));
        if (c.answered) {
            EXPECT_EQ(answer.has_value(), *c.answered);
        }
        if (!answer) continue;
        const QByteArray text = QJsonDocument(*answer).toJson(QJsonDocument::Compact);
        EXPECT_TRUE(isInstance(*answer, built(question.schema))) << text.toStdString();
        const QString prefix = answer->value(QStringLiteral("routing_prefix")).toString();
        const QString suffix = answer->value(QStringLiteral("routing_suffix")).toString();
        EXPECT_TRUE(answer->value(QStringLiteral("destination")).toString().isEmpty()) << text.toStdString();
        const QString submit = answer->value(QStringLiteral("submit_mode")).toString();
        if (payload || answer->value(QStringLiteral("operation")).toString() == u"deliver") {
            EXPECT_TRUE(aroundOwnWords(c.utterance, prefix, suffix)) << text.toStdString();
            EXPECT_TRUE(submit == u"submit" || submit == u"insert_only") << text.toStdString();
        } else {
            EXPECT_EQ(prefix + suffix, QString()) << text.toStdString();
            EXPECT_EQ(submit, QStringLiteral("none")) << text.toStdString();
        }
    }
    // The deadlines' wake-ups, posted as their answers came, run while their clock lives.
    QCoreApplication::sendPostedEvents();
}

// The default model, asked as the application asks, reads whether the words ask for Enter:
// plain typing and "don't send" are typing alone, though weighed alone it leans to sending;
// "press enter", "send" and "submit" send. A delivery into an app the words name reads it the
// same way.
TEST(LocalLanguageModel, TheDefaultModelReadsWhetherTheWordsAskForEnter) {
    ManualClock clock;
    LocalLanguageModel model(clock, inFolder(test::languageModelFolder(LanguageModelStore::defaultRepository())));
    ASSERT_TRUE(model.isAvailable());
    const struct {
        const char* words;
        const char* submit;
        bool namesApp;
    } cases[] = {
        {"type hello world into gedit", "insert_only", true},
        {"type hello world into gedit and press enter", "submit", true},
        {"type ls -la but don't press enter", "insert_only", false},
        {"paste meeting at noon without sending", "insert_only", false},
        {"just type done, don't submit", "insert_only", false},
        {"type good morning in Slack", "insert_only", true},
        {"send good morning to Slack", "submit", true},
        {"submit the answer forty two", "submit", false},
    };
    const QList<SemanticAppDeliveryTarget> apps = {
        {QStringLiteral("A1"), QStringLiteral("Slack"), QStringLiteral("com.slack"), 0, {QStringLiteral("Slack")}},
        {QStringLiteral("A2"),
         QStringLiteral("gedit"),
         QStringLiteral("org.gnome.gedit"),
         0,
         {QStringLiteral("gedit")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const QString words = QString::fromUtf8(c.words);
        const QuestionRequest payload = TerminalInstructionQuestions::payload(words, QStringLiteral("deliver"),
                                                                              {QStringLiteral("terminal")}, false);
        const std::optional<QJsonObject> extracted = QCoro::waitFor(OnDeviceCognition::respond(
            clock, model, payload.prompt, payload.schema, payload.maxOutputTokens, payload.timeout));
        ASSERT_TRUE(extracted.has_value());
        EXPECT_EQ(extracted->value(QStringLiteral("submit_mode")), QLatin1String(c.submit));
        if (!c.namesApp) continue;
        const QuestionRequest whichApp = NamedAppDeliveryQuestion::request({words, apps, false, {}});
        const std::optional<QJsonObject> planned = QCoro::waitFor(OnDeviceCognition::respond(
            clock, model, whichApp.prompt, whichApp.schema, whichApp.maxOutputTokens, whichApp.timeout));
        ASSERT_TRUE(planned.has_value());
        const QByteArray text = QJsonDocument(*planned).toJson(QJsonDocument::Compact);
        EXPECT_EQ(planned->value(QStringLiteral("operation")), QStringLiteral("deliver")) << text.toStdString();
        EXPECT_EQ(planned->value(QStringLiteral("submit_mode")), QLatin1String(c.submit)) << text.toStdString();
    }
    QCoreApplication::sendPostedEvents();
}

TEST(ShortQuestions, ConfidenceIsTheChosenValuesShareOfTheOptions) {
    const struct {
        double share;
        const char* confidence;
    } cases[] = {{1.0, "high"}, {0.8, "high"}, {0.79, "medium"}, {0.5, "medium"}, {0.49, "low"}, {0.25, "low"}};
    for (const auto& c : cases) EXPECT_EQ(ShortQuestions::confidence(c.share), QLatin1String(c.confidence)) << c.share;
}

}  // namespace
}  // namespace qm::locallanguagemodeltests
