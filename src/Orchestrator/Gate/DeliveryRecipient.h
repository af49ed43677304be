#pragma once

#include <functional>
#include <optional>

#include <QUuid>

namespace qm {

// The terminal card a prompt was written to and the launch of the child that took it
// (`TerminalSession::childLaunchID`). Kept with the delivery's receipt: once that card
// runs another child, the one that read the prompt is gone with whatever it had not
// done yet.
struct DeliveryRecipient {
    QUuid terminalID;
    QUuid launchID;

    bool operator==(const DeliveryRecipient&) const = default;
};

// The launch of the child running on the card now; none when the card is gone or
// runs nothing.
using RunningChildLaunch = std::function<std::optional<QUuid>(const QUuid& terminalID)>;

}  // namespace qm
