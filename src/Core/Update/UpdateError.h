#pragma once

#include <QString>

namespace qm {

// A failure of installing or updating the application: the one sentence the user reads.
// The update center shows it only through its phase, never as a toast.
struct UpdateError {
    QString message;
    friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

inline QString describe(const UpdateError& error) { return error.message; }

}  // namespace qm
