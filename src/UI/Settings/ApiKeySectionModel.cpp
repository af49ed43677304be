#include "UI/Settings/ApiKeySectionModel.h"

#include <QLocale>
#include <QTimeZone>

#include "Core/AppShell/APIKeyPersistenceError.h"
#include "Core/AppShell/ApiKeyFormatError.h"
#include "Core/AppShell/ApiKeyPolicy.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Attention/Toast.h"

namespace qm {

namespace {

// The voice of the key check, whatever voice the user chose.
constexpr char kSectionProbeVoice[] = "Charon";
constexpr std::chrono::seconds kModelUpdatedToastSeconds{6};

// Spaces and tabs only: a field holding just a line break still enables "Update",
// which then finds nothing to check.
QString withoutSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

bool isCancellation(const GeminiValidationError& error) { return error.kind == GeminiValidationError::Kind::cancelled; }

}  // namespace

ApiKeySectionModel::ApiKeySectionModel(SettingsStore& settings, ErrorCenter& errors,
                                       ProviderLimitCenter* providerLimits, Clock& clock, Actions actions,
                                       const AppState* state, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_errors(errors),
      m_providerLimits(providerLimits),
      m_state(state),
      m_clock(clock),
      m_actions(std::move(actions)),
      m_noticeTimer(clock) {
    connect(&m_settings, &SettingsStore::liveModelChanged, this, &ApiKeySectionModel::stateChanged);
    if (m_state) connect(m_state.data(), &AppState::voiceKeyStatusChanged, this, &ApiKeySectionModel::stateChanged);
    if (m_providerLimits) {
        connect(m_providerLimits.data(), &ProviderLimitCenter::noticesChanged, this, [this] {
            m_noticeTime = m_clock.now();
            Q_EMIT limitNoticeChanged();
        });
    }
}

ApiKeySectionModel::~ApiKeySectionModel() { cancelOperation(); }

void ApiKeySectionModel::setNewAPIKey(const QString& text) {
    if (m_newAPIKey == text) return;
    m_newAPIKey = text;
    Q_EMIT stateChanged();
}

bool ApiKeySectionModel::hasKey() const {
    const std::optional<QString> cached = m_actions.cachedAPIKey ? m_actions.cachedAPIKey() : std::nullopt;
    return cached && !cached->isEmpty();
}

bool ApiKeySectionModel::keyKept() const {
    return !hasKey() && m_state && m_state->voiceKeyStatus() == VoiceKeyStatus::unchecked;
}

QString ApiKeySectionModel::statusText() const {
    if (hasKey()) return describe(VoiceKeyStatus::checked);
    return describe(keyKept() ? VoiceKeyStatus::unchecked : VoiceKeyStatus::missing);
}

bool ApiKeySectionModel::updateEnabled() const { return !m_validating && !withoutSpacesAndTabs(m_newAPIKey).isEmpty(); }

QString ApiKeySectionModel::liveModelText() const {
    const QString model = m_settings.liveModel();
    return model.isEmpty() ? QStringLiteral("auto") : model;
}

QVariantMap ApiKeySectionModel::limitNotice() const {
    if (!m_providerLimits) return {};
    const std::optional<ProviderLimitNotice> notice = m_providerLimits->current();
    if (!notice) return {};
    const QDateTime now = m_noticeTime.isValid() ? m_noticeTime : m_clock.now();
    return {{QStringLiteral("scope"), rawValue(notice->scope)},
            {QStringLiteral("headline"), notice->headline()},
            {QStringLiteral("detail"), notice->detail(now, QTimeZone::systemTimeZone(), QLocale())}};
}

void ApiKeySectionModel::appear() {
    cancelOperation();
    m_newAPIKey.clear();
    m_validating = false;
    m_keyMessage.clear();
    m_keyMessageIsError = false;
    refreshNotice();
    Q_EMIT stateChanged();
}

void ApiKeySectionModel::disappear() {
    cancelOperation();
    m_noticeTimer.cancel();
    m_newAPIKey.clear();
    m_validating = false;
    m_keyMessage.clear();
    m_keyMessageIsError = false;
    Q_EMIT stateChanged();
}

void ApiKeySectionModel::refreshNotice() {
    m_noticeTime = m_clock.now();
    Q_EMIT limitNoticeChanged();
    m_noticeTimer.start(noticeRefresh, [this] { refreshNotice(); });
}

ApiKeySectionModel::Operation ApiKeySectionModel::beginOperation() {
    cancelOperation();
    m_task.emplace();
    m_validating = true;
    return Operation{.generation = ++m_generation, .stop = m_task->get_token()};
}

bool ApiKeySectionModel::owns(const Operation& operation) const {
    return !operation.stop.stop_requested() && operation.generation == m_generation;
}

void ApiKeySectionModel::cancelOperation() {
    // A late answer finds its generation gone and changes nothing.
    ++m_generation;
    if (!m_task) return;
    m_task->request_stop();
    m_task.reset();
}

void ApiKeySectionModel::finishOperation() {
    m_task.reset();
    m_validating = false;
}

void ApiKeySectionModel::showMessage(const QString& message, bool isError) {
    m_keyMessage = message;
    m_keyMessageIsError = isError;
}

void ApiKeySectionModel::updateKey() {
    if (m_validating || !m_actions.checkKey) return;
    if (m_newAPIKey.trimmed().isEmpty()) return;
    // A key that could add a header of its own to the check's request is never sent.
    const std::expected<QString, ApiKeyFormatError> accepted = ApiKeyPolicy::accepted(m_newAPIKey);
    if (!accepted) {
        showMessage(describe(accepted.error()), true);
        Q_EMIT stateChanged();
        return;
    }
    const Operation operation = beginOperation();
    m_keyMessage.clear();
    m_keyMessageIsError = false;
    Q_EMIT stateChanged();
    runUpdate(QPointer<ApiKeySectionModel>(this), m_actions.checkKey, *accepted, operation);
}

QCoro::Task<void> ApiKeySectionModel::runUpdate(QPointer<ApiKeySectionModel> self, KeyCheck checkKey, QString key,
                                                Operation operation) {
    auto checking = checkKey(key, QString::fromLatin1(kSectionProbeVoice), operation.stop);
    const KeyCheckResult result = co_await checking;
    // A check the sheet closed on stores nothing, whatever it found.
    if (!self || !self->owns(operation)) co_return;
    self->finishUpdate(key, result);
}

void ApiKeySectionModel::finishUpdate(const QString& key, const KeyCheckResult& result) {
    if (!result && isCancellation(result.error())) {
        finishOperation();
        Q_EMIT stateChanged();
        return;
    }
    if (!result) {
        showMessage(describe(result.error()), true);
    } else if (m_actions.updateAPIKey && m_actions.updateAPIKey(key)) {
        m_settings.setLiveModel(*result);
        showMessage(QStringLiteral("Key verified and saved. The previous assistant session stopped; your next request "
                                   "uses this key."),
                    false);
        m_newAPIKey.clear();
    } else {
        showMessage(describe(APIKeyPersistenceError::writeFailed), true);
    }
    finishOperation();
    Q_EMIT stateChanged();
}

void ApiKeySectionModel::retryAfterBillingUpdate() {
    if (m_validating || !m_actions.retryAfterBillingUpdate) return;
    const Operation operation = beginOperation();
    m_keyMessage.clear();
    m_keyMessageIsError = false;
    Q_EMIT stateChanged();
    runRetry(QPointer<ApiKeySectionModel>(this), m_actions.retryAfterBillingUpdate, operation);
}

QCoro::Task<void> ApiKeySectionModel::runRetry(QPointer<ApiKeySectionModel> self,
                                               std::function<QCoro::Task<bool>()> retryAfterBillingUpdate,
                                               Operation operation) {
    auto retrying = retryAfterBillingUpdate();
    const bool cleared = co_await retrying;
    if (!self || !self->owns(operation)) co_return;
    if (cleared) {
        self->showMessage(QStringLiteral("Quota pause cleared. Send your request again to check provider access. "
                                         "Billing availability has not yet been verified."),
                          false);
    } else {
        self->showMessage(QStringLiteral("The configured key changed. Try again with the current key."), true);
    }
    self->finishOperation();
    Q_EMIT self->stateChanged();
}

void ApiKeySectionModel::redetectModel() {
    if (m_validating || !m_actions.checkKey || !hasKey()) return;
    // The stored key as it is: it was trimmed when it was stored.
    const QString key = *m_actions.cachedAPIKey();
    const Operation operation = beginOperation();
    Q_EMIT stateChanged();
    runRedetect(QPointer<ApiKeySectionModel>(this), m_actions.checkKey, key, operation);
}

QCoro::Task<void> ApiKeySectionModel::runRedetect(QPointer<ApiKeySectionModel> self, KeyCheck checkKey, QString key,
                                                  Operation operation) {
    auto checking = checkKey(key, QString::fromLatin1(kSectionProbeVoice), operation.stop);
    const KeyCheckResult result = co_await checking;
    if (!self || !self->owns(operation)) co_return;
    self->finishRedetect(key, result);
}

void ApiKeySectionModel::finishRedetect(const QString& key, const KeyCheckResult& result) {
    if (result) {
        // A model proved for a key that is no longer stored says nothing of the stored one.
        if (m_actions.cachedAPIKey() == key) {
            m_settings.setLiveModel(*result);
            m_errors.post(Toast::make(ToastStyle::success, QStringLiteral("Model updated"), *result),
                          kModelUpdatedToastSeconds);
        }
    } else if (!isCancellation(result.error())) {
        showMessage(describe(result.error()), true);
    }
    finishOperation();
    Q_EMIT stateChanged();
}

}  // namespace qm
