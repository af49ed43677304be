#pragma once

#include <QObject>
#include <QPointer>

#include "Platform/FileSaver.h"

class QQmlEngine;
class QWindow;

namespace qm {

// The application's save dialog: the Qt Quick file dialog in save mode, modal to the
// host window while it is visible, else application-modal over the focused window.
// Main thread only. A dialog that cannot be shown answers as cancelled.
class QuickFileSaver final : public QObject, public FileSaver {
    Q_OBJECT
public:
    explicit QuickFileSaver(QQmlEngine& engine, QObject* parent = nullptr);

    QCoro::Task<std::optional<QString>> chooseSaveFile(FileSaverRequest request, QWindow* host) override;

    // The dialog object as made for one question, not yet open; null when the
    // component does not load (its errors are logged).
    QObject* makeDialog(const FileSaverRequest& request, QWindow* host);

private:
    QPointer<QQmlEngine> m_engine;
};

}  // namespace qm
