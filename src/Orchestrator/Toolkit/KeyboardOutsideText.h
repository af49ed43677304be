#pragma once

#include <QString>

// Text another program or the desktop gave us, made fit to hand the voice model as data.
namespace qm::KeyboardOutsideText {

// Control and bidirectional characters removed; line feeds and tabs stay.
QString asData(const QString& text);

}  // namespace qm::KeyboardOutsideText
