#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

#include "Remote/Host/RemoteServerStatus.h"

namespace qm {
class RelativeDateText;
}

// What the settings' phone section says about phone remote control: its warning line,
// whether the pairing part shows, the status line and the paired phones' subtitles. Pure.
namespace qm::RemotePhoneSectionPolicy {

// The setup failure first, else the listener's last error; none when neither is there.
std::optional<QString> warning(const std::optional<QString>& setupError, const RemoteServerStatus& status);
// While switched on, and for as long as the listener still listens after switching off.
bool showsPairing(bool enabled, const RemoteServerStatus& status);
// "2 phones connected", "Ready on this network" and the like.
QString statusLine(const RemoteServerStatus& status);
// The status line reads as ready (drawn in green).
bool statusIsReady(const RemoteServerStatus& status);
// The pairing card's sentence under the code: the relay is promised only when the
// invite carries one.
QString expiryText(bool inviteHasRelay);
// A phone that is not connected now: "Paired" when never seen since pairing, else
// "Last connected 5 minutes ago" in the largest whole unit.
QString lastSeen(const std::optional<QDateTime>& lastSeenAt, const QDateTime& now, const RelativeDateText& dates);

}  // namespace qm::RemotePhoneSectionPolicy
