#include <gtest/gtest.h>

#include <chrono>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "Foundation/Runtime/NetworkReplies.h"
#include "Support/TestSupport.h"

namespace qm::networkrepliestests {
namespace {

QStringList warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) warnings.append(message);
}

// An abort asked for as Qt fails the reply itself ends nothing twice and says nothing; one
// asked for while the reply runs ends it.
TEST(NetworkRepliesTest, AnAbortEndsARunningReplyAndLeavesOneQtIsFailingAlone) {
    const struct {
        const char* situation;
        QByteArray answer;
        bool onError;
        QNetworkReply::NetworkError ended;
    } cases[] = {
        {"a 404 Qt fails itself", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", true,
         QNetworkReply::ContentNotFoundError},
        // The body never comes whole: only the abort ends it.
        {"a body still coming", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npart", false,
         QNetworkReply::OperationCanceledError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &c] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &c] {
                if (socket->readAll().contains("\r\n\r\n")) socket->write(c.answer);
            });
        });
        QNetworkAccessManager network;
        QPointer<QNetworkReply> reply =
            network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(server.serverPort()))));
        const auto abort = [&reply] { NetworkReplies::abortUnlessEnding(reply); };
        if (c.onError)
            QObject::connect(reply, &QNetworkReply::errorOccurred, reply, abort);
        else
            QObject::connect(reply, &QNetworkReply::readyRead, reply, abort);

        warnings.clear();
        const QtMessageHandler before = qInstallMessageHandler(collectWarnings);
        const bool finished = test::waitUntil([&] { return reply && reply->isFinished(); }, std::chrono::seconds(30));
        qInstallMessageHandler(before);
        ASSERT_TRUE(finished);
        EXPECT_EQ(reply->error(), c.ended);
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
        delete reply;
    }
}

}  // namespace
}  // namespace qm::networkrepliestests
