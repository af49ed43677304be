#pragma once

#include <QString>

#include "Foundation/Files/FileSystemError.h"

// Why the device store did not open; its description follows "Couldn't set up phone
// control: " on the settings page.
namespace qm {

struct RemoteDeviceStoreError {
    enum class Kind { folderUnavailable, identityNotWritten, noKeyring, noRandomSource };
    Kind kind = Kind::folderUnavailable;
    // The file-system failure, for the two file kinds.
    FileSystemError file;

    bool operator==(const RemoteDeviceStoreError&) const = default;
};

QString describe(const RemoteDeviceStoreError& error);

}  // namespace qm
