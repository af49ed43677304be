#pragma once

#include <memory>
#include <optional>

#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Agents/Catalog/ConversationRecord.h"

namespace qm {

class CanvasViewModel;
class ConversationPickerRows;
class ConversationPickerSearch;

// The "Chats" popover's picker: the agent's latest conversation, the one open in the
// card and its saved conversations of the folder, with a search through its whole
// history. A click checks again that the conversation is free before it is chosen.
// Made afresh per opening; its listing starts when it is complete and is cancelled
// with it. Main thread.
class AgentConversationPickerModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("UI/Canvas/CanvasViewModel.h")
    Q_MOC_INCLUDE("UI/Cards/ConversationPickerRows.h")
    Q_PROPERTY(qm::CanvasViewModel* canvas READ canvas WRITE setCanvas NOTIFY canvasChanged)
    // The agent's raw value ("codex").
    Q_PROPERTY(QString agent READ agent WRITE setAgent NOTIFY agentChanged)
    Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY directoryChanged)
    // "" while none is known.
    Q_PROPERTY(QString currentConversationID READ currentConversationID WRITE setCurrentConversationID NOTIFY
                   currentConversationChanged)
    Q_PROPERTY(QString currentConversationTitle READ currentConversationTitle WRITE setCurrentConversationTitle NOTIFY
                   currentConversationChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(qm::ConversationPickerRows* rows READ rows CONSTANT)
    Q_PROPERTY(QColor tint READ tint NOTIFY agentChanged)
    Q_PROPERTY(bool showsLatest READ showsLatest NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY changed)
    Q_PROPERTY(bool offersContinueSearching READ offersContinueSearching NOTIFY changed)
    Q_PROPERTY(bool hasMoreMatches READ hasMoreMatches NOTIFY changed)
    // The catalog's warning as one safe line; empty when none.
    Q_PROPERTY(QString warning READ warning NOTIFY changed)
    // The text in place of rows; empty while rows show or a listing runs.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString footer READ footer NOTIFY changed)

public:
    using Record = TerminalPresentationPolicy::ConversationRecord;

    explicit AgentConversationPickerModel(QObject* parent = nullptr);
    ~AgentConversationPickerModel() override;

    void classBegin() override {}
    void componentComplete() override;

    CanvasViewModel* canvas() const { return m_canvas; }
    void setCanvas(CanvasViewModel* canvas);
    const QString& agent() const { return m_agent; }
    void setAgent(const QString& agent);
    const QString& directory() const { return m_directory; }
    void setDirectory(const QString& directory);
    const QString& currentConversationID() const { return m_currentID; }
    void setCurrentConversationID(const QString& id);
    const QString& currentConversationTitle() const { return m_currentTitle; }
    void setCurrentConversationTitle(const QString& title);
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    ConversationPickerRows* rows() const { return m_rows; }
    QColor tint() const;
    bool showsLatest() const;
    bool isLoading() const;
    QString loadingText() const;
    bool offersContinueSearching() const;
    bool hasMoreMatches() const;
    QString warning() const;
    QString emptyText() const;
    QString footer() const;

    Q_INVOKABLE void chooseLatest();
    // The row action: a listed conversation of the current request is chosen when it is
    // the card's own or is still free to resume; otherwise nothing is chosen and the
    // reason shows. Any other id is ignored.
    Q_INVOKABLE void choose(const QString& conversationID);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void continueSearching();
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void canvasChanged();
    void agentChanged();
    void directoryChanged();
    void currentConversationChanged();
    void queryChanged();
    void changed();
    void latestChosen();
    void conversationChosen(const QString& conversationID, const QString& title);

private:
    std::optional<Record> currentRecord() const;
    QList<Record> shown() const;
    bool supportsSessionMode(const QString& mode) const;
    void startSearch(bool debounce, bool resuming);
    void rebuild();

    QPointer<CanvasViewModel> m_canvas;
    QString m_agent;
    QString m_directory;
    QString m_currentID;
    QString m_currentTitle;
    QString m_query;
    ConversationPickerRows* m_rows;
    std::unique_ptr<ConversationPickerSearch> m_search;
};

}  // namespace qm
