#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include "Voice/Live/GeminiValidationError.h"

namespace qm {

class PermissionsManager;
class SettingsStore;

// The first-run setup as the onboarding view shows it: the step machine (welcome,
// the API key, the permissions, the finish page), the key check with its states,
// what voice needs of the permissions, and the finish page's texts. Its state is
// the view's own: `appear()` starts it afresh each time the view is shown. Main
// thread only.
class OnboardingViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(int step READ step NOTIFY stepChanged)
    Q_PROPERTY(int stepCount READ stepCount CONSTANT)
    Q_PROPERTY(QString apiKeyInput READ apiKeyInput WRITE setApiKeyInput NOTIFY keyStateChanged)
    Q_PROPERTY(bool showKey READ showKey WRITE setShowKey NOTIFY keyStateChanged)
    Q_PROPERTY(bool validating READ validating NOTIFY keyStateChanged)
    // Empty while there is no failure to show.
    Q_PROPERTY(QString keyError READ keyError NOTIFY keyStateChanged)
    // The service refused the key itself; a network or service failure says nothing of the key.
    Q_PROPERTY(bool keyRejected READ keyRejected NOTIFY keyStateChanged)
    Q_PROPERTY(bool keyValidated READ keyValidated NOTIFY keyStateChanged)
    // Google could not be reached to check the key in the field: the user may go on
    // with the voice off, the key kept for a later check.
    Q_PROPERTY(bool offersVoiceOff READ offersVoiceOff NOTIFY keyStateChanged)
    // No key is needed to reach the canvas: terminal and chat cards run without one.
    Q_PROPERTY(bool offersNoKey READ offersNoKey NOTIFY keyStateChanged)
    Q_PROPERTY(QString keyPrimaryTitle READ keyPrimaryTitle NOTIFY keyStateChanged)
    Q_PROPERTY(bool keyPrimaryEnabled READ keyPrimaryEnabled NOTIFY keyStateChanged)
    Q_PROPERTY(bool showsSavedKeyNotice READ showsSavedKeyNotice NOTIFY keyStateChanged)
    Q_PROPERTY(QString keyPlaceholder READ keyPlaceholder CONSTANT)
    Q_PROPERTY(bool typedSetup READ typedSetup NOTIFY typedSetupChanged)
    Q_PROPERTY(bool requiredPermissionsGranted READ requiredPermissionsGranted NOTIFY permissionsStateChanged)
    Q_PROPERTY(bool outputEchoFree READ outputEchoFree NOTIFY permissionsStateChanged)
    // Empty while voice has what it needs.
    Q_PROPERTY(QString permissionsNotice READ permissionsNotice NOTIFY permissionsStateChanged)
    Q_PROPERTY(QString finishTitle READ finishTitle NOTIFY typedSetupChanged)
    Q_PROPERTY(QString finishStatus READ finishStatus NOTIFY typedSetupChanged)
    Q_PROPERTY(QString shortcutRow READ shortcutRow NOTIFY settingsTextsChanged)
    Q_PROPERTY(QString voiceSentence READ voiceSentence NOTIFY settingsTextsChanged)

public:
    enum class Step { welcome = 0, apiKey = 1, permissions = 2, finish = 3 };
    Q_ENUM(Step)
    static constexpr int stepCountValue = 4;

    using KeyCheckResult = std::expected<QString, GeminiValidationError>;
    // Proves the trimmed key with a live voice exchange in `voiceName`: the Live model that answered.
    // Only a key that passes ApiKeyPolicy is ever given to it.
    using KeyCheck =
        std::function<QCoro::Task<KeyCheckResult>(QString apiKey, QString voiceName, std::stop_token stop)>;

