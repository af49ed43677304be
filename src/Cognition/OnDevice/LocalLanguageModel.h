#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QThreadPool>

#include "Foundation/Runtime/Clock.h"
#include "LocalModels/Llama/ChatTemplate.h"
#include "Platform/OnDeviceLanguageModel.h"

namespace qm {

// The on-device model as a model of the hub's, run on the CPU: loaded on a worker thread at
// the first question, answered there one question at a time, and let go after a quiet minute
// so that memory at rest does not grow. The folder's config says which runtime reads it: an
// instruct decoder answers under the schema's grammar, an encoder-decoder of the T5 kind
// answers member by member through short questions (none where those cannot answer). Between
// questions the worker reads ahead the prompts of the few kinds asked lately (as after a
// reload) and the beginnings of long kinds never asked, so that the next of a kind reads only
// what its question adds; a question stops the read.
// Main thread.
class LocalLanguageModel final : public OnDeviceLanguageModel {
public:
    // What every question of a kind begins with: its instructions, the opening of its prompt
    // and the form of its answer (whose choices may differ between questions).
    struct Beginning {
        QString instructions;
        QString prompt;
        OnDeviceGenerationSchema schema;
    };

    struct Settings {
        // The folder holding the model, when it is on the computer.
        std::function<std::optional<QString>()> folder;
        // Asked for the model when a question finds it missing (a fetch, with progress).
        std::function<void()> fetch;
        // Told of a folder whose model cannot be loaded, with the sentence saying why.
        std::function<void(const QString& folder, const QString& problem)> unusable;
        Nanoseconds quietRelease = std::chrono::minutes(1);
        int threads = 2;
        // The beginnings of kinds whose prompts are long, read on the worker after the question
        // that loads the network, so that the first of such a kind reads only what follows.
        std::vector<Beginning> beginnings;
    };

    // The runtimes a folder's network can be read by, from its config's `model_type`.
    enum class Runtime { llama, t5 };
    // None when the folder's config is missing, unreadable or names another kind.
    static std::optional<Runtime> runtime(const QString& folder);

    LocalLanguageModel(Clock& clock, Settings settings);
    ~LocalLanguageModel() override;

    bool isAvailable() const override;
    QCoro::Task<std::optional<QByteArray>> respond(QString instructions, QString prompt,
                                                   OnDeviceGenerationSchema schema, int maximumResponseTokens,
                                                   std::stop_token stop) override;

    // Whether the network is in memory now.
    bool isLoaded() const;
    // How many of a question's prompt tokens are already read (none when the network is not
    // in memory).
    int keptPromptTokens(const QString& instructions, const QString& prompt,
                         const OnDeviceGenerationSchema& schema) const;
    // The conversation a question is asked as: the instructions with the form its answer takes,
    // then the prompt. A question starting with one of `beginnings` takes that beginning's form,
    // and its own choices where they differ follow its prompt.
    static std::vector<ChatTemplate::Message> conversation(const QString& instructions, const QString& prompt,
                                                           const OnDeviceGenerationSchema& schema,
                                                           const std::vector<Beginning>& beginnings = {});
    // The beginnings of the kinds the application asks whose prompts take seconds to read: the
    // which-app question's.
    static std::vector<Beginning> longBeginnings();
    // The part of that conversation every question starting with `beginning` shares.
    static std::vector<ChatTemplate::Message> opening(const Beginning& beginning);

    struct Shared;

private:
    void releaseWhenQuiet();
    void remember(const std::vector<ChatTemplate::Message>& asked);
    // Reads ahead, on the worker, the recent kinds other than `asked`'s and the long kinds'
    // beginnings.
    void readAhead(const std::vector<ChatTemplate::Message>& asked);

    Clock& m_clock;
    Settings m_settings;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QThreadPool> m_worker;
    ScopedTimer m_release;
    int m_inFlight = 0;
    std::stop_source m_lifetime;
    // The latest question of each kind asked lately, the latest first.
    std::vector<std::vector<ChatTemplate::Message>> m_recent;
    std::stop_source m_readingAhead;
    const std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace qm
