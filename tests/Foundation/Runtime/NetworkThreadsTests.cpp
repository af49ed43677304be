#include <gtest/gtest.h>

#include <chrono>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>

#include "Foundation/Runtime/NetworkThreads.h"

namespace qm::networkthreadstests {
namespace {

using namespace std::chrono_literals;

// The manager's HTTP thread outlives the deleted manager for a moment; the wait ends only
// once the thread itself is gone, so nothing of it can run into the process's exit.
TEST(NetworkThreadsTest, TheWaitEndsOnlyOnceADeletedManagersThreadIsGone) {
    // A port nobody listens on: the request fails, but only after the thread has started.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    auto* manager = new QNetworkAccessManager;
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
    const QDeadlineTimer deadline(5s);
    while (!reply->isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(reply->isFinished());
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
    EXPECT_FALSE(NetworkThreads::waitUntilEnded(0ms)) << "the manager's thread runs while the manager lives";

    delete reply;
    delete manager;
    EXPECT_TRUE(NetworkThreads::waitUntilEnded(5s));
}

}  // namespace
}  // namespace qm::networkthreadstests
