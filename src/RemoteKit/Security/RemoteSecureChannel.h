#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <variant>

#include <QByteArray>

#include "RemoteKit/Protocol/RemoteCoding.h"
#include "RemoteKit/Protocol/RemoteMessage.h"
#include "RemoteKit/Security/RemoteCryptoError.h"

// One connection's sealed frames: 8-byte big-endian number ‖ ChaCha20-Poly1305
// ciphertext ‖ 16-byte tag, the nonce four zero bytes and the number. A receiver
// takes a frame only above the last number it took. One lock serialises every seal
// and open, so a channel may be shared by a sending and a receiving thread; frames
// must leave in the order they were sealed.
namespace qm {

// A failure of sealing or opening a message: the channel's own, or the coder's.
using RemoteChannelError = std::variant<RemoteCryptoError, RemoteCodingError>;
QString describe(const RemoteChannelError& error);

class RemoteSecureChannel {
public:
    static constexpr qsizetype overhead = 24;

    // The numbers of the last frame sealed and the last one taken.
    struct Counters {
        std::uint64_t sent = 0;
        std::uint64_t received = 0;
    };

    RemoteSecureChannel(QByteArray sendKey, QByteArray receiveKey);
    // Tests only: counters that start elsewhere, to reach the end of the numbers.
    RemoteSecureChannel(QByteArray sendKey, QByteArray receiveKey, Counters startForTests);

    // Fails only with the cipher's own error (as `badFrame`); a number once taken is
    // never given out again. Past 2^64 - 1 frames it refuses to seal.
    std::expected<QByteArray, RemoteCryptoError> seal(const QByteArray& plaintext);
    // The message's JSON, sealed; a coding failure seals nothing and takes no number.
    std::expected<QByteArray, RemoteChannelError> seal(const RemoteMessage& message);
    // `badFrame` or `replayedFrame`; the channel is unchanged after either.
    std::expected<QByteArray, RemoteCryptoError> open(const QByteArray& frame);
    // A frame that opens but holds no message keeps its number accepted.
    std::expected<RemoteMessage, RemoteChannelError> openMessage(const QByteArray& frame);

private:
    const QByteArray m_sendKey;
    const QByteArray m_receiveKey;
    std::mutex m_lock;
    std::uint64_t m_sendCounter = 0;
    std::uint64_t m_receiveCounter = 0;
};

}  // namespace qm
