#include "Cognition/OnDevice/LocalLanguageModel.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QJsonObject>
#include <QPromise>

#include "Cognition/OnDevice/OnDeviceCognition.h"
#include "Cognition/OnDevice/SchemaGrammar.h"
#include "Cognition/OnDevice/ShortQuestions.h"
#include "Cognition/Questions/NamedAppDeliveryQuestion.h"
#include "Foundation/Runtime/Logging.h"
#include "LocalModels/Llama/LlamaChat.h"
#include "LocalModels/T5/T5Chat.h"
#include "LocalModels/Tensors/ModelFileError.h"
#include "LocalModels/Tensors/TensorKernels.h"

QM_LOGGING_CATEGORY(lcOnDeviceModel, "cognition.ondevice")

namespace qm {

namespace {

// Kinds read ahead: the few a conversation with the assistant goes between.
constexpr std::size_t kRecentKinds = 4;

}  // namespace

struct LocalLanguageModel::Shared {
    std::mutex mutex;
    QString folder;
    // One of the two, as the folder's config says.
    std::shared_ptr<const LlamaChat> chat;
    std::shared_ptr<const T5Chat> t5;
    // The encoder-decoder's answers over a content-free utterance, kept while it is loaded.
    std::shared_ptr<ShortQuestions::Priors> priors;
    // Why the last load failed, until the main thread has told of it.
    QString problem;
};

LocalLanguageModel::LocalLanguageModel(Clock& clock, Settings settings)
    : m_clock(clock),
      m_settings(std::move(settings)),
      m_shared(std::make_shared<Shared>()),
      m_worker(std::make_unique<QThreadPool>()),
      m_release(clock) {
    m_worker->setMaxThreadCount(1);
}

LocalLanguageModel::~LocalLanguageModel() {
    // A generation still running ends at its next token.
    m_worker->clear();
    m_lifetime.request_stop();
    m_worker->waitForDone();
}

bool LocalLanguageModel::isAvailable() const {
    if (m_settings.folder && m_settings.folder()) return TensorKernels::available();
    if (m_settings.fetch) m_settings.fetch();
    return false;
}

bool LocalLanguageModel::isLoaded() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->chat != nullptr || m_shared->t5 != nullptr;
}

