#include "Orchestrator/TerminalTools/TerminalConversationTools.h"

#include <QJsonArray>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/AgentConversationHistorySearch.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Canvas/Store/CanvasAgentSessions.h"
#include "Canvas/Store/CanvasStore.h"
#include "Foundation/Text/RelativeDateText.h"
#include "Orchestrator/TerminalTools/TerminalCardTools.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

using Record = TerminalPresentationPolicy::ConversationRecord;
using Search = AgentConversationHistorySearch;

constexpr qsizetype kIdentifierMaximum = 200;
constexpr qsizetype kTitleMaximum = 200;
constexpr qsizetype kReasonMaximum = 600;
constexpr qsizetype kAmbiguousShown = 5;
constexpr auto kSearchWindow = std::chrono::seconds(8);

const QString kShellHasNoChats = QStringLiteral("A plain shell terminal has no saved chats.");

// Titles, code names and reasons come from the agents' files: one line, capped.
QString conversationLine(const QString& text, qsizetype maximum) {
    QString line = TerminalCardTools::outsideText(text, maximum);
    line.replace(u'\n', u' ').replace(u'\t', u' ');
    return line;
}

// A string argument trimmed; empty when absent or of another type.
QString conversationText(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    return value.isString() ? value.toString().trimmed() : QString();
}

std::optional<AgentKind> namedAgent(const QJsonObject& args) {
    const QJsonValue named = args.value(QStringLiteral("agent"));
    if (!named.isString()) return std::nullopt;
    return AgentKinds::parse(named.toString());
}

QString conversationShortID(const QString& id) { return conversationLine(id.left(8), 8); }

// "3 hr. ago" in the largest whole unit; "unknown" when no date is known.
QString relativeDate(const RelativeDateText& dates, const QDateTime& when, const QDateTime& now) {
    if (!dates.isAvailable() || !when.isValid() || when <= Record::distantPast()) return QStringLiteral("unknown");
    using Unit = RelativeDateText::Unit;
    struct Step {
        qint64 below;
        qint64 unit;
        Unit name;
    };
    static constexpr qint64 kDay = 86400;
    static constexpr Step kSteps[] = {
        {60, 1, Unit::second},       {3600, 60, Unit::minute},          {kDay, 3600, Unit::hour},
        {7 * kDay, kDay, Unit::day}, {30 * kDay, 7 * kDay, Unit::week}, {365 * kDay, 30 * kDay, Unit::month},
    };
    const qint64 seconds = when.secsTo(now);
    const qint64 magnitude = seconds < 0 ? -seconds : seconds;
    qint64 unit = 365 * kDay;
    Unit name = Unit::year;
    for (const Step& step : kSteps) {
        if (magnitude < step.below) {
            unit = step.unit;
            name = step.name;
            break;
        }
    }
    const double count = double(magnitude / unit);
    const QString text = dates.ago(seconds < 0 ? -count : count, name);
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

// A cancelled call stops its search at the next step.
std::function<bool()> cancelled(const EffectCancellationTokenPtr& token) {
    return [token] { return token->isCancelled(); };
}

QList<Record> matchingConversations(const QList<Record>& records, const QString& selector) {
    const QString lowered = selector.toLower();
    QList<Record> matches;
    for (const Record& record : records)
        if (record.id.toLower().startsWith(lowered)) matches.append(record);
    if (!matches.isEmpty()) return matches;
    for (const Record& record : records)
        if (record.title.toLower() == lowered) matches.append(record);
    if (!matches.isEmpty()) return matches;
    return TerminalPresentationPolicy::filtered(records, selector);
}

}  // namespace

TerminalConversationTools::TerminalConversationTools(const ToolRouter::Services& services,
                                                     const TerminalCardTools& cards, const ToolRouter& router)
    : m_services(services), m_cards(cards), m_router(router) {}

void TerminalConversationTools::install(ToolRouter& router) {
    if (!m_services.terminals || !m_services.canvas || !m_services.catalog || !m_services.clock) return;
    router.setHandler(ToolName::listAgentConversations,
                      [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          return listAgentConversations(std::move(args), std::move(token));
                      });
    router.setHandler(ToolName::reopenTerminalConversation,
                      [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          return reopenTerminalConversation(std::move(args), std::move(token));
                      });
}

