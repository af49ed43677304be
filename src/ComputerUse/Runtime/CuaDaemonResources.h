#pragma once

#include <optional>

#include <QMap>
#include <QString>

// Where the control daemon's files lie beside the application: executables in
// "<applicationDirectory>/../libexec/quillmere/", data in "../share/quillmere/".
namespace qm::CuaDaemonResources {

// The resource's path when that file is there; none otherwise.
std::optional<QString> locate(const QString& applicationDirectory, const QString& name,
                              const std::optional<QString>& extension);

// "QUILLMERE_CUA_DRIVER_PATH", for a system without a bundled daemon: only an absolute
// path to a regular executable file owned by this user or root and writable by no one
// else (a link is followed to that file). Its use is logged.
std::optional<QString> overridePath();
// The same check for any path.
bool isTrustedExecutable(const QString& path);

// The resource for a daemon's start: the bundled file, else (the executable only) the
// override. A deterministic harness run takes the override first, since its desktop is
// not the real one a bundled daemon would act on.
std::optional<QString> resource(const QString& applicationDirectory, const QString& name,
                                const std::optional<QString>& extension);

// This process's environment as a map.
QMap<QString, QString> processEnvironment();

}  // namespace qm::CuaDaemonResources
