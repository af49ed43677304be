#include "Core/Attention/ProviderLimitNotification.h"

namespace qm::ProviderLimitNotification {

std::optional<Content> content(const ProviderLimitNotice& notice, const QDateTime& now, const QTimeZone& zone,
                               const QLocale& locale) {
    if (notice.scope != ProviderLimitNotice::Scope::total) return std::nullopt;
    Content result;
    result.identifier = QLatin1String(kRequestIdentifier);
    result.title = notice.headline();
    result.body = notice.detail(now, zone, locale);
    result.userInfo.insert(QLatin1String(kKindKey), QLatin1String(kKindValue));
    return result;
}

}  // namespace qm::ProviderLimitNotification
