#include "UI/Settings/ApiKeySectionModel.h"

#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"

namespace qm {

ApiKeySectionModel::ApiKeySectionModel(SettingsStore& settings, ErrorCenter& errors,
                                       ProviderLimitCenter* providerLimits, Clock& clock, Actions actions,
                                       QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_errors(errors),
      m_providerLimits(providerLimits),
      m_clock(clock),
      m_actions(std::move(actions)) {}

ApiKeySectionModel::~ApiKeySectionModel() = default;

void ApiKeySectionModel::setNewAPIKey(const QString& text) {
    if (m_newAPIKey == text) return;
    m_newAPIKey = text;
    Q_EMIT stateChanged();
}

bool ApiKeySectionModel::hasKey() const { return false; }
bool ApiKeySectionModel::updateEnabled() const { return false; }
QString ApiKeySectionModel::liveModelText() const { return m_settings.liveModel(); }
QVariantMap ApiKeySectionModel::limitNotice() const { return {}; }

void ApiKeySectionModel::appear() {}
void ApiKeySectionModel::disappear() {}
void ApiKeySectionModel::updateKey() {}
void ApiKeySectionModel::retryAfterBillingUpdate() {}
void ApiKeySectionModel::redetectModel() {}

}  // namespace qm
