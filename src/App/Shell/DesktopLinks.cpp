#include "App/Shell/DesktopLinks.h"

#include <chrono>

#include <QDesktopServices>

#include "Core/Attention/ErrorCenter.h"

namespace qm::DesktopLinks {

bool open(const QUrl& address, ErrorCenter& errors) {
    if (QDesktopServices::openUrl(address)) return true;
    const bool folder = address.isLocalFile();
    errors.post(
        Toast::make(ToastStyle::info,
                    folder ? QStringLiteral("Couldn't show the folder") : QStringLiteral("Couldn't open the link"),
                    folder ? QStringLiteral("No file manager on this computer answered. The folder is ") +
                                 address.toLocalFile() + u'.'
                           : QStringLiteral("No web browser on this computer answered. The address is ") +
                                 address.toString() + u'.'),
        std::chrono::seconds(12));
    return false;
}

}  // namespace qm::DesktopLinks
