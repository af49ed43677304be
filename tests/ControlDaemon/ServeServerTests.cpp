#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ControlDaemon/DaemonResults.h"
#include "ControlDaemon/DaemonServer.h"
#include "ServeTestSupport.h"
#include "Support/TestSupport.h"

namespace qm::ControlDaemon {
namespace {

using namespace std::chrono_literals;
using qm::test::waitUntil;

int connectTo(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

QByteArray readAll(int fd) {
    QByteArray bytes;
    char chunk[4096];
    for (ssize_t got = 0; (got = ::read(fd, chunk, sizeof(chunk))) > 0;) bytes.append(chunk, got);
    return bytes;
}

mode_t modeOf(const QString& path) {
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode;
}

class ServeServerTests : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        m_folder = m_root.filePath("rt");
        ASSERT_TRUE(QDir().mkdir(m_folder));
        ::chmod(QFile::encodeName(m_folder).constData(), 0700);
    }

    DaemonServer::Options options() {
        return {m_folder + "/driver.sock",
                m_folder + "/driver.pid",
                [this](const QByteArray& line) {
                    m_seen.append(line);
                    return DaemonResults::answered({{"echo", QString::fromUtf8(line)}});
                },
                1024,
                200ms,
                1s};
    }

    // Runs the event loop while a client thread talks to the server.
    QByteArray talk(std::function<QByteArray()> client) {
        std::atomic<bool> done = false;
        QByteArray answer;
        std::thread thread([&] {
            answer = client();
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done.load(); }, 10s));
        thread.join();
        return answer;
    }

    QTemporaryDir m_root;
    QString m_folder;
    QList<QByteArray> m_seen;
};

TEST_F(ServeServerTests, AnswersOneLinePerConnectionOnAPrivateSocket) {
    {
        DaemonServer server(options());
        ASSERT_TRUE(server.listen());
        const QString socket = m_folder + "/driver.sock";
        EXPECT_TRUE(S_ISSOCK(modeOf(socket)));
        EXPECT_EQ(modeOf(socket) & 07777, 0600u);
        QFile pid(m_folder + "/driver.pid");
        ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
        EXPECT_EQ(pid.readAll().trimmed().toLongLong(), qint64(::getpid()));
        EXPECT_EQ(modeOf(pid.fileName()) & 07777, 0600u);

        EXPECT_EQ(talk([&] { return *test::exchangeLine(socket, "first\nignored\n"); }),
                  "{\"ok\":true,\"result\":{\"echo\":\"first\"}}\n");
        // A line the client ends by closing its side is answered too.
        const QByteArray unterminated = talk([&] {
            const int fd = connectTo(socket);
            (void)!::write(fd, "tail", 4);
            ::shutdown(fd, SHUT_WR);
            QByteArray bytes = readAll(fd);
            ::close(fd);
            return bytes;
        });
        EXPECT_EQ(unterminated, "{\"ok\":true,\"result\":{\"echo\":\"tail\"}}\n");
    }
    EXPECT_FALSE(QFile::exists(m_folder + "/driver.sock"));
    EXPECT_FALSE(QFile::exists(m_folder + "/driver.pid"));
}

TEST_F(ServeServerTests, ASlowClientHoldsUpNoOtherAndIsDroppedAtItsDeadline) {
    DaemonServer server(options());
    ASSERT_TRUE(server.listen());
    const QString socket = m_folder + "/driver.sock";
    const QByteArray answers = talk([&] {
        const int slow = connectTo(socket);
        (void)!::write(slow, "{\"par", 5);
        const QByteArray quick = *test::exchangeLine(socket, "quick\n");
        // The slow one never finishes its line: closed unanswered after the read deadline.
        const QByteArray dropped = readAll(slow);
        ::close(slow);
        return quick + "|" + dropped;
    });
    EXPECT_EQ(answers, "{\"ok\":true,\"result\":{\"echo\":\"quick\"}}\n|");
    EXPECT_EQ(m_seen, QList<QByteArray>{"quick"});
}

TEST_F(ServeServerTests, ARequestPastItsBoundIsRejected) {
    DaemonServer server(options());
    ASSERT_TRUE(server.listen());
    const QByteArray answer =
        talk([&] { return *test::exchangeLine(m_folder + "/driver.sock", QByteArray(1500, 'x')); });
    EXPECT_EQ(answer, "{\"error\":\"The request exceeded its bound.\",\"ok\":false}\n");
    EXPECT_TRUE(m_seen.isEmpty());
}

TEST_F(ServeServerTests, RefusesToStartOutsideAPrivateFolder) {
    const QString socket = m_folder + "/driver.sock";
    ::chmod(QFile::encodeName(m_folder).constData(), 0750);
    {
        DaemonServer server(options());
        const auto listening = server.listen();
        ASSERT_FALSE(listening);
        EXPECT_TRUE(listening.error().contains("must be a directory of this user with mode 0700"));
    }
    ::chmod(QFile::encodeName(m_folder).constData(), 0700);

    // Something other than a socket in the way stays; a stale socket is replaced.
    QFile(socket).open(QIODevice::WriteOnly);
    {
        DaemonServer server(options());
        const auto listening = server.listen();
        ASSERT_FALSE(listening);
        EXPECT_TRUE(listening.error().contains("something other than a socket"));
        EXPECT_TRUE(S_ISREG(modeOf(socket)));
    }
    QFile::remove(socket);
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, QFile::encodeName(socket).constData());
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
        DaemonServer server(options());
        EXPECT_TRUE(server.listen());
    }

    DaemonServer::Options longPath = options();
    longPath.socketPath = m_folder + "/" + QString(104, u's');
    DaemonServer server(longPath);
    const auto listening = server.listen();
    ASSERT_FALSE(listening);
    EXPECT_TRUE(listening.error().contains("longer than 103 bytes"));
}

}  // namespace
}  // namespace qm::ControlDaemon
