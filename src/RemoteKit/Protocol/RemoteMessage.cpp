#include "RemoteKit/Protocol/RemoteMessage.h"

using namespace Qt::StringLiterals;

namespace qm {

namespace {

constexpr QLatin1StringView kMessageType = "t"_L1;
constexpr QLatin1StringView kRequestType = "req"_L1;
constexpr QLatin1StringView kResponseType = "res"_L1;
constexpr QLatin1StringView kEventType = "evt"_L1;
constexpr QLatin1StringView kRequestKey = "request"_L1;
constexpr QLatin1StringView kResponseKey = "response"_L1;
constexpr QLatin1StringView kEventKey = "event"_L1;

}  // namespace

void RemoteMessage::encode(RemoteObjectWriter& writer) const {
    if (const RemoteRequest* sent = request()) {
        writer.text(kMessageType, QString(kRequestType));
        writer.record(kRequestKey, *sent);
    } else if (const RemoteResponse* answer = response()) {
        writer.text(kMessageType, QString(kResponseType));
        writer.record(kResponseKey, *answer);
    } else if (const RemoteEvent* pushed = event()) {
        writer.text(kMessageType, QString(kEventType));
        writer.record(kEventKey, *pushed);
    }
}

RemoteMessage RemoteMessage::decode(RemoteObjectReader& reader) {
    const QString type = reader.text(kMessageType);
    if (reader.failed()) return {};
    if (type == kRequestType) return {reader.record<RemoteRequest>(kRequestKey)};
    if (type == kResponseType) return {reader.record<RemoteResponse>(kResponseKey)};
    if (type == kEventType) return {reader.record<RemoteEvent>(kEventKey)};
    reader.fail(RemoteCodingError::Kind::dataCorrupted, kMessageType, u"Unknown message type "_s + type);
    return {};
}

}  // namespace qm
