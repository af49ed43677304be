#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// The spawning shared by the application's child-process runners: close-on-exec
// pipes, the environment rendered from a base and overrides, and posix_spawn with
// only the three standard descriptors handed on, every signal at its default and a
// session of its own, away from the application's controlling terminal.
namespace qm::ProcessSpawn {

struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
};

// Close-on-exec at birth: a program spawned meanwhile by another thread must not
// inherit our ends and hold the pipe open. On failure, the errno.
std::optional<Pipe> makePipe(int& error);

void closeDescriptor(int& fd);

// "NAME=value" entries, sorted. With no base, the application's own environment as
// its bytes stand; the overrides replace same-named variables.
std::vector<QByteArray> renderEnvironment(const std::optional<QMap<QString, QString>>& base,
                                          const QMap<QString, QString>& overrides);

struct Request {
    QByteArray path;        // also the first argument
    QStringList arguments;  // after the first
    std::vector<QByteArray> environment;
    std::optional<QByteArray> directory;
    int input = -1;
    int output = -1;
    int error = -1;
};

// The isolation of the child could not be set up; nothing was started.
inline constexpr int isolationFailed = -1;

// 0 and the child's pid, or the errno of the failed spawn, or isolationFailed.
int spawn(const Request& request, pid_t& pid);

}  // namespace qm::ProcessSpawn
