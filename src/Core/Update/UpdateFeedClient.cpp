#include "Core/Update/UpdateFeedClient.h"

#include <QNetworkAccessManager>

namespace qm {

UpdateFeedClient::UpdateFeedClient(Settings settings)
    : m_settings(std::move(settings)), m_network(std::make_unique<QNetworkAccessManager>()) {}

UpdateFeedClient::~UpdateFeedClient() = default;

bool UpdateFeedClient::hasAddress() const { return !m_settings.base.isEmpty(); }
QUrl UpdateFeedClient::feedURL() const { return {}; }
QUrl UpdateFeedClient::catalogURL(qint64) const { return {}; }

QCoro::Task<UpdateFeedClient::FeedResult> UpdateFeedClient::fetchFeed() {
    co_return FeedResult{FeedOutcome::unreachable, QStringLiteral("this build has no update address."), {}};
}

QCoro::Task<bool> UpdateFeedClient::durableReleaseMatches(UpdateRelease) { co_return false; }

QNetworkAccessManager& UpdateFeedClient::network() { return *m_network; }
QSslConfiguration UpdateFeedClient::sslConfiguration() const { return QSslConfiguration::defaultConfiguration(); }

}  // namespace qm
