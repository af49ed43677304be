#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The text forms of keys, tokens, proofs and digests. Pure; any thread.
namespace qm::RemoteEncodings {

// Base64url without trailing "=": 32 bytes give 43 characters.
QString base64URLEncoded(QByteArrayView bytes);
// Also takes standard base64 and text that keeps its "="; none for any character
// outside both alphabets (white space included) or a length that cannot decode.
std::optional<QByteArray> base64URLDecoded(QStringView text);
// 64 lower-case hexadecimal digits.
QString sha256Hex(QByteArrayView bytes);

}  // namespace qm::RemoteEncodings
