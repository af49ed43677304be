#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "Core/Execution/TransactionalFileOperation.h"

namespace qm {
namespace {

using namespace TransactionalFileOperation;

const QString kTargetExists = QStringLiteral("The destination already exists. Quillmere did not overwrite it.");

QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }

}  // namespace

namespace TransactionalFileOperation {
static void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "{" << rawValue(outcome.state).toStdString() << ", \"" << outcome.message.toStdString() << "\", committed "
         << outcome.targetCommitted << ", removed " << outcome.sourceRemoved << ", partial "
         << outcome.partialChangesPossible << ", cleanup \"" << outcome.cleanupPath.value_or(QString()).toStdString()
         << "\"}";
}
}  // namespace TransactionalFileOperation

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void makeLink(const QString& target, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

// Every entry below `root`, hidden ones included, with what it holds: the content of
// a file, the target of a link, the permission bits of a folder.
std::map<QString, QByteArray> snapshot(const QString& root) {
    std::map<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = path.mid(root.size());
        if (info.isSymLink()) {
            char target[4096];
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            entries[relative] = "link -> " + QByteArray(target, length > 0 ? int(length) : 0);
        } else if (info.isDir()) {
            entries[relative] = "folder " + QByteArray::number(int(info.permissions()), 16);
        } else {
            entries[relative] = "file " + QByteArray::number(int(info.permissions()), 16) + " " + readFile(path);
        }
    }
    return entries;
}

QStringList privateLeftovers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".quillmere-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Something that runs an action once between two steps of an operation.
class TransactionalStepHook {
public:
    virtual ~TransactionalStepHook() = default;
    virtual bool fired() const = 0;
};

// Holds another process's first open of `file` until `action` has run. The kernel
// waits for our answer, so the action lands after the copy tool has started and
// before the commit however busy the machine is. Needs the right to watch opens
// (root); without it there is no gate.
class TransactionalCopyOpenGate final : public TransactionalStepHook {
public:
    static std::unique_ptr<TransactionalCopyOpenGate> create(const QString& file, std::function<void()> action) {
        const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
        if (fd < 0) return nullptr;
        const QByteArray path = QFile::encodeName(file);
        if (::fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.constData()) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<TransactionalCopyOpenGate>(new TransactionalCopyOpenGate(fd, path, std::move(action)));
    }
    ~TransactionalCopyOpenGate() override {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);  // lets any open still waiting go on
    }
    bool fired() const override { return m_fired; }

private:
    TransactionalCopyOpenGate(int fd, QByteArray path, std::function<void()> action)
        : m_fd(fd), m_path(std::move(path)), m_action(std::move(action)) {
        m_thread = std::thread([this] { watch(); });
    }

    void watch() {
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!m_stop) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
            if (count <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = count; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if ((event->mask & FAN_OPEN_PERM) && !m_fired && event->pid != ::getpid()) {
                    // Unwatched first, so the action may open the file itself.
                    ::fanotify_mark(m_fd, FAN_MARK_REMOVE, FAN_OPEN_PERM, AT_FDCWD, m_path.constData());
                    m_action();
                    m_fired = true;
                }
                if (event->mask & FAN_OPEN_PERM) {
                    const fanotify_response allow{event->fd, FAN_ALLOW};
                    [[maybe_unused]] const ssize_t written = ::write(m_fd, &allow, sizeof allow);
                }
                if (event->fd >= 0) ::close(event->fd);
            }
        }
    }

    int m_fd = -1;
    QByteArray m_path;
    std::function<void()> m_action;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_fired = false;
    std::thread m_thread;
};

// Runs `action` once, on its own thread, when an entry whose name begins with
// `prefix` is created in `folder`. Where no open gate can be had; it races the copy,
// so a very busy machine can commit before the action runs.
class CreationWatcher final : public TransactionalStepHook {
public:
    CreationWatcher(const QString& folder, QString prefix, std::function<void()> action)
        : m_prefix(std::move(prefix)), m_action(std::move(action)) {
        m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO);
        m_thread = std::thread([this] { watch(); });
    }
    ~CreationWatcher() override {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    bool fired() const override { return m_fired; }

private:
    void watch() {
        alignas(inotify_event) char buffer[4096];
        while (!m_stop && !m_fired) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len > 0 && QFile::decodeName(event->name).startsWith(m_prefix) && !m_fired) {
                    m_action();
                    m_fired = true;
                }
            }
        }
    }

    QString m_prefix;
    std::function<void()> m_action;
    int m_fd = -1;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_fired = false;
    std::thread m_thread;
};

class TransactionalFileOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        root = QDir(folder.path()).canonicalPath();
    }

    QString path(const QString& relative) const { return root + QLatin1Char('/') + relative; }

    Outcome perform(Action action, const QString& source, const QString& target,
                    const EffectCancellationTokenPtr& token = nullptr) const {
        return performBlocking(action, url(source), url(target), token);
    }

    // A second volume, when the machine has one to offer.
    static std::optional<QString> otherVolumeFolder(QTemporaryDir& holder, const QString& than) {
        struct stat here {};
        struct stat there {};
        if (!holder.isValid() || ::stat(QFile::encodeName(than).constData(), &here) != 0 ||
            ::stat(QFile::encodeName(holder.path()).constData(), &there) != 0 || here.st_dev == there.st_dev) {
            return std::nullopt;
        }
        return QDir(holder.path()).canonicalPath();
    }

    QTemporaryDir folder;
    QString root;
};

TEST_F(TransactionalFileOperationTest, RefusalsAreDecidedBeforeAnythingChanges) {
    writeFile(path(QStringLiteral("source.txt")), "source");
    writeFile(path(QStringLiteral("existing.txt")), "existing");
    writeFile(path(QStringLiteral("folder/inner.txt")), "inner");
    QDir().mkpath(path(QStringLiteral("folder/sub")));
    auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();

    const QString unsafe = QStringLiteral("The file operation requires safe absolute source and destination paths.");
    const QString noFolder = QStringLiteral("The destination folder does not exist.");
    const QString nested = QStringLiteral("A folder cannot be copied or moved inside itself.");
    const struct {
        const char* what;
        Action action;
        QUrl source;
        QUrl target;
        EffectCancellationTokenPtr token;
        Outcome expected;
    } cases[] = {
        {"existing target",
         Action::copy,
         url(path("source.txt")),
         url(path("existing.txt")),
         nullptr,
         {State::failed, kTargetExists}},
        {"rename to its own name",
         Action::move,
         url(path("source.txt")),
         url(path("source.txt")),
         nullptr,
         {State::failed, kTargetExists}},
        {"root as source", Action::move, url("/"), url(path("root")), nullptr, {State::failed, unsafe}},
        {"relative source",
         Action::copy,
         QUrl(QStringLiteral("source.txt")),
         url(path("copy")),
         nullptr,
         {State::failed, unsafe}},
        {"not a file URL",
         Action::copy,
         QUrl(QStringLiteral("https://example.com/a")),
         url(path("copy")),
         nullptr,
         {State::failed, unsafe}},
        {"missing source",
         Action::move,
         url(path("missing")),
         url(path("moved")),
         nullptr,
         {State::failed, QStringLiteral("The source no longer exists.")}},
        {"missing target folder",
         Action::copy,
         url(path("source.txt")),
         url(path("nowhere/copy")),
         nullptr,
         {State::failed, noFolder}},
        {"target folder is a file",
         Action::copy,
         url(path("source.txt")),
         url(path("existing.txt/copy")),
         nullptr,
         {State::failed, noFolder}},
        {"folder into itself",
         Action::move,
         url(path("folder")),
         url(path("folder/again")),
         nullptr,
         {State::failed, nested}},
        {"folder below itself",
         Action::copy,
         url(path("folder")),
         url(path("folder/sub/again")),
         nullptr,
         {State::failed, nested}},
        {"cancelled before",
         Action::copy,
         url(path("source.txt")),
         url(path("copy")),
         cancelled,
         {State::cancelled, QStringLiteral("The file operation was cancelled before it started.")}},
    };
    const auto before = snapshot(root);
    for (const auto& c : cases) {
        EXPECT_EQ(performBlocking(c.action, c.source, c.target, c.token), c.expected) << c.what;
        EXPECT_EQ(snapshot(root), before) << c.what;
    }
}

