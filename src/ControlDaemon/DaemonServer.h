#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

namespace qm::ControlDaemon {

// The daemon's Unix socket: one request line in and one answer line out per connection,
// then close. Only this user's processes are answered (SO_PEERCRED); another user's
// connection is closed unanswered. Connections are read side by side on the main
// thread's event loop; requests are answered one at a time, in the order they complete,
// even when answering one runs a nested event loop.
class DaemonServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString socketPath;
        QString pidFile;
        // Runs on the main thread: the answer line (with its line feed) to a request line.
        std::function<QByteArray(const QByteArray& line)> answer;
        qsizetype requestLimit = 1024 * 1024;
        std::chrono::milliseconds readTimeout{10000};
        std::chrono::milliseconds writeTimeout{10000};
    };

    explicit DaemonServer(Options options, QObject* parent = nullptr);
    // Stops listening and removes the socket and pid file it made.
    ~DaemonServer() override;

    // Binds the socket in its folder (a 0700 directory of this user), makes it 0600,
    // listens, then writes the pid file. The error is a one-line reason.
    std::expected<void, QString> listen();

private:
    struct Connection;

    void acceptPending();
    void readFrom(int fd);
    void enqueue(int fd, QByteArray line);
    void answerQueued();
    void close(int fd);
    void writeAnswer(int fd, const QByteArray& answer) const;
    void removeFiles();

    Options m_options;
    int m_listener = -1;
    bool m_madeSocket = false;
    bool m_madePidFile = false;
    bool m_answering = false;
    QSocketNotifier* m_acceptNotifier = nullptr;
    std::map<int, std::unique_ptr<Connection>> m_connections;
    std::deque<std::pair<int, QByteArray>> m_queue;
};

}  // namespace qm::ControlDaemon