std::optional<LocalLanguageModel::Runtime> LocalLanguageModel::runtime(const QString& folder) {
    const auto config = readConfigObject(QDir(folder).filePath(QStringLiteral("config.json")));
    if (!config) return std::nullopt;
    const QString type = config->value(QLatin1String("model_type")).toString();
    if (type == u"llama") return Runtime::llama;
    if (type == u"t5") return Runtime::t5;
    return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> LocalLanguageModel::respond(QString instructions, QString prompt,
                                                                   OnDeviceGenerationSchema schema,
                                                                   int maximumResponseTokens, std::stop_token stop) {
    const std::optional<QString> folder = m_settings.folder ? m_settings.folder() : std::nullopt;
    if (!folder) co_return std::nullopt;
    m_release.cancel();
    m_readingAhead.request_stop();  // the question goes first
    ++m_inFlight;
    std::vector<ChatTemplate::Message> asked = conversation(instructions, prompt, schema, m_settings.beginnings);
    remember(asked);
    // Either the caller or this model's end stops the generation.
    auto callStop = std::make_shared<std::stop_source>();
    std::stop_callback byCaller(stop, [callStop] { callStop->request_stop(); });
    std::stop_callback byEnd(m_lifetime.get_token(), [callStop] { callStop->request_stop(); });
    const std::weak_ptr<const bool> alive = m_alive;
    auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
    QFuture<std::optional<QByteArray>> future = promise->future();
    promise->start();
    const int threads = m_settings.threads;
    m_worker->start([promise, shared = m_shared, folder = *folder, asked, prompt, schema = std::move(schema),
                     maximumResponseTokens, stop = callStop->get_token(), threads] {
        const auto finish = [&promise](std::optional<QByteArray> answer) {
            promise->addResult(std::move(answer));
            promise->finish();
        };
        if (stop.stop_requested()) return finish(std::nullopt);
        std::shared_ptr<const LlamaChat> chat;
        std::shared_ptr<const T5Chat> t5;
        std::shared_ptr<ShortQuestions::Priors> priors;
        {
            std::lock_guard lock(shared->mutex);
            if ((!shared->chat && !shared->t5) || shared->folder != folder) {
                shared->chat.reset();
                shared->t5.reset();
                shared->priors = std::make_shared<ShortQuestions::Priors>();
                TensorKernels::setThreadCount(threads);
                const std::optional<Runtime> kind = runtime(folder);
                // Loaded into its slot, or the refusal kept to be told of.
                const auto into = [&](auto loaded, auto& slot) {
                    if (loaded) {
                        slot = std::move(*loaded);
                        return true;
                    }
                    shared->problem = describe(loaded.error());
                    qCWarning(lcOnDeviceModel, "on-device model load failed problem=%s",
                              qUtf8Printable(shared->problem));
                    return false;
                };
                // The Llama loader names a config of another kind in its refusal.
                const bool loaded = kind == Runtime::t5 ? into(T5Chat::load(folder), shared->t5)
                                                        : into(LlamaChat::load(folder), shared->chat);
                if (!loaded) return finish(std::nullopt);
                shared->folder = folder;
            }
            chat = shared->chat;
            t5 = shared->t5;
            priors = shared->priors;
        }
        if (t5) return finish(ShortQuestions::answer(*t5, *priors, prompt, schema, stop));
        const SchemaGrammar grammar(schema);
        const LlamaChat::Generation generation = chat->answer(asked, maximumResponseTokens, &grammar, stop);
        if (!generation.finished) return finish(std::nullopt);
        finish(generation.text);
    });
    const std::optional<QByteArray> answer = co_await future;
    if (alive.expired()) co_return std::nullopt;
    --m_inFlight;
    QString problem;
    {
        std::lock_guard lock(m_shared->mutex);
        problem = std::exchange(m_shared->problem, QString());
    }
    if (!problem.isEmpty() && m_settings.unusable) m_settings.unusable(*folder, problem);
    if (m_inFlight == 0) readAhead(asked);
    releaseWhenQuiet();
    co_return answer;
}

int LocalLanguageModel::keptPromptTokens(const QString& instructions, const QString& prompt,
                                         const OnDeviceGenerationSchema& schema) const {
    std::shared_ptr<const LlamaChat> chat;
    {
        std::lock_guard lock(m_shared->mutex);
        chat = m_shared->chat;
    }
    return chat ? chat->keptPromptTokens(conversation(instructions, prompt, schema, m_settings.beginnings)) : 0;
}

void LocalLanguageModel::remember(const std::vector<ChatTemplate::Message>& asked) {
    // A kind is its instructions with the form of its answer; the latest question stands for it.
    const auto sameKind = [&asked](const std::vector<ChatTemplate::Message>& other) {
        return !other.empty() && other.front().content == asked.front().content;
    };
    std::erase_if(m_recent, sameKind);
    m_recent.insert(m_recent.begin(), asked);
    if (m_recent.size() > kRecentKinds) m_recent.resize(kRecentKinds);
}

void LocalLanguageModel::readAhead(const std::vector<ChatTemplate::Message>& asked) {
    std::vector<std::vector<ChatTemplate::Message>> others;
    for (const std::vector<ChatTemplate::Message>& recent : m_recent)
        if (recent.front().content != asked.front().content) others.push_back(recent);
    // The beginnings of kinds never asked yet come after those asked lately; one read already is
    // passed over.
    for (const Beginning& beginning : m_settings.beginnings) others.push_back(opening(beginning));
    if (others.empty()) return;
    m_readingAhead = std::stop_source();
    m_worker->start([shared = m_shared, others = std::move(others), byQuestion = m_readingAhead.get_token(),
                     byEnd = m_lifetime.get_token()] {
        std::shared_ptr<const LlamaChat> chat;
        {
            // Only a network in memory is read into: a reload waits for a question.
            std::lock_guard lock(shared->mutex);
            chat = shared->chat;
        }
        if (!chat) return;  // an encoder-decoder reads each short question whole
        std::stop_source stop;
        std::stop_callback onQuestion(byQuestion, [&stop] { stop.request_stop(); });
        std::stop_callback onEnd(byEnd, [&stop] { stop.request_stop(); });
        chat->prepare(others, stop.get_token());
    });
}

namespace {

QString form(const QString& instructions, const OnDeviceGenerationSchema& schema) {
    return instructions + QStringLiteral("\n\nAnswer with one JSON value of this form:\n") +
           SchemaGrammar::outline(schema);
}

}  // namespace

std::vector<ChatTemplate::Message> LocalLanguageModel::conversation(const QString& instructions, const QString& prompt,
                                                                    const OnDeviceGenerationSchema& schema,
                                                                    const std::vector<Beginning>& beginnings) {
    // The form comes before the prompt, whose end (the utterance) is all that differs between
    // two questions of most kinds: what comes before it is read once and kept.
    const auto begun = std::find_if(beginnings.begin(), beginnings.end(), [&](const Beginning& beginning) {
        return beginning.instructions == instructions && prompt.startsWith(beginning.prompt) &&
               std::ranges::equal(beginning.schema.properties, schema.properties, {},
                                  &OnDeviceGenerationSchema::Property::name, &OnDeviceGenerationSchema::Property::name);
    });
    if (begun == beginnings.end())
        return {{QStringLiteral("system"), form(instructions, schema)}, {QStringLiteral("user"), prompt}};
    // A kind whose choices differ between questions (a which-app question's candidates) keeps
    // its beginning's form, so that all of its beginning is read once; this question's own
    // choices follow the prompt.
    QStringList own;
    for (std::size_t i = 0; i < schema.properties.size(); ++i) {
        const OnDeviceGenerationSchema::Property& property = schema.properties[i];
        if (property.schema.choices != begun->schema.properties[i].schema.choices)
            own.append(QLatin1Char('"') + property.name + QStringLiteral("\": ") +
                       SchemaGrammar::outline(property.schema));
    }
    QString asked = prompt;
    if (!own.isEmpty()) asked += QStringLiteral("\n\nHere ") + own.join(QStringLiteral(", ")) + QLatin1Char('.');
    return {{QStringLiteral("system"), form(instructions, begun->schema)}, {QStringLiteral("user"), asked}};
}

std::vector<LocalLanguageModel::Beginning> LocalLanguageModel::longBeginnings() {
    const QuestionRequest whichApp = NamedAppDeliveryQuestion::beginning();
    OnDeviceCognition::SchemaBuilder schemas;
    std::optional<OnDeviceGenerationSchema> schema = schemas.build(whichApp.schema, QStringLiteral("Response"));
    if (!schema) return {};
    return {{QString::fromLatin1(OnDeviceCognition::instructions), whichApp.prompt, std::move(*schema)}};
}

std::vector<ChatTemplate::Message> LocalLanguageModel::opening(const Beginning& beginning) {
    return {{QStringLiteral("system"), form(beginning.instructions, beginning.schema)},
            {QStringLiteral("user"), beginning.prompt}};
}

void LocalLanguageModel::releaseWhenQuiet() {
    if (m_inFlight > 0) return;
    std::weak_ptr<Shared> shared = m_shared;
    m_release.start(m_settings.quietRelease, [shared] {
        if (const auto held = shared.lock()) {
            std::lock_guard lock(held->mutex);
            held->chat.reset();
            held->t5.reset();
        }
    });
}

}  // namespace qm
