#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/TelemetryStore.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Binding/ScreenTargetBinder.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/InMemoryUserDefaults.h"

namespace qm::localtargetstagestests {
namespace {

using namespace std::chrono_literals;

struct RecordedCall {
    QString tool;
    QJsonObject result;
    qint64 durationMs = 0;
};

// Fails the test, and lets a blocked reader go, when a FIFO's reader is still waiting for a
// writer long after any read should have returned.
class FifoWatchdog {
public:
    explicit FifoWatchdog(QString fifo) : m_fifo(std::move(fifo)), m_thread([this] { watch(); }) {}
    ~FifoWatchdog() { finish(); }

    // True when the watched call had to be let go.
    bool finish() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return m_blocked;
    }

private:
    void watch() {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, 10s, [this] { return m_done; })) return;
        m_blocked = true;
        const int writer = ::open(QFile::encodeName(m_fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }

    QString m_fifo;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_blocked = false;
    std::thread m_thread;
};

// The gate over a real ledger file, real telemetry, the manual clock and real files in a
// temporary folder; handlers count what reaches them unless the real file handler is kept.
class LocalTargetStagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(files.isValid());
        auto opened = ActionLedger::open(folder.filePath(QStringLiteral("action-ledger.json")), {}, clock);
        ASSERT_TRUE(opened.has_value());
        ledger = std::move(*opened);
        ToolRouter::Services services;
        services.clock = &clock;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.telemetry = &telemetry;
        gate.voiceActionTraces = &traces;
        // Every call is authorised; the hook sees each call as the gate bound it.
        gate.hooks.authorizationDenial = [this](ToolName, const QJsonObject& args, const GateBindings& bound,
                                                const ToolExecutionContext&) {
            authorised.append({args, bound});
            if (beforeHandler) beforeHandler();
            return std::optional<QString>();
        };
        orchestrator = std::make_unique<Orchestrator>(services, gate);
        QObject::connect(&telemetry, &TelemetryStore::callRecorded,
                         [this](const QString& tool, const QJsonObject& result, qint64 ms) {
                             recorded.append({tool, result, ms});
                         });
    }

    void TearDown() override {
        orchestrator.reset();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    void countingHandler(ToolName tool) {
        orchestrator->router().setHandler(
            tool, [this, tool](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr) {
                received[tool].append(args);
                return ready(ToolResults::succeeded(true));
            });
    }
    static QCoro::Task<QJsonObject> ready(QJsonObject result) { co_return result; }

    static ToolExecutionContext finalContext(const QString& callID = QStringLiteral("call-1")) {
        ToolExecutionContext context;
        context.userIntent = QStringLiteral("read my note");
        context.authorityIsFinal = true;
        context.conversationID = QStringLiteral("conversation-1");
        context.callID = callID;
        context.sessionGeneration = 1;
        context.userIntentEpoch = 4;
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
        return context;
    }

    QJsonObject execute(const QString& name, const QJsonObject& args,
                        const ToolExecutionContext& context = finalContext()) {
        return QCoro::waitFor(orchestrator->execute(name, args, context));
    }
    QJsonObject executeAdmitted(const QString& name, const QJsonObject& args,
                                const ToolExecutionContext& context = finalContext()) {
        return QCoro::waitFor(orchestrator->executeAdmitted(name, args, context));
    }

    QString write(const QString& name, const QByteArray& bytes) const {
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return file.fileName();
    }
    QString link(const QString& name, const QString& target) const {
        const QString path = files.filePath(name);
        EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
        return path;
    }
    QString fifo(const QString& name) const {
        const QString path = files.filePath(name);
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }
    // What `stat -L` says of the path.
    static struct stat followed(const QString& path) {
        struct stat status {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        return status;
    }
    QString canonical(const QString& name) const {
        return QDir(files.path()).canonicalPath() + QLatin1Char('/') + name;
    }

    struct Authorised {
        QJsonObject args;
        GateBindings bound;
    };

    QTemporaryDir folder;
    QTemporaryDir files;
    ManualClock clock;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    TelemetryStore telemetry{clock, Analytics::Services{defaults, nullptr}};
    VoiceActionTraceStore traces{clock};
    std::unique_ptr<ActionLedger> ledger;
    std::unique_ptr<Orchestrator> orchestrator;
    QHash<ToolName, QList<QJsonObject>> received;
    QList<RecordedCall> recorded;
    QList<Authorised> authorised;
    std::function<void()> beforeHandler;
};

TEST_F(LocalTargetStagesTest, ALinkBindsItsTargetsCanonicalPathDeviceAndInode) {
    const QString note = write(QStringLiteral("note.txt"), "remember the milk");
    const QString linked = link(QStringLiteral("shortcut"), note);
    QDir().mkpath(files.filePath(QStringLiteral("docs")));
    const QString folderLink = link(QStringLiteral("docs-link"), files.filePath(QStringLiteral("docs")));
    countingHandler(ToolName::readFile);
    countingHandler(ToolName::listFolder);

    const struct {
        const char* tool;
        QString path;
        QString canonicalName;
        const char* kind;
    } cases[] = {
        {"read_file", linked, QStringLiteral("note.txt"), "regularFile"},
        {"list_folder", folderLink, QStringLiteral("docs"), "directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const QJsonObject result = execute(QString::fromLatin1(c.tool), {{QStringLiteral("path"), c.path}});
        EXPECT_FALSE(result.contains(QStringLiteral("error"))) << QJsonDocument(result).toJson().toStdString();
        const QList<QJsonObject>& seen = received.value(*toolName(QString::fromLatin1(c.tool)));
        ASSERT_EQ(seen.size(), 1);
        const struct stat target = followed(c.path);
        EXPECT_EQ(seen.first().value(QStringLiteral("_resolved_fs_path")).toString(), canonical(c.canonicalName));
        EXPECT_EQ(seen.first().value(QStringLiteral("_resolved_fs_device")).toString(),
                  QString::number(static_cast<quint64>(target.st_dev)));
        EXPECT_EQ(seen.first().value(QStringLiteral("_resolved_fs_inode")).toString(),
                  QString::number(static_cast<quint64>(target.st_ino)));
        EXPECT_EQ(seen.first().value(QStringLiteral("_resolved_fs_kind")).toString(), QString::fromLatin1(c.kind));
    }
}

TEST_F(LocalTargetStagesTest, TheFileHandlerReadsTheTextOfALinkedNoteThroughTheGate) {
    const QString note = write(QStringLiteral("note.txt"), "remember the milk");
    const QJsonObject result =
        execute(QStringLiteral("read_file"), {{QStringLiteral("path"), link(QStringLiteral("shortcut"), note)}});
    EXPECT_EQ(result.value(QStringLiteral("content")).toString(), QStringLiteral("remember the milk"));
    EXPECT_FALSE(result.contains(QStringLiteral("error")));
}

// The model may name an entry's identity; only the gate's binding of "path" reaches the handler.
TEST_F(LocalTargetStagesTest, AnEntryIdentityTheCallerSendsNeverReachesTheHandler) {
    const QString note = write(QStringLiteral("note.txt"), "mine");
    const QString other = write(QStringLiteral("secret.txt"), "not yours");
    const struct stat otherStatus = followed(other);
    const struct stat noteStatus = followed(note);
    const QJsonObject args{{QStringLiteral("path"), note},
                           {QStringLiteral("_resolved_fs_path"), other},
                           {QStringLiteral("_resolved_fs_device"), QString::number(otherStatus.st_dev)},
                           {QStringLiteral("_resolved_fs_inode"), QString::number(otherStatus.st_ino)},
                           {QStringLiteral("_resolved_fs_kind"), QStringLiteral("regularFile")},
                           {QStringLiteral("_resolved_fs_extra"), QStringLiteral("x")}};
    countingHandler(ToolName::readFile);
    const struct {
        const char* entry;
        std::function<QJsonObject()> run;
    } cases[] = {
        {"execute", [&] { return execute(QStringLiteral("read_file"), args); }},
        {"admitted", [&] { return executeAdmitted(QStringLiteral("read_file"), args); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        received.clear();
        c.run();
        ASSERT_EQ(received.value(ToolName::readFile).size(), 1);
        const QJsonObject seen = received.value(ToolName::readFile).first();
        EXPECT_EQ(seen.value(QStringLiteral("_resolved_fs_path")).toString(), canonical(QStringLiteral("note.txt")));
        EXPECT_EQ(seen.value(QStringLiteral("_resolved_fs_inode")).toString(), QString::number(noteStatus.st_ino));
        EXPECT_FALSE(seen.contains(QStringLiteral("_resolved_fs_extra")));
    }
    // And a path that binds nothing is refused, whatever identity came with it.
    QJsonObject unbound = args;
    unbound.insert(QStringLiteral("path"), files.path());
    EXPECT_EQ(execute(QStringLiteral("read_file"), unbound).value(QStringLiteral("status")).toString(),
              QStringLiteral("failed"));
}

TEST_F(LocalTargetStagesTest, APathThatBindsNoEntryOfTheToolsKindIsRefusedAndCountedAtZero) {
    const QString fileRefusal = QStringLiteral(
        "That file could not be bound to one exact local filesystem entry. Name its explicit path and try again.");
    const QString folderRefusal = QStringLiteral(
        "That folder could not be bound to one exact local filesystem entry. Name its explicit path and try again.");
    const QString note = write(QStringLiteral("note.txt"), "text");
    const QString pipe = fifo(QStringLiteral("pipe"));
    countingHandler(ToolName::readFile);
    countingHandler(ToolName::listFolder);
    const struct {
        const char* name;
        const char* tool;
        QJsonObject args;
        QString error;
    } cases[] = {
        {"a folder to read", "read_file", {{QStringLiteral("path"), files.path()}}, fileRefusal},
        {"a file to list", "list_folder", {{QStringLiteral("path"), note}}, folderRefusal},
        {"a FIFO", "read_file", {{QStringLiteral("path"), pipe}}, fileRefusal},
        {"a link to a FIFO",
         "read_file",
         {{QStringLiteral("path"), link(QStringLiteral("to-pipe"), pipe)}},
         fileRefusal},
        {"nothing there", "read_file", {{QStringLiteral("path"), files.filePath(QStringLiteral("gone"))}}, fileRefusal},
        {"a blank path", "read_file", {{QStringLiteral("path"), QStringLiteral(" \n ")}}, fileRefusal},
        {"no path", "list_folder", {}, folderRefusal},
        {"a path that is no text", "read_file", {{QStringLiteral("path"), 7}}, fileRefusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorded.clear();
        FifoWatchdog watchdog(pipe);
        const QJsonObject result = execute(QString::fromLatin1(c.tool), c.args);
        EXPECT_FALSE(watchdog.finish()) << "the call blocked";
        EXPECT_EQ(result, (QJsonObject{{QStringLiteral("error"), c.error}, {QStringLiteral("status"), "failed"}}));
        ASSERT_EQ(recorded.size(), 1);
        EXPECT_EQ(recorded.first().tool, QString::fromLatin1(c.tool));
        EXPECT_EQ(recorded.first().durationMs, 0);
    }
    EXPECT_TRUE(received.isEmpty());
    EXPECT_TRUE(authorised.isEmpty());
}

// Between the binding and the read the path may be given to a FIFO: the read answers that
// the file changed, without waiting for a writer.
TEST_F(LocalTargetStagesTest, AFifoSwappedInAfterTheBindingIsNotReadAndDoesNotBlock) {
    const QString note = write(QStringLiteral("note.txt"), "original");
    beforeHandler = [&] {
        QFile::remove(note);
        ASSERT_EQ(::mkfifo(QFile::encodeName(note).constData(), 0600), 0);
    };
    FifoWatchdog watchdog(note);
    const QJsonObject result = execute(QStringLiteral("read_file"), {{QStringLiteral("path"), note}});
    EXPECT_FALSE(watchdog.finish()) << "the read blocked";
    EXPECT_EQ(result,
              (QJsonObject{{QStringLiteral("error"), QStringLiteral("The approved file changed before it could be "
                                                                    "read. Ask again using its current path.")},
                           {QStringLiteral("status"), QStringLiteral("failed")}}));
}

// One observed screen frame vouches for one command; the frame's words never reach the shell.
TEST_F(LocalTargetStagesTest, AScreenFrameAuthorisesOneShellCommandAndItsWordsNeverReachTheHandler) {
    countingHandler(ToolName::runShell);
    orchestrator->screenBinder().setScreenCommandObservation(
        ScreenTargetBinder::CommandObservation{QStringLiteral("frame-7"), QStringLiteral("conversation-1"), 1, 4});
    const QJsonObject args{{QStringLiteral("command"), QStringLiteral("ls")},
                           {QStringLiteral("source"), QStringLiteral("Screen_GROUNDED")},
                           {QStringLiteral("screen_frame_token"), QStringLiteral("frame-7")},
                           {QStringLiteral("_resolved_screen_command_authority"), true}};

    const QJsonObject first = execute(QStringLiteral("run_shell"), args, finalContext(QStringLiteral("call-1")));
    const QJsonObject second = execute(QStringLiteral("run_shell"), args, finalContext(QStringLiteral("call-2")));

    ASSERT_EQ(authorised.size(), 2);
    EXPECT_TRUE(authorised[0].bound.screen.commandAuthority);
    EXPECT_FALSE(authorised[1].bound.screen.commandAuthority);
    EXPECT_FALSE(orchestrator->screenBinder().screenCommandObservation().has_value());
    for (const Authorised& call : authorised) {
        EXPECT_FALSE(call.args.contains(QStringLiteral("source")));
        EXPECT_FALSE(call.args.contains(QStringLiteral("screen_frame_token")));
        EXPECT_FALSE(call.args.contains(QStringLiteral("_resolved_screen_command_authority")));
    }
    // A command read off the screen is read back to the user before it runs.
    EXPECT_EQ(first.value(QStringLiteral("status")).toString(), QStringLiteral("confirmation_required"));
    EXPECT_FALSE(second.contains(QStringLiteral("error")));
    ASSERT_EQ(received.value(ToolName::runShell).size(), 1);
    EXPECT_EQ(received.value(ToolName::runShell).first(),
              (QJsonObject{{QStringLiteral("command"), QStringLiteral("ls")}}));
}

TEST_F(LocalTargetStagesTest, AFrameOfAnotherTurnOrWithoutTheFinalPlanAuthorisesNothing) {
    countingHandler(ToolName::runShell);
    const QJsonObject args{{QStringLiteral("command"), QStringLiteral("ls")},
                           {QStringLiteral("source"), QStringLiteral("screen_grounded")},
                           {QStringLiteral("screen_frame_token"), QStringLiteral("frame-7")}};
    ToolExecutionContext laterTurn = finalContext();
    laterTurn.userIntentEpoch = 5;
    ToolExecutionContext notFinal = finalContext();
    notFinal.semanticAuthority = ToolSemanticAuthority::legacyLocalText;
    QJsonObject otherFrame = args;
    otherFrame.insert(QStringLiteral("screen_frame_token"), QStringLiteral("frame-8"));
    QJsonObject noSource = args;
    noSource.remove(QStringLiteral("source"));
    const struct {
        const char* name;
        QJsonObject args;
        ToolExecutionContext context;
    } cases[] = {
        {"another turn", args, laterTurn},
        {"no final plan", args, notFinal},
        {"another frame", otherFrame, finalContext()},
        {"no source", noSource, finalContext()},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        authorised.clear();
        // Each case is a request of its own, its frame observed in that request (one request
        // runs a command once): the case's epoch stands 100 apart from the others.
        const quint64 offset = 100 * quint64(n + 1);
        orchestrator->screenBinder().setScreenCommandObservation(ScreenTargetBinder::CommandObservation{
            QStringLiteral("frame-7"), QStringLiteral("conversation-1"), 1, 4 + offset});
        ToolExecutionContext context = c.context;
        context.userIntentEpoch = context.userIntentEpoch.value_or(0) + offset;
        context.callID = QStringLiteral("call-%1").arg(++n);
        execute(QStringLiteral("run_shell"), c.args, context);
        ASSERT_EQ(authorised.size(), 1);
        EXPECT_FALSE(authorised.first().bound.screen.commandAuthority);
        EXPECT_FALSE(authorised.first().args.contains(QStringLiteral("source")));
        EXPECT_FALSE(authorised.first().args.contains(QStringLiteral("screen_frame_token")));
        EXPECT_TRUE(orchestrator->screenBinder().screenCommandObservation().has_value());
    }
}

}  // namespace
}  // namespace qm::localtargetstagestests
