#pragma once

#include <QStringView>

// What in a terminal's unsent draft keeps a card from switching to its native chat.
// Pure; any thread.
namespace qm::PresentationDeferralPolicy {

// The draft holds an agent's placeholder for a paste or an image that cannot be
// carried into the chat composer: "[pasted" or "[image", any letter case, ending
// there as a word, then a "]" before the line ends. Linear in the draft's length.
bool holdsAttachmentPlaceholder(QStringView draft);

}  // namespace qm::PresentationDeferralPolicy
