#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "RemoteKit/Security/RemoteIdentity.h"

// Keys and bytes the security tests share: the RFC 7748 identities and the fixed
// ephemerals and token the frozen vectors were made with.
namespace qm::RemoteSecurityFixtures {

inline QByteArray hex(const char* digits) { return QByteArray::fromHex(digits); }

// `count` bytes counting up from `first`.
inline QByteArray countingBytes(int first, int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) bytes[i] = char(first + i);
    return bytes;
}

inline RemoteIdentity identityFrom(const QByteArray& raw) { return *RemoteIdentity::fromRawRepresentation(raw); }

// RFC 7748 section 6.1: Alice is the phone, Bob the computer.
inline RemoteIdentity alice() {
    return identityFrom(hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
}
inline RemoteIdentity bob() {
    return identityFrom(hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
}
inline RemoteIdentity phoneEphemeral() { return identityFrom(countingBytes(0x01, 32)); }
inline RemoteIdentity macEphemeral() { return identityFrom(countingBytes(0x21, 32)); }
inline QByteArray pairingToken() { return countingBytes(0x80, 32); }

// A public key of order 8 on the curve: every private key agrees on all zeros with it.
inline QByteArray lowOrderKey() { return hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"); }

inline QJsonObject jsonObject(const QByteArray& json) { return QJsonDocument::fromJson(json).object(); }
inline QByteArray jsonBytes(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

}  // namespace qm::RemoteSecurityFixtures