std::optional<ListedConversation> TerminalConversationTools::listedConversation(const QString& selector) const {
    const QString wanted = selector.trimmed();
    if (wanted.isEmpty()) return std::nullopt;
    for (const auto& [id, title] : m_lastShown)
        if (wanted.compare(id, Qt::CaseInsensitive) == 0 || wanted.compare(title, Qt::CaseInsensitive) == 0)
            return ListedConversation{m_lastQuery, m_lastShown.size(), title, m_lastAgent, m_lastCard};
    return std::nullopt;
}

void TerminalConversationTools::remember(const QStringList& selectors) {
    QStringList kept = selectors + m_recentSelectors;
    if (kept.size() > selectorsKept) kept.resize(selectorsKept);
    m_recentSelectors = std::move(kept);
}

QCoro::Task<QJsonObject> TerminalConversationTools::listAgentConversations(QJsonObject args,
                                                                           EffectCancellationTokenPtr token) {
    AgentKind agent = AgentKind::shell;
    QString folder;
    std::optional<QString> terminalName;
    std::optional<QUuid> listedCard;
    if (const auto card = m_cards.liveCodingAgentSession(args)) {
        listedCard = card->first->id;
        agent = card->first->agent;
        folder = card->first->directory;
        terminalName = card->first->title();
    } else {
        const std::optional<AgentKind> parsed = namedAgent(args);
        const std::optional<QString> workspace = m_router.availableActiveWorkspaceFolder();
        if (!parsed || !workspace)
            co_return QJsonObject{
                {QStringLiteral("error"),
                 QStringLiteral("Which agent's chats? Name a live terminal or a provider. Terminals: ") +
                     m_cards.terminalNames() + u'.'}};
        agent = *parsed;
        folder = *workspace;
    }
    if (agent == AgentKind::shell) {
        co_return ToolResults::failed(kShellHasNoChats);
    }
    const QString query = conversationText(args, QStringLiteral("query"));

    const std::weak_ptr<const bool> alive = m_alive;
    auto searching = Search::searchWithin(m_services.catalog->recoverySearch(agent, folder, query), *m_services.clock,
                                          {}, kSearchWindow, cancelled(token));
    const Search::Outcome outcome = co_await std::move(searching);
    if (alive.expired() || token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();

    const QList<Record> shown = outcome.page.matches.mid(0, rowsShown);
    const RelativeDateText dates;
    const QDateTime now = m_services.clock->now();
    QStringList selectors;
    QJsonArray rows;
    for (const Record& record : shown) {
        const QString id = conversationLine(record.id, kIdentifierMaximum);
        const QString title = conversationLine(record.title, kTitleMaximum);
        selectors << id << title;
        QJsonObject row{{QStringLiteral("id"), id},
                        {QStringLiteral("title"), title},
                        {QStringLiteral("updated"), relativeDate(dates, record.updatedAt, now)}};
        if (record.codename) row.insert(QStringLiteral("codename"), conversationLine(*record.codename, kTitleMaximum));
        if (record.resumeBlockReason)
            row.insert(QStringLiteral("cannot_resume_reason"),
                       conversationLine(*record.resumeBlockReason, kReasonMaximum));
        rows.append(row);
    }
    remember(selectors);
    m_lastQuery = query;
    m_lastAgent = agent;
    m_lastCard = listedCard;
    m_lastShown.clear();
    for (qsizetype i = 0; i + 1 < selectors.size(); i += 2) m_lastShown.append({selectors[i], selectors[i + 1]});

    const bool complete = outcome.page.complete && !outcome.incomplete;
    QString note;
    if (!rows.isEmpty())
        note = QStringLiteral("Reopen one with action=reopen and session_selector set to its id or title.");
    else if (!complete)
        note = QStringLiteral(
            "Search is incomplete; no matching chat has been found yet. Do not claim there are no matches. Try a more "
            "specific query.");
    else if (!query.isEmpty())
        note = QStringLiteral("No saved chats match ") + query + u'.';
    else
        note = QStringLiteral("No saved chats were found for this folder.");

    QJsonObject result{{QStringLiteral("status"), QStringLiteral("succeeded")},
                       {QStringLiteral("verified"), true},
                       {QStringLiteral("agent"), displayName(agent)},
                       {QStringLiteral("folder"), folder},
                       {QStringLiteral("total_saved"), outcome.page.total},
                       {QStringLiteral("search_complete"), complete},
                       {QStringLiteral("has_more_matches"), outcome.page.hasMoreMatches},
                       {QStringLiteral("conversations"), rows},
                       {QStringLiteral("note"), note}};
    if (terminalName) result.insert(QStringLiteral("terminal"), *terminalName);
    if (!query.isEmpty()) result.insert(QStringLiteral("query"), query);
    co_return result;
}

QJsonObject TerminalConversationTools::reopenLatest(const QUuid& sessionID, const EffectCancellationTokenPtr& token) {
    const std::optional<bool> reopened = token->performIfActiveReturning(
        [&] { return m_services.canvas->agents().resumeLatestConversation(sessionID); });
    if (!reopened) return ToolResults::cancelledBeforeLocalCommit();
    TerminalSession* session = m_services.terminals->sessions().value(sessionID);
    const std::optional<CanvasNode> node = m_services.canvas->node(sessionID);
    if (!*reopened || !session || !node)
        return ToolResults::refused(QStringLiteral("The card could not reopen its latest conversation."));
    return m_cards.terminalCardReceipt(
        *session, *node,
        {{QStringLiteral("status"), QStringLiteral("succeeded")},
         {QStringLiteral("verified"), true},
         {QStringLiteral("effect_committed"), true},
         {QStringLiteral("reopened"), QStringLiteral("latest")},
         {QStringLiteral("note"),
          displayName(session->agent) + QStringLiteral(" is reopening its most recent conversation in that card.")}});
}

QCoro::Task<QJsonObject> TerminalConversationTools::reopenTerminalConversation(QJsonObject args,
                                                                               EffectCancellationTokenPtr token) {
    const auto card = m_cards.liveCodingAgentSession(args);
    if (!card) co_return m_cards.noSuchCard();
    const QUuid sessionID = card->first->id;
    const AgentKind agent = card->first->agent;
    const QString folder = card->first->directory;
    if (agent == AgentKind::shell) co_return ToolResults::refused(kShellHasNoChats);

    const QString selector = conversationText(args, QStringLiteral("session_selector"));
    const QStringList modes = TerminalPresentationPolicy::capabilities(agent).sessionModes;
    if (selector.isEmpty() || selector.toLower() == QLatin1String("latest")) {
        if (!modes.contains(QStringLiteral("latest")))
            co_return ToolResults::refused(
                displayName(agent) + QStringLiteral(" cannot reopen its latest conversation from the command line."));
        co_return reopenLatest(sessionID, token);
    }
    if (!modes.contains(QStringLiteral("exact")))
        co_return ToolResults::refused(displayName(agent) +
                                       QStringLiteral(" can reopen only its latest conversation."));

    const std::weak_ptr<const bool> alive = m_alive;
    auto searching = Search::searchWithin(m_services.catalog->recoverySearch(agent, folder, selector),
                                          *m_services.clock, {}, kSearchWindow, cancelled(token));
    const Search::Outcome outcome = co_await std::move(searching);
    if (alive.expired() || token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();

    const QList<Record> matches = matchingConversations(outcome.page.matches, selector);
    const QString quoted = u'"' + selector + u'"';
    if (outcome.incomplete || !outcome.page.complete)
        co_return ToolResults::refused(
            QStringLiteral("The saved-chat search is still incomplete. Use find_chats with a more specific "
                           "title or the full conversation ID, then retry."),
            QStringLiteral("agent_conversation_search_incomplete"));
    const QString notFound = QStringLiteral("No saved ") + displayName(agent) + QStringLiteral(" chat matches ") +
                             quoted + QStringLiteral(" in this folder. Use find_chats to list them.");
    if (matches.isEmpty()) co_return ToolResults::refused(notFound, QStringLiteral("agent_conversation_not_found"));
    if (matches.size() > 1) {
        const QList<Record> offered = matches.mid(0, kAmbiguousShown);
        QStringList ids;
        for (const Record& record : offered) ids << record.id;
        const QStringList shownIDs = TerminalPresentationPolicy::distinguishingPrefixes(ids);
        const RelativeDateText dates;
        const QDateTime now = m_services.clock->now();
        QStringList listed;
        for (qsizetype i = 0; i < offered.size(); ++i)
            listed << conversationLine(shownIDs.at(i), kIdentifierMaximum) + u' ' +
                          conversationLine(offered.at(i).title, kTitleMaximum) + QStringLiteral(" (") +
                          relativeDate(dates, offered.at(i).updatedAt, now) + u')';
        co_return ToolResults::refused(QStringLiteral("Several saved chats match ") + quoted +
                                           QStringLiteral("; ask the user which one: ") +
                                           listed.join(QStringLiteral("; ")) + u'.',
                                       QStringLiteral("agent_conversation_ambiguous"));
    }
    const Record& chosen = matches.first();
    // The identifier reaches the agent's command line: only a plain one is ever resumed.
    if (!TerminalPresentationPolicy::isResumableConversationID(chosen.id))
        co_return ToolResults::refused(notFound, QStringLiteral("agent_conversation_not_found"));
    // Its own lock is no other window's: the chat already open in this card is left as it is.
    const auto holds = [&](const TerminalSession& open) {
        const auto same = [&](const QString& id) { return id.compare(chosen.id, Qt::CaseInsensitive) == 0; };
        const TerminalAgentLaunchConfiguration& launched = open.launchConfiguration();
        return (open.conversationID() && same(*open.conversationID())) ||
               (launched.sessionMode == TerminalAgentLaunchConfiguration::SessionMode::exact &&
                launched.sessionSelector && same(*launched.sessionSelector));
    };
    if (const TerminalSession* open = m_services.terminals->sessions().value(sessionID); open && holds(*open)) {
        QJsonObject result = ToolResults::succeeded(true);
        result.insert(QStringLiteral("already_open"), true);
        result.insert(QStringLiteral("effect_committed"), false);
        result.insert(QStringLiteral("message"), QStringLiteral("That conversation is already open in ") +
                                                     conversationLine(open->title(), kTitleMaximum) +
                                                     QStringLiteral("; nothing was changed."));
        co_return result;
    }
    std::optional<QString> blocked = chosen.resumeBlockReason;
    if (!blocked)
        blocked = TerminalConversationRecoveryPolicy::resumeBlockReason(agent, chosen.id, m_services.homeDirectory);
    if (blocked) co_return ToolResults::refused(conversationLine(*blocked, kReasonMaximum));

    const std::optional<bool> reopened = token->performIfActiveReturning(
        [&] { return m_services.canvas->agents().resumeConversation(sessionID, chosen.id); });
    if (!reopened) co_return ToolResults::cancelledBeforeLocalCommit();
    TerminalSession* session = m_services.terminals->sessions().value(sessionID);
    const std::optional<CanvasNode> node = m_services.canvas->node(sessionID);
    if (!*reopened || !session || !node)
        co_return ToolResults::refused(QStringLiteral("The card could not reopen that conversation."));
    const QString title = conversationLine(chosen.title, kTitleMaximum);
    co_return m_cards.terminalCardReceipt(
        *session, *node,
        {{QStringLiteral("status"), QStringLiteral("succeeded")},
         {QStringLiteral("verified"), true},
         {QStringLiteral("effect_committed"), true},
         {QStringLiteral("reopened"), conversationShortID(chosen.id)},
         {QStringLiteral("reopened_title"), title},
         {QStringLiteral("note"),
          displayName(agent) + QStringLiteral(" is reopening \"") + title + QStringLiteral("\" in that card.")}});
}

}  // namespace qm
