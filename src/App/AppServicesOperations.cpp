#include "App/AppServices.h"

#include "Core/ProviderLimitNotice.h"

namespace qm {

void AppServices::announceProviderLimit(const ProviderLimitNotice& notice) { (void)notice; }

void AppServices::voiceShortcutPressed() {}

void AppServices::voiceShortcutReleased() {}

void AppServices::captureScreenshotToCanvas() {}

}  // namespace qm
