#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"
#include "Canvas/Browser/Policy/CAresHostResolver.h"

namespace qm::caresresolvertests {
namespace {

// A DNS server on 127.0.0.1 that answers A and AAAA questions from its table, with a chosen
// response code, or stays silent.
class LoopbackDnsResponder {
public:
    struct Answers {
        QList<QByteArray> v4;
        QList<QByteArray> v6;
        int rcode = 0;
        bool silent = false;
    };

    explicit LoopbackDnsResponder(Answers answers) : m_answers(std::move(answers)) {
        m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~LoopbackDnsResponder() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        ::close(m_socket);
    }

    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    int questions() const { return m_questions.load(); }

private:
    void serve() {
        while (!m_stop) {
            pollfd fd{m_socket, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            char buffer[512];
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            const ssize_t size =
                ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
            if (size < 12) continue;
            ++m_questions;
            if (m_answers.silent) continue;
            const QByteArray reply = answer(QByteArray(buffer, int(size)));
            if (reply.isEmpty()) continue;
            ::sendto(m_socket, reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr*>(&peer),
                     peerLength);
        }
    }

    QByteArray answer(const QByteArray& query) const {
        qsizetype end = 12;
        while (end < query.size() && query[end] != 0) end += 1 + quint8(query[end]);
        end += 1 + 4;
        if (end > query.size()) return {};
        const int type = quint8(query[end - 4]) << 8 | quint8(query[end - 3]);
        const QList<QByteArray> records = type == 1 ? m_answers.v4 : type == 28 ? m_answers.v6 : QList<QByteArray>{};
        const QList<QByteArray> sent = m_answers.rcode == 0 ? records : QList<QByteArray>{};

        QByteArray reply = query.left(2);
        reply.append(char(0x81)).append(char(0x80 | m_answers.rcode));
        reply.append(QByteArray::fromHex("0001")).append(char(0)).append(char(sent.size()));
        reply.append(QByteArray::fromHex("00000000"));
        reply.append(query.mid(12, end - 12));
        for (const QByteArray& record : sent) {
            reply.append(QByteArray::fromHex("c00c")).append(char(0)).append(char(type));
            reply.append(QByteArray::fromHex("00010000003c")).append(char(0)).append(char(record.size()));
            reply.append(record);
        }
        return reply;
    }

    Answers m_answers;
    int m_socket = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_questions{0};
    std::thread m_thread;
};

QByteArray bytes(const char* hex) { return QByteArray::fromHex(hex); }

BrowserNavigationPolicy::Verdict judged(const LoopbackDnsResponder& responder, const char* url) {
    CAresHostResolver resolver({responder.server()});
    return BrowserNavigationPolicy::evaluate(QUrl(QString::fromUtf8(url)), &resolver);
}

TEST(CAresHostResolver, ListsEveryAnswerOfBothFamilies) {
    LoopbackDnsResponder responder(
        {{bytes("c6336307"), bytes("0a000002")}, {bytes("26064700000000000000000000001111")}});
    CAresHostResolver resolver({responder.server()});
    const HostResolution resolution = resolver.resolve(QStringLiteral("pub.quillmere-fixture.net"));
    EXPECT_FALSE(resolution.error) << resolution.error->toStdString();
    QList<QByteArray> sorted = resolution.addresses;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted,
              (QList<QByteArray>{bytes("0a000002"), bytes("26064700000000000000000000001111"), bytes("c6336307")}));
}

TEST(CAresHostResolver, OnePrivateAnswerRefusesTheHostWithBothListed) {
    LoopbackDnsResponder responder({{bytes("c6336307"), bytes("0a000002")}, {}});
    const auto verdict = judged(responder, "https://pub.quillmere-fixture.net/");
    EXPECT_FALSE(verdict.allowed);
    EXPECT_EQ(verdict.reason,
              QStringLiteral("DNS returned a private, loopback, link-local, multicast, or reserved address."));
    EXPECT_EQ(verdict.resolvedAddresses, (QStringList{QStringLiteral("10.0.0.2"), QStringLiteral("198.51.99.7")}));
}

TEST(CAresHostResolver, PublicAnswersAllowTheHost) {
    LoopbackDnsResponder responder({{bytes("c6336307")}, {}});
    const auto verdict = judged(responder, "https://pub.quillmere-fixture.net/");
    EXPECT_TRUE(verdict.allowed);
    EXPECT_EQ(verdict.reason, QStringLiteral("Every DNS answer is globally routable."));
    EXPECT_EQ(verdict.resolvedAddresses, QStringList{QStringLiteral("198.51.99.7")});
}

// A missing name or one without addresses is an empty answer; a server failure is a failure
// (c-ares names a server that failed every try by its own code, not the server's).
TEST(CAresHostResolver, TellsEmptyAnswersFromFailures) {
    struct Case {
        const char* name;
        LoopbackDnsResponder::Answers answers;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"no such name", {{}, {}, 3, false}, "DNS returned no usable addresses."},
        {"no address records", {{}, {}, 0, false}, "DNS returned no usable addresses."},
        {"server failure", {{}, {}, 2, false}, "DNS resolution failed (error "},
        {"refused", {{}, {}, 5, false}, "DNS resolution failed (error "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackDnsResponder responder(c.answers);
        const auto verdict = judged(responder, "https://pub.quillmere-fixture.net/");
        EXPECT_FALSE(verdict.allowed);
        EXPECT_TRUE(verdict.reason.startsWith(QString::fromUtf8(c.reason))) << verdict.reason.toStdString();
        EXPECT_TRUE(verdict.resolvedAddresses.isEmpty());
    }
}

TEST(CAresHostResolver, ABadServerListCannotStart) {
    CAresHostResolver resolver({QStringLiteral("not an address")});
    const HostResolution resolution = resolver.resolve(QStringLiteral("pub.quillmere-fixture.net"));
    ASSERT_TRUE(resolution.error);
    EXPECT_TRUE(resolution.error->startsWith(QStringLiteral("DNS resolution could not start (error ")));
    EXPECT_TRUE(resolution.addresses.isEmpty());
}

// Takes the full four seconds.
TEST(CAresHostResolver, ASilentServerTimesOut) {
    LoopbackDnsResponder responder({{}, {}, 0, true});
    const auto verdict = judged(responder, "https://pub.quillmere-fixture.net/");
    EXPECT_FALSE(verdict.allowed);
    EXPECT_EQ(verdict.reason, QStringLiteral("DNS resolution timed out after 4 seconds."));
    EXPECT_TRUE(verdict.resolvedAddresses.isEmpty());
    // c-ares asked again within the deadline rather than waiting out one lost packet.
    EXPECT_GT(responder.questions(), 2);
}

}  // namespace
}  // namespace qm::caresresolvertests
