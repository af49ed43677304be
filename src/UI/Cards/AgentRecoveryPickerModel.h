#pragma once

#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QString>

#include "UI/Cards/ConversationPickerModel.h"

namespace qm {

// The recovery sheet's picker: the agent's saved conversations of one folder, a search
// through its whole history, one clicked row, and Continue, which checks again that the
// conversation is free before it hands the id on. Made by the sheet for one
// presentation; its listing starts when it is complete and is cancelled with it.
// Main thread.
// (The base is named in full: the QML tools resolve only that name.)
class AgentRecoveryPickerModel : public qm::ConversationPickerModel {
    Q_OBJECT
    QML_ELEMENT
    // The status line's kind: "loading", "incomplete", "recent" or "" for none.
    Q_PROPERTY(QString status READ status NOTIFY changed)
    // The text over an empty list; empty while rows show or a listing runs.
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    Q_PROPERTY(QString selectedID READ selectedID NOTIFY changed)
    // A listed, unblocked row is selected and nothing is loading.
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)

public:
    explicit AgentRecoveryPickerModel(QObject* parent = nullptr);

    QString status() const;
    QString placeholder() const;
    QString selectedID() const { return m_selectedID.value_or(QString()); }
    bool canContinue() const { return selection().has_value(); }

    // Marks the listed row with this id; any other id is ignored.
    Q_INVOKABLE void select(const QString& conversationID);
    // Emits `continued` with the selection when it is listed for the current request
    // and still free to resume; otherwise shows why not and emits nothing.
    Q_INVOKABLE void continueSelection();

Q_SIGNALS:
    void continued(const QString& conversationID);

protected:
    void rebuild() override;
    // Another agent or folder lists other conversations; a query only hides rows, so the
    // selection stays through it and counts again when its row is shown.
    void scopeChanged() override { m_selectedID.reset(); }

private:
    std::optional<Record> selection() const;
    QList<Record> shown() const;

    std::optional<QString> m_selectedID;
};

}  // namespace qm
