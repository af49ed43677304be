#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Tools/OutsideData.h"

namespace qm {

class DesktopToolkit;
class ToolRouter;

// Keys pressed into a bound window, the clipboard, the selected text and the text on screen. Main thread.
class KeyboardTools {
public:
    static constexpr qsizetype clipboardLimit = 3000;
    static constexpr qsizetype selectionLimit = 4000;
    static constexpr qsizetype screenTextLimit = OutsideData::answerCharacters;

    // `toolkit` outlives these tools.
    explicit KeyboardTools(DesktopToolkit& toolkit);

    void install(ToolRouter& router);

    // Stored key codes of the US layout's key positions, by key name.
    static const QHash<QString, quint16>& keyCodes();

    // The application and window in front now, as the three keyboard keys of a call's
    // arguments; none without the Accessibility permission, a frontmost application or
    // its focused window. This application is not left out. Where `userIntent` names one
    // running application by its name, that application's front window instead, marked as
    // named, whether or not it is in front. Synchronous.
    std::optional<QJsonObject> keyboardTargetBinding(const QString& userIntent = {}) const;

    // Posts the chord only while the frontmost application, its focused window and the
    // window's title all still match the binding; the chord's effect is never read back.
    QJsonObject pressKeys(const QString& combo, qint64 expectedPid, const QString& expectedApp,
                          const QString& expectedWindow, const EffectCancellationTokenPtr& cancellationToken);
    // press_keys: the computer-control driver's bound window (or menu path) when the gate
    // bound one, else the frontmost window of the keyboard binding.
    QCoro::Task<QJsonObject> pressKeysTool(QJsonObject args, EffectCancellationTokenPtr cancellationToken);
    QJsonObject readClipboard() const;
    QJsonObject setClipboard(const QString& text, const EffectCancellationTokenPtr& cancellationToken);
    QCoro::Task<QJsonObject> selectedText();
    QCoro::Task<QJsonObject> readScreenText();

private:
    struct Front {
        qint64 pid = 0;
        QString name;  // empty when it has none
        QString nameOrApp() const { return name.isEmpty() ? QStringLiteral("app") : name; }
    };
    std::optional<Front> frontmost() const;
    // The title of the frontmost application's focused window; none without one.
    std::optional<QString> focusedWindowTitle(qint64 pid) const;
    bool trusted() const;
    // The one running application whose whole name the words say; none for none or several.
    std::optional<Front> namedApplication(const QString& userIntent) const;
    // Brings a named target's window to the front when another is there, waiting until it has
    // the focus; false when it did not come.
    QCoro::Task<bool> raiseNamedTarget(const QJsonObject& args);
    QJsonObject pressKeysInFrontmostWindow(const QJsonObject& args, const EffectCancellationTokenPtr& token);

    DesktopToolkit& m_toolkit;
};

}  // namespace qm