TEST_F(TransactionalFileOperationTest, AMoveIsTwoRenamesThatLeaveNothingBehind) {
    writeFile(path(QStringLiteral("a/report.txt")), "report");
    writeFile(path(QStringLiteral("a/deep/notes.md")), "notes");
    QDir().mkpath(path(QStringLiteral("ab")));
    writeFile(path(QStringLiteral("single.txt")), "single");
    const auto folderBefore = snapshot(path(QStringLiteral("a")));

    // A sibling whose name merely begins with the folder's is not inside it.
    const Outcome movedFolder = perform(Action::move, path(QStringLiteral("a")), path(QStringLiteral("ab/a")));
    const Outcome moved =
        perform(Action::move, path(QStringLiteral("single.txt")), path(QStringLiteral("ab/renamed.txt")));

    const Outcome expected{State::succeeded, QStringLiteral("The verified move was committed on one volume."), true,
                           true};
    EXPECT_EQ(movedFolder, expected);
    EXPECT_EQ(moved, expected);
    EXPECT_EQ(snapshot(path(QStringLiteral("ab/a"))), folderBefore);
    EXPECT_EQ(readFile(path(QStringLiteral("ab/renamed.txt"))), "single");
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("a"))));
    EXPECT_TRUE(privateLeftovers(root).isEmpty());
}

TEST_F(TransactionalFileOperationTest, ACopyAppearsCompleteAndLeavesTheSourceAsItWas) {
    writeFile(path(QStringLiteral("project/main.cpp")), "int main() {}\n");
    writeFile(path(QStringLiteral("project/tools/run.sh")), "#!/bin/sh\n");
    QFile::setPermissions(path(QStringLiteral("project/tools/run.sh")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(path(QStringLiteral("project/.hidden")), "dot");
    makeLink(QStringLiteral("main.cpp"), path(QStringLiteral("project/entry")));
    QDir().mkpath(path(QStringLiteral("backup")));
    const auto sourceBefore = snapshot(path(QStringLiteral("project")));

    const Outcome outcome = QCoro::waitFor(TransactionalFileOperation::perform(
        Action::copy, url(path(QStringLiteral("project"))), url(path(QStringLiteral("backup/project"))), nullptr));

    EXPECT_EQ(outcome,
              (Outcome{State::succeeded, QStringLiteral("The complete staged copy was atomically committed."), true}));
    EXPECT_EQ(snapshot(path(QStringLiteral("backup/project"))), sourceBefore);
    EXPECT_EQ(snapshot(path(QStringLiteral("project"))), sourceBefore);
    EXPECT_TRUE(privateLeftovers(path(QStringLiteral("backup"))).isEmpty());
}

TEST_F(TransactionalFileOperationTest, ALinkIsCopiedOrMovedAsItselfAndLinkedParentsAreResolved) {
    writeFile(path(QStringLiteral("real/data.txt")), "data");
    makeLink(path(QStringLiteral("real")), path(QStringLiteral("alias")));
    makeLink(QStringLiteral("data.txt"), path(QStringLiteral("real/shortcut")));

    EXPECT_EQ(
        perform(Action::copy, path(QStringLiteral("alias/shortcut")), path(QStringLiteral("alias/copied-link"))).state,
        State::succeeded);
    EXPECT_EQ(perform(Action::move, path(QStringLiteral("alias/shortcut")), path(QStringLiteral("moved-link"))).state,
              State::succeeded);

    EXPECT_EQ(QFileInfo(path(QStringLiteral("real/copied-link"))).symLinkTarget(),
              path(QStringLiteral("real/data.txt")));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("moved-link"))).isSymLink());
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("real/shortcut"))).exists());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("alias"))).isSymLink());  // the parent link stayed where it was
    EXPECT_EQ(readFile(path(QStringLiteral("real/data.txt"))), "data");
}

