#include "App/Shell/OnDeviceSpeech.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QPointer>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"
#include "Voice/Speech/SpeechModelStore.h"
#include "Voice/Speech/WhisperSpeechRecognizer.h"

namespace qm {

namespace {

// The language a multilingual model is told: the recognition locale's ("en" of "en-US"),
// the system's when the setting follows it.
QString languageOf(const QString& localeIdentifier) {
    const QLocale locale = localeIdentifier.trimmed().isEmpty() ? QLocale::system() : QLocale(localeIdentifier);
    const QString language = locale.name().section(QLatin1Char('_'), 0, 0);
    return language.isEmpty() || language == QLatin1String("C") ? QStringLiteral("en") : language;
}

}  // namespace

OnDeviceSpeech::OnDeviceSpeech(SettingsStore& settings, AppState& state, std::function<void()> restartRecognition,
                               QObject* parent)
    : QObject(parent),
      m_state(state),
      m_network(std::make_unique<QNetworkAccessManager>()),
      m_models(std::make_unique<SpeechModelStore>(SpeechModelStore::Settings{m_network.get(), {}, {}})) {
    const auto choose = [&settings, models = m_models.get()] {
        models->choose(settings.speechModel(), settings.speechModelFolder(),
                       languageOf(settings.preferredRecognitionLocaleIdentifier()));
    };
    choose();
    // Another model takes effect as voice next starts its recogniser: at once, when voice is on.
    const auto chooseAndRestart = [choose, restartRecognition] {
        choose();
        restartRecognition();
    };
    connect(&settings, &SettingsStore::speechModelChanged, this, chooseAndRestart);
    connect(&settings, &SettingsStore::speechModelFolderChanged, this, chooseAndRestart);
    // English is heard by an English-only model, another language by a multilingual one.
    connect(&settings, &SettingsStore::preferredRecognitionLocaleIdentifierChanged, this, chooseAndRestart);
    connect(m_models.get(), &SpeechModelStore::becameReady, this, restartRecognition);
    connect(m_models.get(), &SpeechModelStore::changed, this, &OnDeviceSpeech::showProgress);
}

OnDeviceSpeech::~OnDeviceSpeech() = default;

void OnDeviceSpeech::showProgress() { m_state.setModelDownloadHint(m_models->progressText()); }

SpeechRecognizerFactory OnDeviceSpeech::recognizers() {
    QPointer<SpeechModelStore> models = m_models.get();
    return [streaming = PocketsphinxSpeechRecognizer::factory({}),
            models](const QString& localeIdentifier) -> std::unique_ptr<SpeechRecognizer> {
        std::unique_ptr<SpeechRecognizer> recognizer = streaming(localeIdentifier);
        if (!recognizer || !models) return recognizer;
        const std::optional<QString> folder = models->readyFolder();
        if (!folder) {
            // First use of voice without the model: it comes while pocketsphinx serves.
            QMetaObject::invokeMethod(models.data(), [models] {
                if (models) models->ensure();
            });
            return recognizer;
        }
        WhisperSpeechRecognizer::Configuration configuration;
        configuration.modelFolder = *folder;
        const std::optional<QString> doubtFolder = models->doubtFolder();
        if (doubtFolder) {
            configuration.doubtModelFolder = *doubtFolder;
        } else {
            // The second of two models comes while the first hears alone (a no-op for one).
            QMetaObject::invokeMethod(models.data(), [models] {
                if (models) models->ensure();
            });
        }
        configuration.language = languageOf(localeIdentifier);
        // A model that cannot be loaded is said so in Settings › Voice.
        configuration.loadEnded = models->loadReporter();
        return std::make_unique<WhisperSpeechRecognizer>(std::move(recognizer), std::move(configuration));
    };
}

}  // namespace qm
