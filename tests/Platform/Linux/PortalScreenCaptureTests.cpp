// The screenshot portal's answer is an outside party's: a portal of the test's own on a private
// session bus names files, and only the picture it made for the request is read and removed.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include "Platform/FakeNotificationServer.h"
#include "Platform/Linux/DesktopPortal.h"
#include "Platform/Linux/PortalScreenCapture.h"
#include "Platform/Linux/PortalScreenshotFilePolicy.h"
#include "Platform/Linux/QtImageCodec.h"
#include "Support/TestSupport.h"

namespace qm::portalscreencapturetests {
namespace {

using test::waitUntil;

// The portal's side of a screenshot: on each request, `answer` makes what it likes (after the
// request was sent) and names a file in the `uri` of a successful response.
class FakeScreenshotPortal final : public QDBusVirtualObject {
public:
    explicit FakeScreenshotPortal(QDBusConnection connection) : m_connection(std::move(connection)) {}
    ~FakeScreenshotPortal() override {
        m_connection.unregisterService(DesktopPortal::service());
        m_connection.unregisterObject(DesktopPortal::path());
    }
    bool start() {
        return m_connection.registerVirtualObject(DesktopPortal::path(), this) &&
               m_connection.registerService(DesktopPortal::service());
    }

    std::function<QString()> answer;
    int requests = 0;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Screenshot") || message.arguments().size() != 2) return false;
        ++requests;
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(1));
        const QString request =
            DesktopPortal::requestPath(message.service(), options.value(QStringLiteral("handle_token")).toString());
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response =
            QDBusMessage::createSignal(request, DesktopPortal::requestInterface(), QStringLiteral("Response"));
        response << uint(0)
                 << QVariantMap{{QStringLiteral("uri"), QUrl::fromLocalFile(answer()).toString(QUrl::FullyEncoded)}};
        connection.send(response);
        return true;
    }

private:
    QDBusConnection m_connection;
};

QByteArray pngOf(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file made now is older than a request made once the file clock has moved on.
void letTheFileClockPass() {
    const timespec made = PortalScreenshotFilePolicy::fileClockNow();
    waitUntil([&] {
        const timespec now = PortalScreenshotFilePolicy::fileClockNow();
        return now.tv_sec != made.tv_sec || now.tv_nsec != made.tv_nsec;
    });
}

class PortalScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.isRunning()) GTEST_FAIL() << "needs dbus-daemon (scripts/bootstrap installs package dbus)";
        ASSERT_TRUE(home.isValid() && captures.isValid());
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Pictures")));
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Documents")));
        portal = std::make_unique<FakeScreenshotPortal>(bus.connect(QStringLiteral("portal")));
        ASSERT_TRUE(portal->start());
        capture = std::make_unique<PortalScreenCapture>(
            bus.connect(QStringLiteral("capture")), [this] { return captures.path(); },
            std::make_shared<QtImageCodec>(), PortalScreenCapture::WindowRenderer{},
            [this] { return QStringList{pictures()}; });
    }
    QString pictures() const { return QDir(home.path()).filePath(QStringLiteral("Pictures")); }
    QString inPictures(const QString& name) const { return QDir(pictures()).filePath(name); }

    test::PrivateSessionBus bus;
    QTemporaryDir home;
    QTemporaryDir captures;
    std::unique_ptr<FakeScreenshotPortal> portal;
    std::unique_ptr<PortalScreenCapture> capture;
};

TEST_F(PortalScreenCaptureTest, ThePictureThePortalMadeForTheRequestIsTakenAndRemoved) {
    const QString made = inPictures(QStringLiteral("Screenshot.png"));
    portal->answer = [&] {
        EXPECT_TRUE(write(made, pngOf(QSize(64, 40))));
        return made;
    };
    const auto shot = QCoro::waitFor(capture->captureMainDisplay());
    ASSERT_TRUE(shot.has_value()) << describe(shot.error()).toStdString();
    EXPECT_EQ(QImage(*shot).size(), QSize(64, 40));
    EXPECT_TRUE(shot->startsWith(captures.path()));
    EXPECT_FALSE(QFileInfo::exists(made));
}

