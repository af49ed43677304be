#include "Core/Attention/CognitionRateLimitPolicy.h"

#include <QTimeZone>

namespace qm::CognitionRateLimitPolicy {
namespace {

QTimeZone pacificZone() {
    static const QTimeZone zone = [] {
        QTimeZone named(QByteArrayLiteral("America/Los_Angeles"));
        // Without tzdata, standard time is the closer guess than UTC.
        return named.isValid() ? named : QTimeZone(-8 * 3600);
    }();
    return zone;
}

}  // namespace

QDateTime nextPacificMidnight(const QDateTime& moment) {
    const QTimeZone zone = pacificZone();
    const QDate day = moment.toTimeZone(zone).date();
    return day.addDays(1).startOfDay(zone).toUTC();
}

}  // namespace qm::CognitionRateLimitPolicy