    struct Actions {
        KeyCheck checkKey;
        // Stores the key and starts using it; false when it was not stored.
        std::function<bool(const QString& apiKey)> updateAPIKey;
        // Keeps a key Google could not be reached to check, unused until a later check
        // passes; false when it was not stored.
        std::function<bool(const QString& apiKey)> keepUncheckedKey;
        std::function<std::optional<QString>()> cachedAPIKey;
        std::function<void()> completeOnboarding;
        // Whether the default output plays to headphones.
        std::function<bool()> outputRouteIsEchoFree;
        std::function<void(const QUrl& url)> openUrl;
    };

    OnboardingViewModel(SettingsStore& settings, PermissionsManager& permissions, Actions actions, QUrl keyGuide,
                        QObject* parent = nullptr);
    ~OnboardingViewModel() override;

    int step() const { return int(m_step); }
    int stepCount() const { return stepCountValue; }
    const QString& apiKeyInput() const { return m_apiKeyInput; }
    void setApiKeyInput(const QString& text);
    bool showKey() const { return m_showKey; }
    void setShowKey(bool show);
    bool validating() const { return m_validating; }
    const QString& keyError() const { return m_keyError; }
    bool keyRejected() const { return m_keyRejected; }
    bool keyValidated() const { return m_keyValidated; }
    bool offersVoiceOff() const { return m_offlineKey.has_value(); }
    bool offersNoKey() const { return !m_validating && !m_keyValidated && !m_offlineKey; }
    QString keyPrimaryTitle() const;
    bool keyPrimaryEnabled() const;
    bool showsSavedKeyNotice() const;
    QString keyPlaceholder() const;
    bool typedSetup() const { return m_typedSetup; }
    bool requiredPermissionsGranted() const;
    bool outputEchoFree() const { return m_outputEchoFree; }
    QString permissionsNotice() const;
    QString finishTitle() const;
    QString finishStatus() const;
    QString shortcutRow() const;
    QString voiceSentence() const;

    // The view came on screen: every state starts from its first value.
    Q_INVOKABLE void appear();
    // The view left the screen: the key check is abandoned and polling stops.
    Q_INVOKABLE void disappear();
    // The only way the step changes.
    Q_INVOKABLE void advance(int step);
    Q_INVOKABLE void validateKey();
    // Keeps the key that could not be checked and enters the canvas with the voice off.
    Q_INVOKABLE void continueWithVoiceOff();
    // Enters the canvas with no key and the voice off; the welcome says where to add one.
    Q_INVOKABLE void continueWithoutKey();
    // Leaves the permissions step for the finish page, for voice or typed commands.
    Q_INVOKABLE void continueFromPermissions(bool typedCommands);
    Q_INVOKABLE void complete();
    Q_INVOKABLE void openKeyGuide();
    // The `required` value of a permission card on the permissions step.
    Q_INVOKABLE bool permissionRequired(const QString& kind) const;

    bool isCheckingKey() const { return m_validationStop.has_value(); }

Q_SIGNALS:
    void stepChanged();
    void keyStateChanged();
    void typedSetupChanged();
    void permissionsStateChanged();
    void settingsTextsChanged();

private:
    void finishKeyCheck(std::uint64_t generation, const QString& key, const KeyCheckResult& result);
    void cancelKeyCheck();
    void readOutputRoute();
    friend QCoro::Task<void> runOnboardingKeyCheck(QPointer<OnboardingViewModel> self, KeyCheck checkKey, QString key,
                                                   std::uint64_t generation, std::stop_token stop);

    SettingsStore& m_settings;
    PermissionsManager& m_permissions;
    Actions m_actions;
    QUrl m_keyGuide;

    Step m_step = Step::welcome;
    QString m_apiKeyInput;
    bool m_showKey = false;
    bool m_validating = false;
    QString m_keyError;
    bool m_keyRejected = false;
    bool m_keyValidated = false;
    // The key whose check could not reach Google, while the field still holds it.
    std::optional<QString> m_offlineKey;
    bool m_typedSetup = false;
    bool m_outputEchoFree = false;
    std::optional<std::stop_source> m_validationStop;
    std::uint64_t m_validationGeneration = 0;
};

}  // namespace qm
