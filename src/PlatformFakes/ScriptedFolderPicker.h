#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "Platform/FolderPicker.h"

namespace qm {

// A folder picker without a dialog: answers with the queued choices in order,
// then as a cancelled dialog once they run out.
class ScriptedFolderPicker final : public FolderPicker {
public:
    // None stands for the user cancelling.
    void enqueue(std::optional<QString> choice) { m_choices.append(std::move(choice)); }

    QCoro::Task<std::optional<QString>> chooseFolder() override;

    int requests() const { return m_requests; }

private:
    QList<std::optional<QString>> m_choices;
    int m_requests = 0;
};

}  // namespace qm
