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

// The instruct model on-device answers come from: a folder the user chose that holds one,
// else the model in the hub's cache, else fetched by name into that cache on first use, with
// progress. Until it is there the on-device model is unavailable, as without one. Main thread.
class LanguageModelStore final : public QObject {
    Q_OBJECT

public:
    enum class State { absent, downloading, ready, failed };

    struct Settings {
        QNetworkAccessManager* network = nullptr;
        QString cacheRoot;  // HubCache::defaultRoot() unless a test chose another
        QString endpoint;   // HubCache::endpoint()
        QString repository = defaultRepository();
    };

    explicit LanguageModelStore(Settings settings, QObject* parent = nullptr);
    ~LanguageModelStore() override;

    static QString defaultRepository() { return QStringLiteral("HuggingFaceTB/SmolLM2-135M-Instruct"); }
    static const QStringList& modelFiles();
    static bool holdsModel(const QString& folder);

    // A folder of the user's ("" for none).
    void chooseFolder(const QString& folder);
    std::optional<QString> readyFolder() const;
    // Fetches the model unless it is there, under way, or the user's folder is chosen.
    void ensure();

    State state() const { return m_state; }
    // What the pill says while the model comes: "Downloading the on-device language model… 43 %"; "" else.
    QString progressText() const;

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> fetch(LanguageModelStore* store, std::uint64_t generation);
    void setState(State state);

    Settings m_settings;
    QString m_folder;
    State m_state = State::absent;
    double m_fraction = 0;
    std::uint64_t m_generation = 0;
    std::stop_source m_stop;
    const std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace qm
