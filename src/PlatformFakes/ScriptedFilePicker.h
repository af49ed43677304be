#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWindow>

#include "Platform/FilePicker.h"

namespace qm {

// A file picker without a dialog: answers with the queued choices in order, then as
// a cancelled dialog once they run out, and keeps what it was asked.
class ScriptedFilePicker final : public FilePicker {
public:
    struct Asked {
        FilePickerRequest request;
        QPointer<QWindow> host;
    };

    // An empty list stands for the user cancelling.
    void enqueue(QStringList choice) { m_choices.append(std::move(choice)); }

    QCoro::Task<QStringList> chooseFiles(FilePickerRequest request, QWindow* host) override;

    const QList<Asked>& asked() const { return m_asked; }

private:
    QList<QStringList> m_choices;
    QList<Asked> m_asked;
};

}  // namespace qm
