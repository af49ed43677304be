#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>

namespace qm {

// Standard base64 whose length is a multiple of 4, padded as the standard has it; none for
// anything else (white space, another alphabet, a missing pad: Qt's strict reader alone
// takes unpadded text). The empty text is the empty bytes. Pure; any thread.
std::optional<QByteArray> strictBase64Decoded(QByteArrayView text);

}  // namespace qm
