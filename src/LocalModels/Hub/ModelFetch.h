#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;

namespace qm {

// One model a store serves from the hub's cache: there already, or fetched by name on first
// use, its progress in whole percents and why it failed. The store says which repository and
// files; choosing another model ends a fetch under way, whose bytes stay in the cache for
// another time. Main thread.
class ModelFetch final : public QObject {
    Q_OBJECT

public:
    enum class State { absent, downloading, ready, failed };

    struct Settings {
        QNetworkAccessManager* network = nullptr;
        QString cacheRoot;  // HubCache::defaultRoot() unless a test chose another
        QString endpoint;   // HubCache::endpoint()
    };

    explicit ModelFetch(Settings settings, QObject* parent = nullptr);
    ~ModelFetch() override;

    // The cache's snapshot holding every one of `files`, when it is whole.
    std::optional<QString> cached(const QString& repository, const QStringList& files) const;
    // Fetches the files unless they are cached or a fetch is under way.
    void ensure(const QString& repository, const QStringList& files);
    // The model to serve changed: a fetch under way ends, and the state is ready or absent.
    void restart(bool present);

    State state() const { return m_state; }
    double fraction() const { return m_fraction; }
    int percent() const;
    // Why the last fetch failed ("" otherwise).
    QString problem() const { return m_problem; }

Q_SIGNALS:
    // The state changed, or the download passed another whole percent.
    void changed();
    // A fetch brought the model.
    void fetched();

private:
    static QCoro::Task<> run(ModelFetch* self, QString repository, QStringList files, std::uint64_t generation);
    void setState(State state);

    Settings m_settings;
    State m_state = State::absent;
    double m_fraction = 0;
    QString m_problem;
    std::uint64_t m_generation = 0;
    std::stop_source m_stop;
    // The fetch may outlive this object while it waits: the token says whether it is still there.
    const std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace qm
