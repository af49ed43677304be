#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

#include "LocalModels/Hub/ModelFetch.h"

class QNetworkAccessManager;

namespace qm {

// The Whisper model on-device recognition hears with: a folder the user chose that holds
// one, else the model of the chosen size in the hub's cache, else fetched by name into that
// cache on first use of voice, with progress. Until it is there the streaming recogniser
// alone serves. Main thread.
class SpeechModelStore final : public QObject {
    Q_OBJECT

public:
    using State = ModelFetch::State;

    using Settings = ModelFetch::Settings;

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

    State state() const { return m_fetch.state(); }
    double fraction() const { return m_fetch.fraction(); }
    // Why the last fetch failed ("" otherwise).
    QString problem() const { return m_fetch.problem(); }
    // What Settings › Voice says of the model.
    QString statusText() const;
    // What the pill says while the model comes: "Downloading the speech model… 43 %"; "" else.
    QString progressText() const;

Q_SIGNALS:
    void changed();
    // The chosen model is there now (after a fetch).
    void becameReady();

private:
    ModelFetch m_fetch;
    QString m_size = defaultSize();
    QString m_folder;
};

}  // namespace qm