// Each answer names a file the portal did not make for this request: nothing is read into
// the capture and the file stays as it was.
TEST_F(PortalScreenCaptureTest, AFileThePortalDidNotMakeForTheRequestIsNeitherTakenNorRemoved) {
    const QByteArray holiday = pngOf(QSize(30, 20));
    struct Case {
        const char* what;
        // Makes the user's file before the request; its path.
        std::function<QString()> before;
        // What the portal does on the request; the path it names.
        std::function<QString(const QString& before)> during;
        ScreenCaptureError error;
    };
    const QString documents = QDir(home.path()).filePath(QStringLiteral("Documents"));
    std::vector<Case> cases = {
        {"a picture the user had in the portal's folder",
         [&] {
             const QString path = inPictures(QStringLiteral("holiday.png"));
             EXPECT_TRUE(write(path, holiday));
             return path;
         },
         [](const QString& before) { return before; }, ScreenCaptureError::untrustedFile},
        {"a new picture outside the portal's folder", [] { return QString(); },
         [&](const QString&) {
             const QString path = QDir(documents).filePath(QStringLiteral("new.png"));
             EXPECT_TRUE(write(path, holiday));
             return path;
         },
         ScreenCaptureError::untrustedFile},
        {"a link in the portal's folder to the user's picture",
         [&] {
             const QString path = QDir(documents).filePath(QStringLiteral("linked.png"));
             EXPECT_TRUE(write(path, holiday));
             return path;
         },
         [&](const QString& before) {
             const QString link = inPictures(QStringLiteral("Screenshot-link.png"));
             EXPECT_TRUE(QFile::link(before, link));
             return link;
         },
         ScreenCaptureError::untrustedFile},
        {"a second name in the portal's folder of the user's picture",
         [&] {
             const QString path = QDir(documents).filePath(QStringLiteral("named-twice.png"));
             EXPECT_TRUE(write(path, holiday));
             return path;
         },
         [&](const QString& before) {
             const QString second = inPictures(QStringLiteral("Screenshot-second.png"));
             EXPECT_EQ(::link(QFile::encodeName(before).constData(), QFile::encodeName(second).constData()), 0);
             return second;
         },
         ScreenCaptureError::untrustedFile},
        {"a new file that is no picture", [] { return QString(); },
         [&](const QString&) {
             const QString path = inPictures(QStringLiteral("Screenshot-bogus.png"));
             EXPECT_TRUE(write(path, "\x89PNG\r\n\x1a\nnot a picture at all"));
             return path;
         },
         ScreenCaptureError::renderFailed},
        {"a new file past the size bound", [] { return QString(); },
         [&](const QString&) {
             const QString path = inPictures(QStringLiteral("Screenshot-huge.png"));
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(pngOf(QSize(8, 8))) > 0 &&
                         file.resize(PortalScreenshotFilePolicy::maximumFileBytes + 1));
             return path;
         },
         ScreenCaptureError::untrustedFile},
    };
    // Another user's private file, where this test may make one.
    if (::geteuid() == 0)
        cases.push_back({"another user's private file in the portal's folder", [] { return QString(); },
                         [&](const QString&) {
                             const QString path = inPictures(QStringLiteral("Screenshot-other.png"));
                             EXPECT_TRUE(write(path, holiday));
                             EXPECT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
                             EXPECT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
                             return path;
                         },
                         ScreenCaptureError::untrustedFile});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString before = c.before();
        letTheFileClockPass();
        QString named;
        portal->answer = [&] { return named = c.during(before); };
        const auto shot = QCoro::waitFor(capture->captureMainDisplay());
        ASSERT_FALSE(shot.has_value());
        EXPECT_EQ(shot.error(), c.error) << describe(shot.error()).toStdString();
        if (!before.isEmpty()) {
            EXPECT_EQ(contents(before), holiday);
        }
        EXPECT_TRUE(QFileInfo(named).exists() || QFileInfo(named).isSymLink());
        EXPECT_EQ(QDir(captures.path()).entryList(QDir::Files), QStringList());
    }
}

// Opening a FIFO for reading waits for a writer; the capture never opens one that way, and
// the main thread goes on meanwhile. Should it freeze, a writer comes after a while to free it.
TEST_F(PortalScreenCaptureTest, AFifoThePortalNamesFreezesNothing) {
    const QString fifo = inPictures(QStringLiteral("Screenshot-fifo.png"));
    portal->answer = [&] {
        EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        return fifo;
    };
    std::atomic<bool> done = false;
    std::atomic<bool> freed = false;
    std::thread rescuer([&] {
        for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done) return;
        // Opening for writing would itself wait without a reader; a reader is there if frozen.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            freed = true;
            ::close(fd);
        }
    });
    const auto shot = QCoro::waitFor(capture->captureMainDisplay());
    done = true;
    rescuer.join();
    EXPECT_FALSE(freed) << "the main thread waited on the FIFO";
    ASSERT_FALSE(shot.has_value());
    EXPECT_EQ(shot.error(), ScreenCaptureError::untrustedFile);
    EXPECT_TRUE(QFileInfo::exists(fifo));
}

}  // namespace
}  // namespace qm::portalscreencapturetests
