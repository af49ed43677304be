#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

#include "LocalModels/Hub/ModelFetch.h"

class QNetworkAccessManager;

namespace qm {

// The instruct model on-device answers come from: a folder the user chose that holds one,
// else the model in the hub's cache, else fetched by name into that cache on first use, with
// progress. Until it is there the on-device model is unavailable, as without one. Main thread.
class LanguageModelStore final : public QObject {
    Q_OBJECT

public:
    using State = ModelFetch::State;

    struct Settings {
        QNetworkAccessManager* network = nullptr;
        QString cacheRoot;  // HubCache::defaultRoot() unless a test chose another
        QString endpoint;   // HubCache::endpoint()
        QString repository = defaultRepository();
    };

    explicit LanguageModelStore(Settings settings, QObject* parent = nullptr);
    ~LanguageModelStore() override;

    static QString defaultRepository() { return QStringLiteral("google/flan-t5-base"); }
    static const QStringList& modelFiles();
    // Whether `folder` holds the model files and a network of the kind the runtime reads.
    static bool holdsModel(const QString& folder);

    // The model's name as the user reads it: "flan-t5-base".
    QString modelName() const;
    // A folder of the user's ("" for none).
    void chooseFolder(const QString& folder);
    std::optional<QString> readyFolder() const;
    // Fetches the model unless it is there, under way, or the user's folder is chosen.
    void ensure();
    // The model in `folder` could not be loaded (`problem` says why): it serves no more until
    // another folder is chosen or the model is fetched again.
    void markUnusable(const QString& folder, const QString& problem);
    // Whether `ensure` would fetch: the hub's model is chosen, missing, and none comes.
    bool canDownload() const;

    State state() const { return m_fetch.state(); }
    double fraction() const { return m_fetch.fraction(); }
    // Why the last fetch failed ("" otherwise).
    QString problem() const { return m_fetch.problem(); }
    // What Settings › Voice says of the model.
    QString statusText() const;
    // What the pill says while the model comes: "Downloading the on-device language model… 43 %"; "" else.
    QString progressText() const;

Q_SIGNALS:
    void changed();
    // The model is there now (after a fetch).
    void becameReady();

private:
    ModelFetch m_fetch;
    QString m_repository;
    QString m_folder;
    QString m_unusableFolder;
    QString m_unusableProblem;
};

}  // namespace qm
