#include "RemoteKit/Security/RemoteSecureChannel.h"

#include <algorithm>
#include <array>
#include <limits>

#include <QtEndian>

#include "RemoteKit/Security/RemotePrimitives.h"

namespace qm {

namespace {

constexpr qsizetype kFrameNumberSize = 8;

// Four zero bytes, then the frame number exactly as it leads the frame.
std::array<char, RemotePrimitives::aeadNonceSize> frameNonce(const char* numberBytes) {
    std::array<char, RemotePrimitives::aeadNonceSize> nonce{};
    std::copy_n(numberBytes, kFrameNumberSize, nonce.begin() + 4);
    return nonce;
}

QByteArrayView viewOf(const std::array<char, RemotePrimitives::aeadNonceSize>& nonce) {
    return QByteArrayView(nonce.data(), qsizetype(nonce.size()));
}

}  // namespace

QString describe(const RemoteChannelError& error) {
    return std::visit([](const auto& failure) { return describe(failure); }, error);
}

RemoteSecureChannel::RemoteSecureChannel(QByteArray sendKey, QByteArray receiveKey)
    : RemoteSecureChannel(std::move(sendKey), std::move(receiveKey), Counters{}) {}

RemoteSecureChannel::RemoteSecureChannel(QByteArray sendKey, QByteArray receiveKey, Counters startForTests)
    : m_sendKey(std::move(sendKey)),
      m_receiveKey(std::move(receiveKey)),
      m_sendCounter(startForTests.sent),
      m_receiveCounter(startForTests.received) {}

std::expected<QByteArray, RemoteCryptoError> RemoteSecureChannel::seal(const QByteArray& plaintext) {
    const std::lock_guard guard(m_lock);
    // The last number is used once; the counter never wraps to one already used.
    if (m_sendCounter == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(RemoteCryptoError{RemoteCryptoError::Kind::badFrame});
    ++m_sendCounter;
    QByteArray frame(plaintext.size() + overhead, Qt::Uninitialized);
    qToBigEndian(m_sendCounter, frame.data());
    const auto nonce = frameNonce(frame.constData());
    if (!RemotePrimitives::aeadSeal(m_sendKey, viewOf(nonce), {}, plaintext, frame.data() + kFrameNumberSize))
        return std::unexpected(RemoteCryptoError{RemoteCryptoError::Kind::badFrame});
    return frame;
}

std::expected<QByteArray, RemoteChannelError> RemoteSecureChannel::seal(const RemoteMessage& message) {
    const std::expected<QByteArray, RemoteCodingError> json = RemoteCoding::encoder().encode(message);
    if (!json) return std::unexpected(RemoteChannelError{json.error()});
    std::expected<QByteArray, RemoteCryptoError> frame = seal(*json);
    if (!frame) return std::unexpected(RemoteChannelError{frame.error()});
    return std::move(*frame);
}

std::expected<QByteArray, RemoteCryptoError> RemoteSecureChannel::open(const QByteArray& frame) {
    const std::lock_guard guard(m_lock);
    if (frame.size() < overhead) return std::unexpected(RemoteCryptoError{RemoteCryptoError::Kind::badFrame});
    const auto number = qFromBigEndian<std::uint64_t>(frame.constData());
    if (number <= m_receiveCounter) return std::unexpected(RemoteCryptoError{RemoteCryptoError::Kind::replayedFrame});
    const auto nonce = frameNonce(frame.constData());
    QByteArray plaintext(frame.size() - overhead, Qt::Uninitialized);
    if (!RemotePrimitives::aeadOpen(m_receiveKey, viewOf(nonce), {}, QByteArrayView(frame).sliced(kFrameNumberSize),
                                    plaintext.data()))
        return std::unexpected(RemoteCryptoError{RemoteCryptoError::Kind::badFrame});
    m_receiveCounter = number;
    return plaintext;
}

std::expected<RemoteMessage, RemoteChannelError> RemoteSecureChannel::openMessage(const QByteArray& frame) {
    const std::expected<QByteArray, RemoteCryptoError> plaintext = open(frame);
    if (!plaintext) return std::unexpected(RemoteChannelError{plaintext.error()});
    std::expected<RemoteMessage, RemoteCodingError> message = RemoteCoding::decoder().decode<RemoteMessage>(*plaintext);
    if (!message) return std::unexpected(RemoteChannelError{message.error()});
    return std::move(*message);
}

}  // namespace qm
