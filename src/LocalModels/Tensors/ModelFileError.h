#pragma once

#include <QString>

namespace qm {

// A model's file that could not be read or does not hold what the network needs: the file
// and the one sentence the user reads.
struct ModelFileError {
    QString file;
    QString problem;
    friend bool operator==(const ModelFileError&, const ModelFileError&) = default;
};

QString describe(const ModelFileError& error);

}  // namespace qm
