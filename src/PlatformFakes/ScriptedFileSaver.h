#pragma once

#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWindow>

#include "Platform/FileSaver.h"

namespace qm {

// A save question without a dialog: answers with the queued paths in order, then as a
// cancelled dialog once they run out, and keeps what it was asked.
class ScriptedFileSaver final : public FileSaver {
public:
    struct Asked {
        FileSaverRequest request;
        QPointer<QWindow> host;
    };

    // None stands for the user cancelling.
    void enqueue(std::optional<QString> path) { m_answers.append(std::move(path)); }

    QCoro::Task<std::optional<QString>> chooseSaveFile(FileSaverRequest request, QWindow* host) override;

    const QList<Asked>& asked() const { return m_asked; }

private:
    QList<std::optional<QString>> m_answers;
    QList<Asked> m_asked;
};

}  // namespace qm
