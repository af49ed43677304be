#pragma once

#include <QList>
#include <QString>

#include "Platform/FileLauncher.h"

namespace qm {

// Records what it was asked to open or reveal and opens nothing.
class RecordingFileLauncher final : public FileLauncher {
public:
    struct Request {
        enum class Kind { open, reveal };
        Kind kind;
        QString path;

        friend bool operator==(const Request&, const Request&) = default;
    };

    bool open(const QString& path) override;
    bool reveal(const QString& path) override;

    QList<Request> requests;
    // What the desktop answers.
    bool accepts = true;
};

}  // namespace qm
