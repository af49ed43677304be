#include "PlatformFakes/RecordingFileLauncher.h"

namespace qm {

bool RecordingFileLauncher::open(const QString& path) {
    requests.append({Request::Kind::open, path});
    return accepts;
}

bool RecordingFileLauncher::reveal(const QString& path) {
    requests.append({Request::Kind::reveal, path});
    return accepts;
}

}  // namespace qm
