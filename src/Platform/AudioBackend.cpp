#include "Platform/AudioBackend.h"

namespace qm {

AudioBackend::~AudioBackend() = default;

QString describe(AudioBackendError error) {
    switch (error) {
    case AudioBackendError::serverUnavailable: return QStringLiteral("The sound server could not be reached.");
    case AudioBackendError::deviceMissing: return QStringLiteral("No audio device is available.");
    case AudioBackendError::formatUnsupported: return QStringLiteral("The audio device does not accept this format.");
    case AudioBackendError::streamFailed: return QStringLiteral("The audio stream could not be started.");
    }
    return {};
}

}  // namespace qm
