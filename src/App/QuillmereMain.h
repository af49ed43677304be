#pragma once

#include <functional>

#include <QString>

namespace qm::QuillmereMain {

// The process entry: single instance, signals, the application and its event loop.
int main(int argc, char** argv);

// A handler that does nothing, with SA_RESTART: unlike SIG_IGN it is reset to the
// default action in children started with exec, so agents and tools get the
// ordinary SIGPIPE and SIGTERM behaviour.
void installNoOpSignalHandler(int signal);

// Takes the exclusive, non-blocking lock on "instance.lock" in the folder (created
// 0700, file 0600, descriptor close-on-exec). Returns the descriptor that holds the
// lock for the rest of the process, or -1 when the lock cannot be had.
int acquireSingleInstanceLock(const QString& supportDirectory);

// SIGTERM: the handler writes to a self-pipe; a watcher thread arms a hard exit
// (status 0) 5 s after the first signal and hands the request to the termination
// target. Later signals are ignored. Installed first thing in main().
void installTerminationSignalHandler();
// What a termination request does on the main loop; posted once. A request that came
// before there was a target is delivered when it is set.
void setTerminationTarget(std::function<void()> onMainThread);

inline constexpr int kHardExitSeconds = 5;

// The open files the process allows itself: its soft limit is raised to this, or to the
// hard limit when that is lower. Nothing here waits on descriptors with select(), so a
// descriptor past 1,024 is as good as any.
inline constexpr long openFileLimit = 65536;
// Raises the soft limit on open files as far as `openFileLimit`; a failure leaves it.
void raiseOpenFileLimit();

}  // namespace qm::QuillmereMain
