#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "PlatformFakes/RecordingFileLauncher.h"
#include "Support/TestSupport.h"

namespace qm::test {

// A router with the toolkit installed, in a temporary home folder that also stands in
// for HOME and XDG_DATA_HOME while the test runs (the Trash goes there).
class FileToolsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        home = QFileInfo(m_dir.path()).canonicalFilePath();
        m_savedHome = qgetenv("HOME");
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        m_hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
        ToolRouter::Services services;
        services.clock = &clock;
        services.homeDirectory = home;
        services.toolkit.launcher = launcher;
        router = std::make_unique<ToolRouter>(services);
    }

    void TearDown() override {
        router.reset();
        qputenv("HOME", m_savedHome);
        if (m_hadDataHome)
            qputenv("XDG_DATA_HOME", m_savedDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    QJsonObject call(ToolName tool, const QJsonObject& args,
                     EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        return QCoro::waitFor(router->route(tool, args, ToolExecutionContext{}, std::move(token)));
    }

    QString at(const QString& relative) const { return home + u'/' + relative; }
    void write(const QString& relative, const QByteArray& bytes = "x", qint64 secondsAgo = 0) {
        writeDatedFile(at(relative), bytes, secondsAgo);
    }

    static EffectCancellationTokenPtr cancelledToken() {
        auto token = std::make_shared<EffectCancellationToken>();
        token->cancel();
        return token;
    }

    ManualClock clock{QDateTime::currentDateTimeUtc()};
    std::shared_ptr<RecordingFileLauncher> launcher = std::make_shared<RecordingFileLauncher>();
    QString home;
    std::unique_ptr<ToolRouter> router;

private:
    QTemporaryDir m_dir;
    QByteArray m_savedHome;
    QByteArray m_savedDataHome;
    bool m_hadDataHome = false;
};

}  // namespace qm::test
