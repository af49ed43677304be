#include "App/Shell/OnDeviceLanguage.h"

#include <QNetworkAccessManager>

#include "Cognition/OnDevice/LanguageModelStore.h"
#include "Cognition/OnDevice/LocalLanguageModel.h"
#include "Cognition/OnDevice/OnDeviceCognition.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/Toast.h"

namespace qm {

OnDeviceLanguage::OnDeviceLanguage(Clock& clock, AppState& state, SettingsStore& settings, ErrorCenter& errors)
    : m_clock(clock),
      m_network(std::make_unique<QNetworkAccessManager>()),
      m_models(std::make_unique<LanguageModelStore>(
          LanguageModelStore::Settings{m_network.get(), {}, {}, LanguageModelStore::defaultRepository()})) {
    QObject::connect(m_models.get(), &LanguageModelStore::changed, m_models.get(), [this, &state, &errors] {
        showProgress(state);
        tellOutcome(errors);
    });
    QObject::connect(m_models.get(), &LanguageModelStore::becameReady, m_models.get(),
                     [this, &errors] { tellReady(errors); });
    m_shownState = m_models->state();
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
    model.unusable = [models = m_models.get()](const QString& folder, const QString& problem) {
        models->markUnusable(folder, problem);
    };
    // Read after the question that loads the network, so that the first of such a kind is answered in time.
    model.beginnings = LocalLanguageModel::longBeginnings();
    m_model = std::make_unique<LocalLanguageModel>(clock, std::move(model));
}

OnDeviceLanguage::~OnDeviceLanguage() = default;

void OnDeviceLanguage::showProgress(AppState& state) {
    // The pill shows the download; another part's hint stands.
    static const QString ours = QStringLiteral("Downloading the on-device");
    const QString progress = m_models->progressText();
    const QString& hint = state.activityHint();
    if (!progress.isEmpty() && (hint.isEmpty() || hint.startsWith(ours)))
        state.setActivityHint(progress);
    else if (progress.isEmpty() && hint.startsWith(ours))
        state.setActivityHint(QString());
}

void OnDeviceLanguage::tellOutcome(ErrorCenter& errors) {
    using State = LanguageModelStore::State;
    const State state = m_models->state();
    if (state == m_shownState) return;
    m_shownState = state;
    if (state == State::downloading)
        errors.post(Toast::make(ToastStyle::info, QStringLiteral("Downloading the on-device language model"),
                                QStringLiteral("%1 comes from the Hugging Face model hub to answer on this "
                                               "computer; Settings \u203a Voice shows its progress.")
                                    .arg(m_models->modelName())),
                    std::chrono::seconds(6));
    else if (state == State::failed)
        errors.post(
            Toast::make(ToastStyle::warning, QStringLiteral("On-device language model not downloaded"),
                        QStringLiteral("%1, so only the remote model answers until it can.").arg(m_models->problem())),
            std::chrono::seconds(9));
}

void OnDeviceLanguage::tellReady(ErrorCenter& errors) {
    errors.post(
        Toast::make(
            ToastStyle::success, QStringLiteral("On-device language model ready"),
            QStringLiteral("%1 now answers on this computer when the remote model can't.").arg(m_models->modelName())),
        std::chrono::seconds(6));
}

CognitionService::OnDeviceResponder OnDeviceLanguage::responder() {
    return [clock = &m_clock, model = m_model.get()](QString prompt, QJsonObject schema, int maxOutputTokens,
                                                     double timeout, std::stop_token stop) {
        return OnDeviceCognition::respond(*clock, *model, prompt, schema, maxOutputTokens, timeout, stop);
    };
}

}  // namespace qm
