#pragma once

#include <functional>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace qm {

class ErrorCenter;
class SettingsStore;
class VoiceSession;

// The voice section of the settings sheet: the one voice the assistant speaks with,
// live captions, the language of on-device recognition and wake-phrase listening.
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

    // "System language" first, then the identifiers in plain character order, each
    // named in the user's language (the identifier itself without a name).
    static QVariantList localeEntriesFor(QStringList identifiers);

    Q_INVOKABLE void chooseVoice(const QString& name);
    Q_INVOKABLE void chooseLocale(int index);
    Q_INVOKABLE void retryWakeListening();

Q_SIGNALS:
    void settingsChanged();
    void voiceChanged();

private:
    SettingsStore& m_settings;
    ErrorCenter& m_errors;
    QVariantList m_localeEntries;
    Voice m_voice;
};

}  // namespace qm
