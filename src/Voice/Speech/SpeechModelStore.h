#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "LocalModels/Hub/ModelFetch.h"

class QNetworkAccessManager;

namespace qm {

// The Whisper model on-device recognition hears with: a folder the user chose that holds
// one, else the model of the chosen size in the hub's cache, else fetched by name into that
// cache on first use of voice, with progress. Until it is there the streaming recogniser
// alone serves. A choice of two models (base, small where in doubt) fetches the first, which
// serves alone while the second comes. Main thread.
class SpeechModelStore final : public QObject {
    Q_OBJECT

public:
    using State = ModelFetch::State;

    using Settings = ModelFetch::Settings;

    explicit SpeechModelStore(Settings settings, QObject* parent = nullptr);
    ~SpeechModelStore() override;

    // "tiny", "base", "small" or "base+small" (another reads as the default), a folder of the
    // user's ("" for none) and the language recognition hears ("en", "de"…). A fetch under way
    // for another model stops.
    void choose(const QString& size, const QString& folder, const QString& language = QStringLiteral("en"));
    static QString defaultSize() { return QStringLiteral("base"); }
    static QStringList sizes() {
        return {QStringLiteral("tiny"), QStringLiteral("base"), QStringLiteral("small"), QStringLiteral("base+small")};
    }
    // The hub repository of a size's first model for a language: "openai/whisper-base.en" for
    // base in English, which its English-only form hears better, else "openai/whisper-base".
    static QString repositoryFor(const QString& size, const QString& language = QStringLiteral("en"));
    // Every model of a size, the one that hears first first.
    static QStringList repositoriesFor(const QString& size, const QString& language = QStringLiteral("en"));
    // The files a Whisper model needs from its repository.
    static const QStringList& modelFiles();
    // Whether `folder` holds a Whisper model's files.
    static bool holdsModel(const QString& folder);

    // The folder to load the model from, when it is there.
    std::optional<QString> readyFolder() const;
    // The folder of the model that hears again what the first is in doubt of, when the size
    // has one and it is there.
    std::optional<QString> doubtFolder() const;
    // Fetches the chosen models unless they are there, under way, or the user's folder is chosen.
    void ensure();
    // Whether `ensure` would fetch: a chosen model of the hub's is missing and none comes.
    bool canDownload() const { return missingRepository().has_value() && state() != State::downloading; }

    State state() const { return m_fetch.state(); }
    double fraction() const { return m_fetch.fraction(); }
    // Why the last fetch failed ("" otherwise).
    QString problem() const { return m_fetch.problem(); }
    // What Settings › Voice says of the model.
    QString statusText() const;
    // What the pill says while the model comes: "Downloading the speech model… 43 %"; "" else.
    QString progressText() const;
    // What a recogniser tells of each model it loaded or could not (any thread): a model that
    // cannot be used is said so in the status until one from that folder loads.
    std::function<void(const QString& folder, const QString& problem)> loadReporter();

Q_SIGNALS:
    void changed();
    // The chosen model is there now (after a fetch).
    void becameReady();

private:
    // The first of the chosen models not yet in the cache.
    std::optional<QString> missingRepository() const;
    void noteLoad(const QString& folder, const QString& problem);
    // Why the model of a folder could not be used, as its last load found.
    QString unusable(const std::optional<QString>& folder) const;

    ModelFetch m_fetch;
    QString m_size = defaultSize();
    QString m_folder;
    QString m_language = QStringLiteral("en");
    QHash<QString, QString> m_unusable;
};

}  // namespace qm
