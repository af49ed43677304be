#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace qm {

class EffectCancellationToken;

// The desktop-wide driver behind the raw driver tool. No desktop-wide daemon exists on
// this system yet, so every call answers that the driver is unavailable and nothing
// ran; teardown has nothing to end. Main thread.
class DesktopComputerDriver {
public:
    QCoro::Task<QJsonObject> call(QString tool, QJsonValue rawArguments,
                                  std::shared_ptr<EffectCancellationToken> cancellationToken,
                                  std::function<bool(const QByteArray&)> visionFrameHandler);
    void cancelStart() {}
    void teardown() {}
};

}  // namespace qm
