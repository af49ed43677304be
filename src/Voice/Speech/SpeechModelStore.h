#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;

namespace qm {

// The Whisper model on-device recognition hears with: a folder the user chose that holds
// one, else the model of the chosen size in the hub's cache, else fetched by name into that
// cache on first use of voice, with progress. Until it is there the streaming recogniser
// alone serves. Main thread.
class SpeechModelStore final : public QObject {
    Q_OBJECT

public:
    enum class State { absent, downloading, ready, failed };

    struct Settings {
        QNetworkAccessManager* network = nullptr;
        QString cacheRoot;  // HubCache::defaultRoot() unless a test chose another
        QString endpoint;   // HubCache::endpoint()
    };

    explicit SpeechModelStore(Settings settings, QObject* parent = nullptr);
    ~SpeechModelStore() override;

    // "tiny", "base" or "small" (another reads as the default) and a folder of the user's
    // ("" for none). A fetch under way for another model stops.
    void choose(const QString& size, const QString& folder);
    static QString defaultSize() { return QStringLiteral("base"); }
    static QStringList sizes() { return {QStringLiteral("tiny"), QStringLiteral("base"), QStringLiteral("small")}; }
    // The hub repository of a size: "openai/whisper-base".
    static QString repositoryFor(const QString& size);
    // The files a Whisper model needs from its repository.
    static const QStringList& modelFiles();
    // Whether `folder` holds a Whisper model's files.
    static bool holdsModel(const QString& folder);

    // The folder to load the model from, when it is there.
    std::optional<QString> readyFolder() const;
    // Fetches the chosen model unless it is there, under way, or the user's folder is chosen.
    void ensure();

    State state() const { return m_state; }
    double fraction() const { return m_fraction; }
    // Why the last fetch failed ("" otherwise).
    QString problem() const { return m_problem; }
    // What Settings › Voice says of the model.
    QString statusText() const;
    // What the pill says while the model comes: "Downloading the speech model… 43 %"; "" else.
    QString progressText() const;

Q_SIGNALS:
    void changed();
    // The chosen model is there now (after a fetch).
    void becameReady();

private:
    static QCoro::Task<> fetch(SpeechModelStore* store, std::uint64_t generation);
    void setState(State state);

    Settings m_settings;
    QString m_size = defaultSize();
    QString m_folder;
    State m_state = State::absent;
    double m_fraction = 0;
    QString m_problem;
    std::uint64_t m_generation = 0;
    std::stop_source m_stop;
    const std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace qm
