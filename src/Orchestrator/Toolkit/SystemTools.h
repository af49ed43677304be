#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm {

class DesktopToolkit;
class ToolRouter;

// Volume, Wi-Fi, the screen lock, display sleep, dark mode, the screensaver and the system's status. The default
// PulseAudio sink through pactl, the session lock through logind, the colour scheme through gsettings, the
// screensaver and NetworkManager through gdbus, display sleep through the display server. Main thread.
class SystemTools {
public:
    // `toolkit` outlives these tools.
    explicit SystemTools(DesktopToolkit& toolkit);

    void install(ToolRouter& router);

    QCoro::Task<QJsonObject> setVolume(std::optional<qint64> level, std::optional<bool> mute,
                                       EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> systemControl(QString action, ToolExecutionContext context,
                                           EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> systemStatus();
    QCoro::Task<QJsonObject> setWiFi(std::optional<bool> on, EffectCancellationTokenPtr token);

    // The first channel's volume in percent of pactl's volume line; none without one.
    static std::optional<qint64> volumePercent(const QString& pactlOutput);
    // gsettings' colour scheme as "true" (dark) or "false"; none for anything else.
    static std::optional<QString> darkModeText(const QString& gsettingsOutput);

private:
    QCoro::Task<QJsonObject> changeDarkMode(QString action, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> startScreensaver(EffectCancellationTokenPtr token);
    QJsonObject sleepDisplay(const EffectCancellationTokenPtr& token);
    void addPowerStatus(QJsonObject& status) const;

    DesktopToolkit& m_toolkit;
};

}  // namespace qm
