#pragma once

#include <functional>

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace qm {

// Bytes waiting to be written, consumed from the front without moving the rest each time.
class BrowserProxyByteQueue {
public:
    qsizetype size() const { return m_bytes.size() - m_head; }
    bool isEmpty() const { return size() == 0; }
    const char* data() const { return m_bytes.constData() + m_head; }
    void append(const QByteArray& bytes);
    // Room for `count` more bytes at the end; `commitAppend` keeps the first `used` of them.
    char* prepareAppend(qsizetype count);
    void commitAppend(qsizetype reserved, qsizetype used);
    void consume(qsizetype count);

private:
    QByteArray m_bytes;
    qsizetype m_head = 0;
};

// One established CONNECT tunnel: relays bytes both ways between the client and the
// upstream socket, stops reading a side whose buffer has reached its bound until it drains,
// and passes a half-close on. Lives on the proxy's thread and owns both sockets; it calls
// `onClose` once, from its own handlers, when it ends (the owner then deletes it later).
class BrowserProxyTunnel final : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype readChunkBytes = 65'536;
    static constexpr qsizetype bufferLimitBytes = 4 * 1024 * 1024;
    static constexpr qsizetype resumeBelowBytes = 2 * 1024 * 1024;

    enum class ReadResult { progress, endOfStream, failed };
    enum class FlushResult { flushed, pending, failed };

    BrowserProxyTunnel(quint64 id, int clientFD, int upstreamFD, std::function<void(quint64)> onClose,
                       QObject* parent = nullptr);
    // Closes the sockets without calling `onClose`.
    ~BrowserProxyTunnel() override;

    const quint64 id;

    // Sends the established reply and `initialPayload`, then relays.
    void start(const QByteArray& initialPayload);
    bool isClosed() const { return m_closed; }

private:
    void readClient();
    void readUpstream();
    ReadResult read(int fd, BrowserProxyByteQueue& into);
    void flushToClient();
    void flushToUpstream();
    FlushResult flush(BrowserProxyByteQueue& buffer, int fd, QSocketNotifier* writeSource);
    void close();

    int m_clientFD;
    int m_upstreamFD;
    std::function<void(quint64)> m_onClose;
    QSocketNotifier* m_clientReadSource = nullptr;
    QSocketNotifier* m_upstreamReadSource = nullptr;
    QSocketNotifier* m_clientWriteSource = nullptr;
    QSocketNotifier* m_upstreamWriteSource = nullptr;
    BrowserProxyByteQueue m_toClient;
    BrowserProxyByteQueue m_toUpstream;
    bool m_clientReadSuspended = false;
    bool m_upstreamReadSuspended = false;
    bool m_clientEOF = false;
    bool m_upstreamEOF = false;
    bool m_upstreamWriteShutdown = false;
    bool m_closed = false;
};

}  // namespace qm
