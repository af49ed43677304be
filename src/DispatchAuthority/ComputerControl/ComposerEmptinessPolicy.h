#pragma once

#include <QString>

// Structural placeholder scalars that editors show when they hold no text: line feed,
// line and paragraph separators, zero-width space and zero-width no-break space.
namespace qm::ComposerEmptinessPolicy {

// True for the empty text and for at most two scalars that are all placeholders.
bool isEffectivelyEmpty(const QString& text);
// The text without placeholder scalars at either end; those inside stay.
QString trimmingStructuralEdges(const QString& text);

}  // namespace qm::ComposerEmptinessPolicy
