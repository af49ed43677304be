#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include "Agents/Catalog/AgentConversationHistorySearch.h"
#include "Agents/Catalog/ConversationRecord.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

// The model behind a conversation picker: with no search text, the agent's recent
// conversations as the view's loader finds them; with text, a history search stepped
// and published page by page, which the user may stop, continue or abandon. Work of an
// older request never publishes over a newer one. Main thread.
class AgentConversationPickerCatalog : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool searchIncomplete READ searchIncomplete NOTIFY changed)
    Q_PROPERTY(bool hasMoreMatches READ hasMoreMatches NOTIFY changed)
    Q_PROPERTY(QString warning READ warningText NOTIFY changed)

public:
    using Record = TerminalPresentationPolicy::ConversationRecord;
    using RecentLoader = std::function<QCoro::Task<QList<Record>>()>;
    // What the last `start` asked for, the query trimmed.
    struct Request {
        QString agentID;
        QString directory;
        QString query;
        bool operator==(const Request&) const = default;
    };

    AgentConversationPickerCatalog(QString home, Clock& clock, QObject* parent = nullptr);
    ~AgentConversationPickerCatalog() override;

    const QList<Record>& records() const { return m_records; }
    bool isLoading() const { return m_isLoading; }
    bool searchIncomplete() const { return m_searchIncomplete; }
    bool hasMoreMatches() const { return m_hasMoreMatches; }
    const std::optional<QString>& warning() const { return m_warning; }
    QString warningText() const { return m_warning.value_or(QString()); }
    // None before the first `start`.
    const std::optional<Request>& request() const { return m_request; }
    // The user's home folder the catalog searches under.
    const QString& home() const { return m_home; }

    // Lists the recent conversations (blank text) or searches the history for the text.
    // `debounce` waits 0.25 s first, as while typing; `resuming` continues the same
    // request's search where it stopped instead of starting over.
    void start(const QString& agentID, const QString& directory, const QString& query, bool debounce, bool resuming,
               RecentLoader recentLoader);
    // Stops the search, keeping what it found so that it can be continued.
    void stop();
    // Abandons the work and the search.
    void cancel();
    // The records, with the selected one last when it is not among them.
    QList<Record> listed(const std::optional<Record>& selection) const;
    // What a picker found out at the moment of choice: the listed record's fresh
    // resume state (nothing when no record has `id`), and the line it shows above the list.
    void setResumeBlockReason(const QString& id, const std::optional<QString>& reason);
    void setWarning(const std::optional<QString>& warning);

    static constexpr std::chrono::milliseconds debounceDelay{250};
    static constexpr std::chrono::seconds searchWindow{8};

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> run(QPointer<AgentConversationPickerCatalog> self, QUuid generation, bool debounce,
                                 Request request, RecentLoader loader, std::stop_token stop);
    bool isCurrent(const QUuid& generation, const std::stop_token& stop) const;
    void finishLoading();
    void endTask();

    QString m_home;
    Clock& m_clock;
    QList<Record> m_records;
    bool m_isLoading = true;
    bool m_searchIncomplete = false;
    bool m_hasMoreMatches = false;
    std::optional<QString> m_warning;
    std::optional<Request> m_request;
    std::shared_ptr<std::stop_source> m_task;
    QUuid m_generation = QUuid::createUuid();
    std::shared_ptr<AgentConversationHistorySearch> m_historySearch;
    // The held search's last page said its walk had ended.
    bool m_searchEnded = false;
};

}  // namespace qm
