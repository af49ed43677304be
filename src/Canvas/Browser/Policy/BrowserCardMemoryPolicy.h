#pragma once

#include <optional>

#include <QString>
#include <QtGlobal>

// Whether the process's address space has room for one more browser card. The browser
// engine ends the whole process when it cannot map what a page needs, so a card past what
// the ceiling on address space (ulimit -v) allows is refused instead of opened. Pure but
// for `current`; any thread.
namespace qm::BrowserCardMemoryPolicy {

// What a card costs the engine: under a ceiling of 8 GB ninety cards opened and 125 ended
// the process, and this lets some eighty open.
inline constexpr qint64 addressSpacePerCard = qint64(24) << 20;
// Kept free beyond the cards for the engine's own peaks and for everything else.
inline constexpr qint64 addressSpaceReserve = qint64(1) << 30;
// What a page's own process needs: it inherits the ceiling and reserves some 41 GB as it
// starts (its allocator's pools and its script heap). Below that each one ends at once, and
// the engine ends the application as it tears the page down.
inline constexpr qint64 pageProcessAddressSpace = qint64(48) << 30;

struct AddressSpace {
    // The ceiling the process runs under; none when it has none.
    std::optional<qint64> ceiling;
    // What the process has mapped now.
    qint64 inUse = 0;
};

// The process's own ceiling and mapped size; no ceiling when either cannot be read.
AddressSpace current();
// Whether the ceiling leaves a page's process room to start.
bool roomForPages(const AddressSpace& space);
// Whether a browser card may be opened beside the `browserCards` there are.
bool roomForAnotherCard(const AddressSpace& space, qsizetype browserCards);
// The sentence for the user when a card is refused.
QString refusal();

}  // namespace qm::BrowserCardMemoryPolicy
