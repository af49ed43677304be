#pragma once

#include <QString>

// Whether a transcript holds the wake phrase: "hey" followed at once by the
// assistant's name, heard as one word or split in two. Pure.
namespace qm::WakeWordPolicy {

bool isWakePhrase(const QString& transcript);

}  // namespace qm::WakeWordPolicy
