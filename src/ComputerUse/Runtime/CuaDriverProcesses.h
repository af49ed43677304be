#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>

#include <QString>

#include "ComputerUse/Runtime/ComputerUseDriverError.h"
#include "ComputerUse/Runtime/ComputerUseDriverLaunchPolicy.h"

// What the lifeline asks of running processes: /proc's account of one, whether it is a
// control daemon and whether its starter is gone. Any thread; no state.
namespace qm::CuaDriverProcesses {

// None for identifiers below 1, for processes that are gone, and for ones that have
// ended but are not reaped yet (they can no longer act).
std::optional<ComputerUseDriverLaunchPolicy::LiveProcess> liveProcess(pid_t pid);

// A process's executable, without the " (deleted)" the system adds once the file was
// replaced; empty when it cannot be read.
QString executableOf(pid_t pid);

// A control daemon: its command name begins with "cua-driver" and its executable is the
// installed daemon or `configuredDaemonPath` (when not empty).
bool isDaemon(const ComputerUseDriverLaunchPolicy::LiveProcess& process, const QString& configuredDaemonPath);

// Its starter is gone: re-parented to init, or to any process that is not this
// application (a subreaper adopts orphans on Linux).
bool isOrphan(const ComputerUseDriverLaunchPolicy::LiveProcess& process);

// A process descriptor for `pid`, close-on-exec; -1 when the process is gone.
int openProcessDescriptor(pid_t pid);
// True when the signal reached the process the descriptor names.
bool sendSignal(int processDescriptor, int signal);
// Whether the process the descriptor names has ended (reaped or not).
bool hasEnded(int processDescriptor);

// Removes a daemon's runtime folder and what it holds, without following links. An entry
// the ending daemon removes itself meanwhile (its socket) counts as removed, and a file it
// writes while the folder goes is removed on a second pass. True when the folder is gone.
bool removeRuntimeFolder(const QString& folder);

// A new daemon runtime folder "quillmere-cua-<uid>-<uuid>", 0700, directly in the user's
// runtime root, which must already be there.
std::expected<QString, ComputerUseDriverError> makeRuntimeFolder(const QString& runtimeRoot);

// The host identity a daemon serves: the application's own, else the debug build's.
QString hostIdentity(const QString& appId);

}  // namespace qm::CuaDriverProcesses
