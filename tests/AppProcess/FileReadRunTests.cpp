// The real application reading local files end to end: the model, served by the local fake
// of the Live service, asks for a note through a link, then for a FIFO. The note is read
// through the entry the gate bound; the FIFO is refused before anything opens it, and the
// application goes on answering.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Support/FakeLiveServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kFileReadRunKey[] = "AIzaFileReadRunTestKey00000000000000000";

using FileReadRunTest = DesktopRunTest;

TEST_F(FileReadRunTest, ALinkedNoteIsReadAndAFifoIsRefusedWhileTheAppStaysResponsive) {
    if (const auto missing = missingTool()) GTEST_SKIP() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(2));

    ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_NO_FATAL_FAILURE(prepareHome(home.path(), QString::fromLatin1(kFileReadRunKey)));
    const QString programs = home.filePath(QStringLiteral("programs"));
    ASSERT_TRUE(QDir().mkpath(programs));
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("notes"))));
    {
        QFile note(home.filePath(QStringLiteral("notes/note.txt")));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("remember the milk");
    }
    const QString shortcut = home.filePath(QStringLiteral("shortcut-note"));
    ASSERT_EQ(::symlink("notes/note.txt", QFile::encodeName(shortcut).constData()), 0);
    const QString pipe = home.filePath(QStringLiteral("pipe-note"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    showOnDesktop(app, programs);
    app.useFakeLiveServer(server, identity);
    app.start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();
    ASSERT_TRUE(waitForPill().has_value()) << "no voice pill on the screen\n" << app.log().toStdString();

    const QString request = QStringLiteral("read the file shortcut note and then read the file pipe note");
    ASSERT_TRUE(typeRequest(request)) << "the keyboard button did not open the composer\n" << app.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !server.connections().empty(); }, 30s))
        << "the typed request opened no session\n"
        << app.log().toStdString();
    const FakeLiveServer::Connection& session = *server.connections().back();
    ASSERT_TRUE(reachedService(session, request.toUtf8().constData())) << app.log().toStdString();

    const auto read = [&](const QString& id, const QString& path) -> std::optional<QJsonObject> {
        server.sendToolCall(id, QStringLiteral("file_tool"),
                            QJsonObject{{QStringLiteral("action"), QStringLiteral("read")},
                                        {QStringLiteral("path"), path}});
        if (!waitUntil([&] { return !session.toolResponses(id).isEmpty(); }, 40s)) return std::nullopt;
        return session.toolResponses(id).front();
    };
    const std::optional<QJsonObject> note = read(QStringLiteral("r1"), shortcut);
    ASSERT_TRUE(note.has_value()) << "the read was never answered\n" << app.log().toStdString();
    EXPECT_EQ(note->value(QStringLiteral("content")).toString(), QStringLiteral("remember the milk"))
        << compact(*note).toStdString();

    const std::optional<QJsonObject> fifo = read(QStringLiteral("r2"), pipe);
    ASSERT_TRUE(fifo.has_value()) << "the FIFO read was never answered\n" << app.log().toStdString();
    EXPECT_EQ(fifo->value(QStringLiteral("status")).toString(), QStringLiteral("failed")) << compact(*fifo).toStdString();
    EXPECT_EQ(fifo->value(QStringLiteral("error")).toString(),
              QStringLiteral("That file could not be bound to one exact local filesystem entry. Name its explicit path "
                             "and try again."))
        << compact(*fifo).toStdString();

    // Still answering after the FIFO.
    const std::optional<QJsonObject> again = read(QStringLiteral("r3"), shortcut);
    ASSERT_TRUE(again.has_value()) << "the application stopped answering\n" << app.log().toStdString();
    EXPECT_EQ(again->value(QStringLiteral("content")).toString(), QStringLiteral("remember the milk"))
        << compact(*again).toStdString();
}

}  // namespace
}  // namespace qm::test
