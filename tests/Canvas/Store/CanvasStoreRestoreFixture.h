#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/ScriptedAgentChatSession.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm::test {

// A canvas store over real workspace files and a terminal manager whose login shell
// sees only a private bin folder, so a test decides which agent programs exist.
class CanvasStoreRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        home = folder.filePath(QStringLiteral("home"));
        bin = folder.filePath(QStringLiteral("bin"));
        projectA = folder.filePath(QStringLiteral("projectA"));
        projectB = folder.filePath(QStringLiteral("projectB"));
        for (const QString& path : {home, bin, projectA, projectB}) QDir().mkpath(path);

        const QString zdotdir = folder.filePath(QStringLiteral("zdotdir"));
        writeBytes(zdotdir + QStringLiteral("/.zshrc"), "export PATH='" + QFile::encodeName(bin) + "'\n");
        hadZdotdir = qEnvironmentVariableIsSet("ZDOTDIR");
        previousZdotdir = qgetenv("ZDOTDIR");
        qputenv("ZDOTDIR", QFile::encodeName(zdotdir));

        const QString quiet = folder.filePath(QStringLiteral("quiet-zdotdir"));
        QDir().mkpath(quiet);
        terminals.setHomeDirectory(home);
        TerminalSession::Services sessionServices = terminals.sessionServices();
        sessionServices.homeDirectory = home;
        sessionServices.temporaryDirectory = folder.path();
        sessionServices.environment.insert(QStringLiteral("ZDOTDIR"), quiet);
        // The fake agents resume any conversation they are asked for: none is checked on disk.
        sessionServices.conversations.wroteConversation = {};
        terminals.setSessionServices(std::move(sessionServices));
        store.agents().setHomeDirectory(home);
        chatFactory.install(chats);
        workspaces.replaceForTesting({}, std::nullopt);
    }

    void TearDown() override {
        terminals.terminateAll();
        if (hadZdotdir)
            qputenv("ZDOTDIR", previousZdotdir);
        else
            qunsetenv("ZDOTDIR");
    }

    static void writeBytes(const QString& path, const QByteArray& data) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }
    static QByteArray readBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // An agent program in the login shell's PATH: it notes its arguments, then runs the
    // fake agent in that agent's style.
    void installAgent(AgentKind agent) {
        const QString name = *executableName(agent);
        const QString path = bin + u'/' + name;
        const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                  QFile::encodeName(folder.filePath(name + QStringLiteral(".args"))) + "'\nexec '" +
                                  QByteArray(QM_TEST_PROGRAMS_DIR "/fake-agent") + "' --style " +
                                  rawValue(agent == AgentKind::shell ? AgentKind::claude : agent).toUtf8() + "\n";
        writeBytes(path, script);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QUuid addWorkspace(const QString& folderPath) {
        const auto created = workspaces.create(folderPath);
        EXPECT_TRUE(created);
        return created ? created->id : QUuid();
    }
    QUuid activeWorkspace(const QString& folderPath) {
        const QUuid id = addWorkspace(folderPath);
        EXPECT_TRUE(workspaces.activate(id));
        return id;
    }
    QString canvasFile(const QUuid& workspaceID) const { return workspaces.canvasFilePath(workspaceID); }
    // The file once this turn's added cards are written: a burst of them is saved when its
    // turn of the event loop ends.
    QJsonObject savedCanvas(const QUuid& workspaceID) const {
        QCoreApplication::sendPostedEvents();
        return QJsonDocument::fromJson(readBytes(canvasFile(workspaceID))).object();
    }
    // The canvas files and their set-aside copies, without the workspace index.
    QStringList canvasFiles() const {
        QStringList files = QDir(workspaces.directoryPath()).entryList({QStringLiteral("*.json*")}, QDir::Files);
        files.removeIf([](const QString& name) { return name.startsWith(QStringLiteral("index.json")); });
        return files;
    }

    static QJsonObject canvas(const QJsonArray& nodes, QJsonObject extra = {}) {
        QJsonObject root{{"nodes", nodes}, {"offsetX", 12}, {"offsetY", -30}, {"scale", 0.8}};
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) root.insert(it.key(), it.value());
        return root;
    }
    void writeCanvas(const QUuid& workspaceID, const QJsonObject& root) {
        writeBytes(canvasFile(workspaceID), QJsonDocument(root).toJson(QJsonDocument::Compact));
    }

    static QJsonObject frame(const QString& kind, const QString& title, double x, double y) {
        return {{"kind", kind},   {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                {"title", title}, {"x", x},
                {"y", y},         {"width", 500},
                {"height", 300}};
    }
    static QJsonObject terminalCard(AgentKind agent, const QString& title, double x = 0, double y = 0,
                                    QJsonObject extra = {}) {
        QJsonObject card = frame(QStringLiteral("terminal"), title, x, y);
        card.insert("agent", rawValue(agent));
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) card.insert(it.key(), it.value());
        return card;
    }

    QString writeImage(const QString& name) {
        const QString path = folder.filePath(name);
        QImage image(QSize(40, 20), QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    QStringList restore() {
        auto task = store.restore();
        return QCoro::waitFor(task);
    }

    const CanvasNode* card(const QString& title) const {
        for (const CanvasNode& each : store.nodes())
            if (each.title == title) return &each;
        return nullptr;
    }

    QTemporaryDir folder;
    QString home;
    QString bin;
    QString projectA;
    QString projectB;
    QByteArray previousZdotdir;
    bool hadZdotdir = false;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.filePath(QStringLiteral("support")), folder.path(), clock};
    AgentChatManager chats;
    ScriptedChatFactory chatFactory;
    CanvasStore store{terminals, workspaces, chats, clock};
};

}  // namespace qm::test
