#include "Core/Update/AtomicAppSwap.h"

#include <fcntl.h>
#include <stdio.h>

#include "Core/Update/BundleFiles.h"

namespace qm::AtomicAppSwap {

bool exchange(const QString& first, const QString& second) {
    const auto a = BundleFiles::openParent(first);
    if (!a) return false;
    const auto b = BundleFiles::openParent(second);
    if (!b) return false;
    // The kernel swaps the two names in one step or not at all; across two file systems,
    // or on one without support, it refuses and nothing moves.
    return ::renameat2(a->parent.get(), a->name.constData(), b->parent.get(), b->name.constData(), RENAME_EXCHANGE) ==
           0;
}

}  // namespace qm::AtomicAppSwap
