#pragma once

#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QString>

#include "UI/Cards/ConversationPickerModel.h"

namespace qm {

// The "Chats" popover's picker: the agent's latest conversation, the one open in the
// card and its saved conversations of the folder, with a search through its whole
// history. A click checks again that the conversation is free before it is chosen.
// Made afresh per opening; its listing starts when it is complete and is cancelled
// with it. Main thread.
// (The base is named in full: the QML tools resolve only that name.)
class AgentConversationPickerModel : public qm::ConversationPickerModel {
    Q_OBJECT
    QML_ELEMENT
    // "" while none is known.
    Q_PROPERTY(QString currentConversationID READ currentConversationID WRITE setCurrentConversationID NOTIFY
                   currentConversationChanged)
    Q_PROPERTY(QString currentConversationTitle READ currentConversationTitle WRITE setCurrentConversationTitle NOTIFY
                   currentConversationChanged)
    Q_PROPERTY(QColor tint READ tint NOTIFY agentChanged)
    Q_PROPERTY(bool showsLatest READ showsLatest NOTIFY changed)
    Q_PROPERTY(bool offersContinueSearching READ offersContinueSearching NOTIFY changed)
    // The text in place of rows; empty while rows show or a listing runs.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString footer READ footer NOTIFY changed)

public:
    explicit AgentConversationPickerModel(QObject* parent = nullptr);

    const QString& currentConversationID() const { return m_currentID; }
    void setCurrentConversationID(const QString& id);
    const QString& currentConversationTitle() const { return m_currentTitle; }
    void setCurrentConversationTitle(const QString& title);
    QColor tint() const;
    bool showsLatest() const;
    bool offersContinueSearching() const;
    QString emptyText() const;
    QString footer() const;

    Q_INVOKABLE void chooseLatest();
    // The row action: a listed conversation of the current request is chosen when it is
    // the card's own or is still free to resume; otherwise nothing is chosen and the
    // reason shows. Any other id is ignored.
    Q_INVOKABLE void choose(const QString& conversationID);

Q_SIGNALS:
    void currentConversationChanged();
    void latestChosen();
    void conversationChosen(const QString& conversationID, const QString& title);

protected:
    void rebuild() override;

private:
    std::optional<Record> currentRecord() const;
    QList<Record> shown() const;
    bool supportsSessionMode(const QString& mode) const;

    QString m_currentID;
    QString m_currentTitle;
};

}  // namespace qm