TEST_F(TransactionalFileOperationTest, AMoveToAnotherVolumeIsRefusedAndACopyThereWorks) {
    QTemporaryDir shm(QStringLiteral("/dev/shm/quillmere-test-XXXXXX"));
    const auto other = otherVolumeFolder(shm, root);
    if (!other) GTEST_SKIP() << "no second volume here";
    writeFile(path(QStringLiteral("movie.txt")), "frames");
    const auto before = snapshot(root);

    const Outcome refused =
        perform(Action::move, path(QStringLiteral("movie.txt")), *other + QStringLiteral("/movie.txt"));
    EXPECT_EQ(refused, (Outcome{State::failed,
                                QStringLiteral("Quillmere will not move this item across volumes because concurrent "
                                               "changes could be lost. Copy it first, verify the destination, then "
                                               "explicitly move the source to Trash.")}));
    EXPECT_EQ(snapshot(root), before);
    EXPECT_TRUE(snapshot(*other).empty());

    const Outcome copied =
        perform(Action::copy, path(QStringLiteral("movie.txt")), *other + QStringLiteral("/movie.txt"));
    EXPECT_EQ(copied.state, State::succeeded);
    EXPECT_EQ(readFile(*other + QStringLiteral("/movie.txt")), "frames");
}

TEST_F(TransactionalFileOperationTest, AFailedCopyReportsTheToolsErrorAndLeavesNoStage) {
    QDir().mkpath(path(QStringLiteral("out")));
    // Reading a process's memory from its start fails: the copy tool exits non-zero.
    const QString unreadable = QStringLiteral("/proc/%1/mem").arg(::getpid());
    const Outcome outcome = perform(Action::copy, unreadable, path(QStringLiteral("out/mem")));
    EXPECT_EQ(outcome.state, State::failed);
    EXPECT_TRUE(outcome.message.contains(QStringLiteral("Input/output error"))) << outcome.message.toStdString();
    EXPECT_EQ(outcome.message, outcome.message.trimmed());
    EXPECT_FALSE(outcome.targetCommitted);
    EXPECT_TRUE(snapshot(path(QStringLiteral("out"))).empty());
}

TEST_F(TransactionalFileOperationTest, ChangesDuringACopyStopItBeforeTheCommit) {
    const QByteArray large(16 * 1024 * 1024, 'x');
    const QString source = path(QStringLiteral("large.bin"));
    writeFile(source, large);
    QDir().mkpath(path(QStringLiteral("out")));
    const QString target = path(QStringLiteral("out/large.bin"));
    // Acts once the copy tool opens the source, after the stage exists and before the commit.
    const auto stageCreated = [&](std::function<void()> action) -> std::unique_ptr<TransactionalStepHook> {
        if (auto gate = TransactionalCopyOpenGate::create(source, action)) return gate;
        return std::make_unique<CreationWatcher>(path(QStringLiteral("out")), QStringLiteral(".quillmere-stage"),
                                                 std::move(action));
    };

    {
        SCOPED_TRACE("source modified while copying");
        auto watcher = stageCreated([&] {
            QFile file(source);
            if (file.open(QIODevice::Append)) file.write("more");
        });
        const Outcome outcome = perform(Action::copy, source, target);
        EXPECT_TRUE(watcher->fired());
        EXPECT_EQ(outcome.state, State::failed);
        EXPECT_TRUE(outcome.message ==
                        QStringLiteral("The source changed while it was being copied. No destination was committed.") ||
                    outcome.message ==
                        QStringLiteral("The source changed immediately before commit. No destination was committed."))
            << outcome.message.toStdString();
        EXPECT_TRUE(snapshot(path(QStringLiteral("out"))).empty());
    }
    {
        SCOPED_TRACE("destination taken before the commit");
        auto watcher = stageCreated([&] { writeFile(target, "someone else's"); });
        const Outcome outcome = perform(Action::copy, source, target);
        EXPECT_TRUE(watcher->fired());
        EXPECT_EQ(outcome, (Outcome{State::failed, QStringLiteral("The destination appeared before commit. Quillmere "
                                                                  "did not overwrite it.")}));
        EXPECT_EQ(readFile(target), "someone else's");
        EXPECT_TRUE(privateLeftovers(path(QStringLiteral("out"))).isEmpty());
        QFile::remove(target);
    }
    {
        SCOPED_TRACE("cancelled while copying");
        auto token = std::make_shared<EffectCancellationToken>();
        auto watcher = stageCreated([token] { token->cancel(); });
        const Outcome outcome = perform(Action::copy, source, target, token);
        EXPECT_TRUE(watcher->fired());
        EXPECT_EQ(outcome.state, State::cancelled) << outcome.message.toStdString();
        EXPECT_FALSE(outcome.partialChangesPossible);
        EXPECT_TRUE(snapshot(path(QStringLiteral("out"))).empty());
    }
}

}  // namespace
}  // namespace qm
