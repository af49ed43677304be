#pragma once

#include <functional>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

namespace qm {

class ErrorCenter;
class LanguageModelStore;
class SettingsStore;
class SpeechModelStore;
class VoiceSession;

// The voice section of the settings sheet: the one voice the assistant speaks with,
// live captions, the language of on-device recognition, its speech model, the on-device
// language model and wake-phrase listening.
// Writes only settings; the store's own hooks carry the effects. Main thread only.
class VoiceSectionModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QStringList voices READ voices CONSTANT)
    Q_PROPERTY(QString voiceName READ voiceName NOTIFY settingsChanged)
    Q_PROPERTY(bool showCaptions READ showCaptions WRITE setShowCaptions NOTIFY settingsChanged)
    // Each entry: "value" (a locale identifier, "" for the system language) and "text".
    Q_PROPERTY(QVariantList localeEntries READ localeEntries CONSTANT)
    // The entry of the stored identifier; -1 when it is not listed.
    Q_PROPERTY(int localeIndex READ localeIndex NOTIFY settingsChanged)
    Q_PROPERTY(
        bool wakeActivationEnabled READ wakeActivationEnabled WRITE setWakeActivationEnabled NOTIFY settingsChanged)
    // Each entry: "value" ("tiny", "base", "small") and "text" (with what it downloads).
    Q_PROPERTY(QVariantList speechModelEntries READ speechModelEntries CONSTANT)
    Q_PROPERTY(int speechModelIndex READ speechModelIndex NOTIFY settingsChanged)
    // A folder of the user's that holds a model; "" for the one fetched from the hub.
    Q_PROPERTY(QString speechModelFolder READ speechModelFolder NOTIFY settingsChanged)
    Q_PROPERTY(QString speechModelStatus READ speechModelStatus NOTIFY speechModelChanged)
    // 0 to 1 while the model downloads; -1 otherwise.
    Q_PROPERTY(double speechModelProgress READ speechModelProgress NOTIFY speechModelChanged)
    // Whether "Download" is offered: the hub's model is chosen, not here, and not coming.
    Q_PROPERTY(bool speechModelDownloadable READ speechModelDownloadable NOTIFY speechModelChanged)
    // The button's text, with what the chosen size downloads: "Download (295 MB)".
    Q_PROPERTY(QString speechModelDownloadText READ speechModelDownloadText NOTIFY settingsChanged)
    // The same of the on-device language model.
    Q_PROPERTY(QString languageModelFolder READ languageModelFolder NOTIFY settingsChanged)
    Q_PROPERTY(QString languageModelStatus READ languageModelStatus NOTIFY languageModelChanged)
    Q_PROPERTY(double languageModelProgress READ languageModelProgress NOTIFY languageModelChanged)
    Q_PROPERTY(bool languageModelDownloadable READ languageModelDownloadable NOTIFY languageModelChanged)
    Q_PROPERTY(QString languageModelDownloadText READ languageModelDownloadText CONSTANT)
    Q_PROPERTY(bool voiceActive READ voiceActive NOTIFY voiceChanged)
    Q_PROPERTY(QString wakeActivationStatus READ wakeActivationStatus NOTIFY voiceChanged)

public:
    static const QStringList voiceNames;

    // What the section reads of and asks of the voice session; `observe` fills it.
    struct Voice {
        std::function<bool()> isActive;
        std::function<QString()> wakeActivationStatus;
        // Restarts wake listening.
        std::function<void()> retryWake;
    };

    // `supportedLocales`: the identifiers on-device recognition supports.
    VoiceSectionModel(SettingsStore& settings, ErrorCenter& errors, QStringList supportedLocales, Voice voice = {},
                      QObject* parent = nullptr);
    ~VoiceSectionModel() override;

    // Reads and drives `session`, and redraws on its changes.
    void observe(VoiceSession& session);
    // Shows the speech model's state, and redraws on its changes.
    void observe(SpeechModelStore& models);
    void observe(LanguageModelStore& models);
    // The session's observed values changed (for a `Voice` filled by hand).
    void noteVoiceChanged() { Q_EMIT voiceChanged(); }

    QStringList voices() const { return voiceNames; }
    QString voiceName() const;
    bool showCaptions() const;
    void setShowCaptions(bool show);
    QVariantList localeEntries() const { return m_localeEntries; }
    int localeIndex() const;
    bool wakeActivationEnabled() const;
    void setWakeActivationEnabled(bool enabled);
    bool voiceActive() const;
    QString wakeActivationStatus() const;
    static QVariantList speechModelEntries();
    int speechModelIndex() const;
    QString speechModelFolder() const;
    QString speechModelStatus() const;
    double speechModelProgress() const;
    QString languageModelFolder() const;
    QString languageModelStatus() const;
    double languageModelProgress() const;
    bool speechModelDownloadable() const;
    QString speechModelDownloadText() const;
    bool languageModelDownloadable() const;
    static QString languageModelDownloadText();

    // "System language" first, then the identifiers in plain character order, each
    // named in the user's language (the identifier itself without a name).
    static QVariantList localeEntriesFor(QStringList identifiers);

    Q_INVOKABLE void chooseVoice(const QString& name);
    Q_INVOKABLE void chooseLocale(int index);
    Q_INVOKABLE void retryWakeListening();
    Q_INVOKABLE void chooseSpeechModel(int index);
    // A folder URL from the folder dialog, or a path; "" goes back to the hub's model.
    Q_INVOKABLE void chooseSpeechModelFolder(const QUrl& folder);
    Q_INVOKABLE void chooseLanguageModelFolder(const QUrl& folder);
    // Fetch the model now, with progress, rather than on its first use; no key is needed.
    Q_INVOKABLE void downloadSpeechModel();
    Q_INVOKABLE void downloadLanguageModel();

Q_SIGNALS:
    void settingsChanged();
    void voiceChanged();
    void speechModelChanged();
    void languageModelChanged();

private:
    SettingsStore& m_settings;
    ErrorCenter& m_errors;
    QVariantList m_localeEntries;
    Voice m_voice;
    QPointer<SpeechModelStore> m_models;
    QPointer<LanguageModelStore> m_languageModels;
};

}  // namespace qm
