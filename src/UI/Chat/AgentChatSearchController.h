#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include "Agents/Chat/Transcript/AgentChatSearchPolicy.h"

namespace qm {

class Clock;

// The in-transcript search of a chat card: the field's text, the last applied results,
// the selected match and their one-line label. A refresh waits 120 ms on the clock, so a
// burst of keys runs one search; the search runs on a worker thread over a copy of the
// messages taken when the pause ends, and its result is applied only while the controller
// lives and no later refresh came. Main thread only.
class AgentChatSearchController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The transcript view model owns its search.")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // The query of the applied results: what rows highlight, "" when none.
    Q_PROPERTY(QString resultsQuery READ resultsQuery NOTIFY resultsChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(bool hasMatches READ hasMatches NOTIFY resultsChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(QString resultLabel READ resultLabel NOTIFY labelChanged)

public:
    static constexpr auto pause = std::chrono::milliseconds(120);

    // `messages` gives the chat's messages as they stand. It is asked only when a pause
    // ends: a copy held through the pause would make every edit of a streaming chat copy
    // the whole list.
    AgentChatSearchController(Clock& clock, std::function<QList<AgentChatMessage>()> messages,
                              QObject* parent = nullptr);
    ~AgentChatSearchController() override;

    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    QString resultsQuery() const { return m_results.query; }
    bool isSearching() const { return m_isSearching; }
    bool hasMatches() const { return !m_results.matches.isEmpty(); }
    int selectedIndex() const { return m_selectedIndex; }
    QString resultLabel() const;
    const AgentChatSearchResults& results() const { return m_results; }
    std::optional<AgentChatSearchMatch> selectedMatch() const;
    std::optional<QString> selectedMatchID() const;

    // Searches the messages for the current query after the pause; an empty trimmed query
    // clears the results at once.
    void refresh();
    Q_INVOKABLE void selectNext();
    Q_INVOKABLE void selectPrevious();
    // The clear button and Escape: an empty query and no results.
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void queryChanged();
    void resultsChanged();
    void isSearchingChanged();
    void selectionChanged();
    void labelChanged();
    // The selected match's id changed (also to none).
    void selectedMatchChanged();

private:
    QCoro::Task<> run(std::uint64_t generation, QString query, std::stop_token stop);
    void setSearching(bool searching);
    void select(int index);
    void apply(AgentChatSearchResults results);

    Clock& m_clock;
    std::function<QList<AgentChatMessage>()> m_messages;
    QString m_query;
    AgentChatSearchResults m_results;
    int m_selectedIndex = 0;
    bool m_isSearching = false;
    std::uint64_t m_generation = 0;
    std::stop_source m_searchTask;
};

}  // namespace qm
