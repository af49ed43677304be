#pragma once

#include <functional>
#include <optional>
#include <variant>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "Voice/Live/GeminiLiveError.h"

namespace qm {

// The web socket a Live client talks to. Completions run later, on the thread
// that made the socket (the main thread), never inside the call that armed them.
class GeminiLiveSocket {
public:
    // A binary message, or the UTF-8 bytes of a text message.
    struct Message {
        QByteArray data;
        bool binary = true;
    };
    // A message, or the end of the connection: with an error, or none when the
    // peer closed it cleanly.
    using Received = std::variant<Message, std::optional<GeminiLiveError>>;

    // The largest message taken from the service, whole or in fragments: past it the
    // connection is closed (code 1009) and ends with an error.
    static constexpr qint64 incomingMessageMaxBytes = 16 * 1024 * 1024;

    virtual ~GeminiLiveSocket();

    // The close code the peer sent; 0 when none.
    virtual int closeCode() const = 0;
    // The close reason bytes the peer sent; nothing when none.
    virtual std::optional<QByteArray> closeReason() const = 0;
    virtual void resume() = 0;
    virtual void cancel(int closeCode, const std::optional<QByteArray>& reason) = 0;
    // Sends one binary message; `completion` gets the error of a send that failed.
    virtual void send(const QByteArray& payload, std::function<void(std::optional<GeminiLiveError>)> completion) = 0;
    // Asks for the next message; one receive is outstanding at a time.
    virtual void receive(std::function<void(Received)> completion) = 0;
};

}  // namespace qm
