#include "Agents/Installers/CursorAgentInstallError.h"

#include <cstring>

namespace qm::CursorAgentVerifiedInstaller {

QString describe(const InstallError& error) {
    using Case = InstallError::Case;
    switch (error.kind) {
    case Case::unsafeDirectory:
        return QStringLiteral("Quillmere stopped because an install directory is a symlink or non-directory: ") +
               error.payload;
    case Case::existingVersion:
        return QStringLiteral("Cursor Agent version ") + error.payload +
               QStringLiteral(" is already present. Quillmere will not overwrite an existing version directory.");
    case Case::download: return QStringLiteral("The bounded Cursor Agent download failed: ") + error.payload;
    case Case::packageLayout:
        return QStringLiteral("Cursor's package had an unexpected or unsafe file: ") + error.payload;
    case Case::signature:
        return QStringLiteral("Cursor's required native component did not match the digest reviewed for this build: ") +
               error.payload;
    case Case::link:
        return QStringLiteral("Quillmere preserved an existing command path it does not own: ") + error.payload;
    case Case::linkRecovery:
        return QStringLiteral(
                   "Cursor's command links changed concurrently. Quillmere preserved recovery entries instead of "
                   "deleting them: ") +
               error.payload;
    case Case::unsafeHome:
        return QStringLiteral("Quillmere could not establish a safe absolute home directory for Cursor Agent.");
    case Case::decompression:
        return QStringLiteral("Cursor's package could not be decompressed within Quillmere's size and time limits.");
    case Case::extraction:
        return QStringLiteral("Cursor's validated package could not be extracted into the private staging directory.");
    case Case::wrapper:
        return QStringLiteral("Cursor's command wrapper no longer matched the reviewed local-node wrapper shape.");
    case Case::timedOut: return QStringLiteral("The Cursor Agent installation exceeded its bounded deadline.");
    }
    return {};
}

QString describe(const Error& error) {
    if (const auto* install = std::get_if<InstallError>(&error)) return describe(*install);
    if (const auto* policy = std::get_if<CursorAgentArchivePolicy::PolicyError>(&error)) return describe(*policy);
    if (std::holds_alternative<Cancelled>(error)) return QStringLiteral("The Cursor Agent installation was cancelled.");
    return std::get<SystemError>(error).description;
}

SystemError systemError(const QString& action, int number) {
    return {action + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(number))};
}

}  // namespace qm::CursorAgentVerifiedInstaller
