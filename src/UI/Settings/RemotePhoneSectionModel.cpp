#include "UI/Settings/RemotePhoneSectionModel.h"

#include <QLocale>

#include "Platform/Clipboard.h"
#include "Remote/Service/RemoteControlService.h"
#include "UI/Settings/RemotePairingCodeProvider.h"
#include "UI/Settings/RemotePhoneDeviceListModel.h"
#include "UI/Settings/RemotePhoneSectionPolicy.h"

namespace qm {

RemotePhoneSectionModel::RemotePhoneSectionModel(std::function<RemoteControlService&()> service, Clipboard& clipboard,
                                                 Clock& clock, QObject* parent)
    : QObject(parent),
      m_resolveService(std::move(service)),
      m_clipboard(clipboard),
      m_clock(clock),
      m_dates(QLocale(), RelativeDateText::Style::full),
      m_devices(new RemotePhoneDeviceListModel(this)),
      m_copiedTimer(clock) {}

RemotePhoneSectionModel::~RemotePhoneSectionModel() = default;

bool RemotePhoneSectionModel::enabled() const { return m_service && m_service->isEnabled(); }

void RemotePhoneSectionModel::setEnabled(bool enabled) {
    if (m_service) m_service->setEnabled(enabled);
}

bool RemotePhoneSectionModel::keepAwake() const { return m_service && m_service->keepAwake(); }

void RemotePhoneSectionModel::setKeepAwake(bool keepAwake) {
    if (m_service) m_service->setKeepAwake(keepAwake);
}

QString RemotePhoneSectionModel::warning() const {
    if (!m_service) return {};
    return RemotePhoneSectionPolicy::warning(m_service->setupError(), m_service->status()).value_or(QString());
}

bool RemotePhoneSectionModel::showsPairing() const {
    return m_service && RemotePhoneSectionPolicy::showsPairing(m_service->isEnabled(), m_service->status());
}

QString RemotePhoneSectionModel::codeSource() const {
    if (!m_service || !m_service->invite()) return {};
    return QStringLiteral("image://%1/%2")
        .arg(QLatin1String(RemotePairingCodeProvider::providerId))
        .arg(m_service->inviteGeneration());
}

QString RemotePhoneSectionModel::expiryText() const {
    const bool hasRelay = m_service && m_service->invite() && m_service->invite()->relay.has_value();
    return RemotePhoneSectionPolicy::expiryText(hasRelay);
}

QString RemotePhoneSectionModel::statusLine() const {
    return RemotePhoneSectionPolicy::statusLine(m_service ? m_service->status() : RemoteServerStatus{});
}

bool RemotePhoneSectionModel::statusIsReady() const {
    return m_service && RemotePhoneSectionPolicy::statusIsReady(m_service->status());
}

std::optional<QString> RemotePhoneSectionModel::linkFor(quint64 generation) const {
    if (!m_service || !m_service->invite() || m_service->inviteGeneration() != generation) return std::nullopt;
    return m_service->invite()->linkText();
}

void RemotePhoneSectionModel::appear() {
    if (!m_service && m_resolveService) {
        m_service = &m_resolveService();
        m_resolveService = nullptr;
        connect(m_service.data(), &RemoteControlService::changed, this, [this] {
            refreshDevices();
            Q_EMIT changed();
        });
    }
    m_copiedTimer.cancel();
    setCopied(false);
    refreshDevices();
    Q_EMIT changed();
}

void RemotePhoneSectionModel::newCode() {
    if (m_service) m_service->refreshInvite();
}

void RemotePhoneSectionModel::copyLink() {
    if (!m_service || !m_service->invite()) return;
    if (!m_clipboard.setText(m_service->invite()->linkText())) return;
    setCopied(true);
    // A second copy within the two seconds keeps the first one's end.
    if (!m_copiedTimer.isActive()) m_copiedTimer.start(copiedDuration, [this] { setCopied(false); });
}

void RemotePhoneSectionModel::remove(const QString& deviceId) {
    if (m_service) m_service->remove(deviceId);
}

void RemotePhoneSectionModel::refreshDevices() {
    QList<RemotePhoneDeviceListModel::Row> rows;
    if (m_service) {
        const QDateTime now = m_clock.now();
        const QStringList& connected = m_service->status().connectedDeviceIds;
        for (const RemoteDeviceStore::Device& device : m_service->devices()) {
            const bool isConnected = connected.contains(device.id);
            rows.append({.deviceId = device.id,
                         .name = device.name,
                         .subtitle = isConnected ? QStringLiteral("Connected now")
                                                 : RemotePhoneSectionPolicy::lastSeen(device.lastSeenAt, now, m_dates),
                         .connected = isConnected});
        }
    }
    m_devices->setRows(std::move(rows));
}

void RemotePhoneSectionModel::setCopied(bool copied) {
    if (m_copied == copied) return;
    m_copied = copied;
    Q_EMIT copiedChanged();
}

}  // namespace qm
