#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace qm {

// What the main menu asks of the application: its own commands, as the menu's
// actions call them. The application implements them; the menu names this type,
// so the QML tools check each call. Main thread only.
class MenuCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application supplies the menu's commands")

public:
    using QObject::QObject;

    Q_INVOKABLE virtual void openSettings() = 0;
    Q_INVOKABLE virtual void captureScreenshot() = 0;
    Q_INVOKABLE virtual void zoomToFit() = 0;
    Q_INVOKABLE virtual void tileNodes() = 0;
    Q_INVOKABLE virtual void toggleAgentUpdates() = 0;
    Q_INVOKABLE virtual void reportIssue() = 0;
};

}  // namespace qm
