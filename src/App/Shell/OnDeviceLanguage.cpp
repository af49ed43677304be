#include "App/Shell/OnDeviceLanguage.h"

#include <QNetworkAccessManager>

#include "Cognition/OnDevice/LanguageModelStore.h"
#include "Cognition/OnDevice/LocalLanguageModel.h"
#include "Cognition/OnDevice/OnDeviceCognition.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"

namespace qm {

OnDeviceLanguage::OnDeviceLanguage(Clock& clock, AppState& state, SettingsStore& settings)
    : m_clock(clock),
      m_network(std::make_unique<QNetworkAccessManager>()),
      m_models(std::make_unique<LanguageModelStore>(
          LanguageModelStore::Settings{m_network.get(), {}, {}, LanguageModelStore::defaultRepository()})) {
    QObject::connect(m_models.get(), &LanguageModelStore::changed, m_models.get(),
                     [state = &state, models = m_models.get()] {
                         // The pill shows the download; another part's hint stands.
                         static const QString ours = QStringLiteral("Downloading the on-device");
                         const QString progress = models->progressText();
                         const QString& hint = state->activityHint();
                         if (!progress.isEmpty() && (hint.isEmpty() || hint.startsWith(ours)))
                             state->setActivityHint(progress);
                         else if (progress.isEmpty() && hint.startsWith(ours))
                             state->setActivityHint(QString());
                     });
    const auto chooseFolder = [&settings, models = m_models.get()] {
        models->chooseFolder(settings.languageModelFolder());
    };
    chooseFolder();
    QObject::connect(&settings, &SettingsStore::languageModelFolderChanged, m_models.get(), chooseFolder);
    LocalLanguageModel::Settings model;
    model.folder = [models = m_models.get()] { return models->readyFolder(); };
    model.fetch = [models = m_models.get()] {
        QMetaObject::invokeMethod(
            models, [models] { models->ensure(); }, Qt::QueuedConnection);
    };
    m_model = std::make_unique<LocalLanguageModel>(clock, std::move(model));
}

OnDeviceLanguage::~OnDeviceLanguage() = default;

CognitionService::OnDeviceResponder OnDeviceLanguage::responder() {
    return [clock = &m_clock, model = m_model.get()](QString prompt, QJsonObject schema, int maxOutputTokens,
                                                     double timeout, std::stop_token stop) {
        return OnDeviceCognition::respond(*clock, *model, prompt, schema, maxOutputTokens, timeout, stop);
    };
}

}  // namespace qm
