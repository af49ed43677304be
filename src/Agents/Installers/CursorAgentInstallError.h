#pragma once

#include <cstdint>
#include <expected>
#include <variant>

#include <QString>

#include "Agents/Installers/CursorAgentArchivePolicy.h"

// The error type shared by the verified Cursor agent install and the file, archive,
// package and link steps it is made of, and the identity by which those steps
// recognise an entry they made.
namespace qm::CursorAgentVerifiedInstaller {

// A directory entry as lstat reports it: the final symbolic link is not followed.
struct EntryIdentity {
    // dev_t is 64 bits here: a narrower field could make two devices compare equal.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
};

struct InstallError {
    enum class Case {
        unsafeDirectory,
        existingVersion,
        download,
        packageLayout,
        signature,
        link,
        linkRecovery,
        unsafeHome,
        decompression,
        extraction,
        wrapper,
        timedOut,
    };

    Case kind = Case::unsafeHome;
    // The path, version, detail or component name; empty for the cases without one.
    QString payload;

    friend bool operator==(const InstallError&, const InstallError&) = default;
};

QString describe(const InstallError& error);

// The token was cancelled: nothing further was done.
struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};

// A failure of the system, in its own words.
struct SystemError {
    QString description;

    friend bool operator==(const SystemError&, const SystemError&) = default;
};

using Error = std::variant<InstallError, CursorAgentArchivePolicy::PolicyError, Cancelled, SystemError>;

QString describe(const Error& error);
// The system's text for an errno value, naming what was being done.
SystemError systemError(const QString& action, int number);

template <typename T>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> fail(InstallError::Case kind, QString payload = {}) {
    return std::unexpected<Error>(InstallError{kind, std::move(payload)});
}
inline std::unexpected<Error> fail(CursorAgentArchivePolicy::PolicyError error) {
    return std::unexpected<Error>(error);
}

}  // namespace qm::CursorAgentVerifiedInstaller
