#pragma once

#include <functional>

#include <QObject>
#include <QString>

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class ScreenshotWatcher : public QObject {
public:
    using QObject::QObject;
    std::function<void(const QString& filePath)> onScreenshot;
    void start() {}
    void stop() {}
};

}  // namespace qm
