#include "UI/Settings/RemotePhoneSectionPolicy.h"

#include <QLocale>

#include "Foundation/Text/RelativeDateText.h"

namespace qm::RemotePhoneSectionPolicy {

std::optional<QString> warning(const std::optional<QString>& setupError, const RemoteServerStatus& status) {
    if (setupError) return setupError;
    return status.lastError;
}

bool showsPairing(bool enabled, const RemoteServerStatus& status) { return enabled || status.isListening; }

QString statusLine(const RemoteServerStatus& status) {
    if (const qsizetype count = status.connectedDeviceIds.size(); count > 0) {
        return QString::number(count) + (count == 1 ? QStringLiteral(" phone") : QStringLiteral(" phones")) +
               QStringLiteral(" connected");
    }
    if (status.relayConnected) return QStringLiteral("Ready: your phone can connect from anywhere");
    if (!status.isListening) return QStringLiteral("Starting…");
    if (!status.relayError && status.announcementMissing)
        return QStringLiteral(
            "Ready on this network by pairing code: Avahi isn't running, so phones can't find this computer by name");
    if (!status.relayError) return QStringLiteral("Ready on this network");
    return QStringLiteral(
        "This computer can't reach the internet right now, so your phone can only connect on the same Wi-Fi");
}

bool statusIsReady(const RemoteServerStatus& status) { return status.isListening || status.relayConnected; }

QString expiryText(bool inviteHasRelay) {
    const QString expiry = QStringLiteral("The code works once and expires after 10 minutes.");
    if (!inviteHasRelay) return expiry;
    return expiry +
           QStringLiteral(
               " Your phone connects from anywhere, on Wi-Fi or cellular, through Quillmere's encrypted relay.");
}

QString lastSeen(const std::optional<QDateTime>& lastSeenAt, const QDateTime& now, const RelativeDateText& dates) {
    if (!lastSeenAt || !lastSeenAt->isValid()) return QStringLiteral("Paired");
    using Unit = RelativeDateText::Unit;
    struct Step {
        qint64 seconds;
        Unit unit;
    };
    // The largest unit that fits, counted down so the text never overstates.
    static constexpr qint64 kDay = 86400;
    static constexpr Step kSteps[] = {{365 * kDay, Unit::year}, {30 * kDay, Unit::month}, {7 * kDay, Unit::week},
                                      {kDay, Unit::day},        {3600, Unit::hour},       {60, Unit::minute}};
    const qint64 seconds = lastSeenAt->secsTo(now);
    const qint64 magnitude = seconds < 0 ? -seconds : seconds;
    double count = double(magnitude);
    Unit unit = Unit::second;
    for (const Step& step : kSteps) {
        if (magnitude >= step.seconds) {
            count = double(magnitude / step.seconds);
            unit = step.unit;
            break;
        }
    }
    // A date ahead of this computer's clock reads as ahead, not as past.
    const QString phrase = dates.ago(seconds < 0 ? -count : count, unit);
    if (phrase.isEmpty())
        return QStringLiteral("Last connected ") + QLocale().toString(*lastSeenAt, QLocale::ShortFormat);
    return QStringLiteral("Last connected ") + phrase;
}

}  // namespace qm::RemotePhoneSectionPolicy
