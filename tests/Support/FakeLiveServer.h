#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "Support/TlsTestIdentity.h"

class QSslServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace qm::test {

class FakeModelServer;

// A realtime voice service on 127.0.0.1 over TLS web sockets, presenting a
// throw-away certificate that only the test trusts. It records every frame it
// receives and answers with frames the test scripts. Main thread only.
class FakeLiveServer {
public:
    struct Connection {
        QUrl requestUrl;  // as the client asked for it, query included
        QList<QByteArray> frames;
        bool binaryOnly = true;  // every frame came as a binary message
        bool closedByClient = false;
        int clientCloseCode = -1;
        QPointer<QWebSocket> socket;
        // The client's setup asked for a receipt voice, which says only the words it is given.
        bool receiptSession = false;
        bool setUp = false;

        // The "response" objects of the client's toolResponse frames for call `id`, in
        // the order they came.
        QList<QJsonObject> toolResponses(const QString& id) const;
        // Where a live service's own detection ends the user's turn in the microphone audio
        // the client streamed from frame `from` on: once it has heard a voice, and then
        // `quietSeconds` of quiet, as a live service calls about a second after the user
        // stops. The number of frames received when it ended; none while it has not.
        std::optional<qsizetype> endOfUserTurn(qsizetype from, double quietSeconds = 1.0) const;
    };

    explicit FakeLiveServer(const TlsIdentity& identity);
    // The same service whose address also answers the text model's generation requests
    // ("…:generateContent") with `textModel`, as the provider's one address does; every other
    // request is the socket's.
    FakeLiveServer(const TlsIdentity& identity, FakeModelServer& textModel);
    ~FakeLiveServer();
    FakeLiveServer(const FakeLiveServer&) = delete;
    FakeLiveServer& operator=(const FakeLiveServer&) = delete;

    // "https://127.0.0.1:<port>", the base address clients are given.
    QString baseUrl() const;

    // Answers each "setup" frame with {"setupComplete":{}} (on by default).
    bool confirmSetup = true;
    // Receipt sessions say what they are asked to say ("Say exactly: …"): the words as
    // their transcript, with `receiptAudio` as their voice. Off: they stay silent.
    bool speakReceipts = false;
    QByteArray receiptAudio = QByteArray(9600, '\x22');
    // What the receipt voice says instead of the words asked for, when set.
    std::optional<QString> receiptTranscript;
    // The words receipt sessions were asked to say, in order.
    QStringList receiptRequests;
    // Called with every frame received, after it was recorded; may reply.
    std::function<void(FakeLiveServer& server, int connection, const QJsonObject& frame)> onFrame;

    const std::vector<std::unique_ptr<Connection>>& connections() const { return m_connections; }
    // The connections whose setup was a conversation's, not a receipt voice's, in order.
    std::vector<const Connection*> conversations() const;
    // The frames of the latest connection, parsed.
    QList<QJsonObject> framesOfLatest() const;

    // Script the conversation: the latest connection, or once a receipt voice has
    // connected too, the latest one that is not a receipt voice.
    void send(const QJsonObject& frame, bool asText = false);
    void sendRaw(const QByteArray& payload, bool asText = false);
    // An onFrame that answers the first audio a client sends with the readiness probe's
    // reply: "Ready." spoken, with a little audio, and the turn complete.
    static void answerAudioWithReady(FakeLiveServer& server, int connection, const QJsonObject& frame);
    // {"serverContent": content}.
    static QJsonObject serverContent(const QJsonObject& content);
    // {"modelTurn": …} carrying `pcm` as one part of 24 kHz audio.
    static QJsonObject modelAudio(const QByteArray& pcm);
    // The model speaks `pcm` (24 kHz) to the conversation in frames of 100 ms each.
    void sendSpeech(const QByteArray& pcm);
    // The model calls one tool.
    void sendToolCall(const QString& id, const QString& name, const QJsonObject& args);
    void close(int code, const QString& reason);
    // Ends the TCP connection without a closing handshake.
    void drop();

private:
    void accept();
    void route(QTcpSocket* socket);
    QWebSocket* conversationSocket() const;
    void speakReceipt(Connection& connection, const QJsonObject& frame);

    // With a text model beside it: the TLS front that hands each connection to one of them.
    std::unique_ptr<QSslServer> m_front;
    FakeModelServer* m_textModel = nullptr;
    std::unique_ptr<QWebSocketServer> m_server;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

}  // namespace qm::test
