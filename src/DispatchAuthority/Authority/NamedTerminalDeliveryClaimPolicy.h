#pragma once

class QString;

// Whether the user's words strongly indicate a delivery to a terminal.
namespace qm::NamedTerminalDeliveryClaimPolicy {

bool stronglyIndicatesDelivery(const QString& utterance);

}  // namespace qm::NamedTerminalDeliveryClaimPolicy
