#include "Core/Execution/ProcessSpawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

extern char** environ;

namespace qm::ProcessSpawn {
namespace {

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool actionsReady = false;
    bool attributesReady = false;

    ~SpawnSetup() {
        if (actionsReady) posix_spawn_file_actions_destroy(&actions);
        if (attributesReady) posix_spawnattr_destroy(&attributes);
    }
};

std::vector<char*> pointersTo(std::vector<QByteArray>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::optional<Pipe> makePipe(int& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = errno;
        return std::nullopt;
    }
    return Pipe{fds[0], fds[1]};
}

void closeDescriptor(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<QByteArray> renderEnvironment(const std::optional<QMap<QString, QString>>& base,
                                          const QMap<QString, QString>& overrides) {
    std::map<QByteArray, QByteArray> variables;
    if (base) {
        for (auto it = base->cbegin(); it != base->cend(); ++it) variables[it.key().toUtf8()] = it.value().toUtf8();
    } else {
        // The application's own bytes, as they are: nothing is lost to a decoding.
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const QByteArray text(*entry);
            const auto separator = text.indexOf('=');
            if (separator <= 0) continue;
            variables.try_emplace(text.left(separator), text.mid(separator + 1));
        }
    }
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        variables.insert_or_assign(it.key().toUtf8(), it.value().toUtf8());
    }
    std::vector<QByteArray> rendered;
    rendered.reserve(variables.size());
    for (const auto& [name, value] : variables) rendered.push_back(name + '=' + value);
    std::sort(rendered.begin(), rendered.end());
    return rendered;
}

int spawn(const Request& request, pid_t& pid) {
    SpawnSetup setup;
    setup.actionsReady = posix_spawn_file_actions_init(&setup.actions) == 0;
    setup.attributesReady = setup.actionsReady && posix_spawnattr_init(&setup.attributes) == 0;
    if (!setup.actionsReady || !setup.attributesReady) return isolationFailed;

    // Input is duplicated first: opened before the pipes, it is the one that may sit
    // on a standard number the application left closed, which a later duplication
    // would overwrite. Then every descriptor above the standard three is closed, so
    // that one the application holds without close-on-exec reaches no program.
    bool configured = posix_spawn_file_actions_adddup2(&setup.actions, request.input, STDIN_FILENO) == 0 &&
                      posix_spawn_file_actions_adddup2(&setup.actions, request.output, STDOUT_FILENO) == 0 &&
                      posix_spawn_file_actions_adddup2(&setup.actions, request.error, STDERR_FILENO) == 0 &&
                      posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1) == 0;
    if (configured && request.directory) {
        configured = posix_spawn_file_actions_addchdir_np(&setup.actions, request.directory->constData()) == 0;
    }
    // Every signal at its default, unblocked, whatever this process ignores, handles
    // or blocks. And a session of its own: with the application's controlling terminal
    // an interactive login shell would be stopped by it (a background group may not
    // take the terminal) and any child could read the user's keys from /dev/tty. The
    // session is also a group of its own, with the child's pid, that can be signalled whole.
    sigset_t defaults;
    sigfillset(&defaults);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID;
    configured = configured && posix_spawnattr_setflags(&setup.attributes, flags) == 0 &&
                 posix_spawnattr_setsigdefault(&setup.attributes, &defaults) == 0 &&
                 posix_spawnattr_setsigmask(&setup.attributes, &unblocked) == 0;
    if (!configured) return isolationFailed;

    std::vector<QByteArray> argumentTexts;
    argumentTexts.reserve(static_cast<std::size_t>(request.arguments.size()) + 1);
    argumentTexts.push_back(request.path);
    for (const QString& argument : request.arguments) argumentTexts.push_back(argument.toUtf8());
    std::vector<char*> argv = pointersTo(argumentTexts);
    std::vector<QByteArray> environmentTexts = request.environment;
    std::vector<char*> envp = pointersTo(environmentTexts);
    return ::posix_spawn(&pid, request.path.constData(), &setup.actions, &setup.attributes, argv.data(), envp.data());
}

}  // namespace qm::ProcessSpawn
