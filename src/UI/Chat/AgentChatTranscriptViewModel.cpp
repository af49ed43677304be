#include "UI/Chat/AgentChatTranscriptViewModel.h"

#include <algorithm>
#include <chrono>

#include <QClipboard>
#include <QGuiApplication>
#include <QHashFunctions>
#include <QVariantMap>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Text/UnicodeText.h"
#include "UI/Chat/AgentChatActivityStrip.h"
#include "UI/Chat/AgentChatLiveClock.h"
#include "UI/Chat/AgentChatRowListModel.h"
#include "UI/Chat/AgentChatSearchController.h"
#include "UI/Chat/AgentChatShowMoreLabel.h"
#include "UI/Chat/AgentMarkdownDocument.h"
#include "UI/Chat/AgentPermissionCardValues.h"
#include "UI/Chat/AgentPlanChecklistValues.h"
#include "UI/Chat/AgentSubagentRoster.h"
#include "UI/Chat/AgentThinkingRowValues.h"
#include "UI/Chat/AgentToolCallCardValues.h"

namespace qm {

namespace {

namespace Rendering = AgentChatRenderingPolicy;
using Row = AgentChatRowListModel::Row;

// The message rows, block rows and follow-up rows, their values in this order.
const QList<QByteArray> kMessageRoles = {"role",
                                         "text",
                                         "fullText",
                                         "remaining",
                                         "showMoreLabel",
                                         "attachments",
                                         "blocks",
                                         "blockPagerLabel",
                                         "showsBlockPager",
                                         "canShowEarlierBlocks",
                                         "canShowNewerBlocks",
                                         "showsCaret",
                                         "isWarning",
                                         "accessibleLabel",
                                         "selected"};
const QList<QByteArray> kBlockRoles = {"kind",      "text",     "fullText",   "remaining", "showMoreLabel",
                                       "streaming", "selected", "permission", "view"};
const QList<QByteArray> kFollowUpRoles = {"header",        "text",        "fullText", "remaining",
                                          "showMoreLabel", "attachments", "position", "accessibleLabel"};

// The accessibility label quotes at most this many characters of a text.
constexpr qsizetype kSpokenCharacters = 480;
// A system note that starts with the warning sign and its text selector is a warning.
const QString kWarningSign = QStringLiteral("\u26A0\uFE0E");

QString showMoreLabel(qsizetype remaining) { return agentChatShowMoreLabel(remaining); }

QString spoken(const QString& text) {
    const Rendering::RenderedText head = Rendering::renderedText(text, kSpokenCharacters);
    return head.remainingCharacters() > 0 ? head.text + QStringLiteral("…") : text;
}

QString pagerText(const QString& itemName, const Rendering::MessageWindow& window) {
    return QStringLiteral("%1 %2–%3 of %4")
        .arg(itemName, QString::number(window.range.lower + 1), QString::number(window.range.upper),
             QString::number(window.totalCount));
}

QVariantList attachmentValues(const QList<AgentChatAttachment>& attachments) {
    QVariantList values;
    for (const AgentChatAttachment& attachment : attachments) {
        values.append(QVariantMap{{QStringLiteral("id"), attachment.id},
                                  {QStringLiteral("name"), attachment.name},
                                  {QStringLiteral("state"), rawValue(attachment.state)}});
    }
    return values;
}

// One plain line for a block whose own view is not drawn yet.
QString plainLine(const AgentChatBlock& block) {
    struct Line {
        QString operator()(const AgentChatBlock::Text& text) const { return text.text; }
        QString operator()(const AgentToolCall& call) const {
            return call.title + QStringLiteral(" · ") + rawValue(call.status);
        }
        QString operator()(const AgentPermissionRequest& request) const {
            return AgentChatTranscriptViewModel::tr("Permission: %1").arg(request.title);
        }
        // The other blocks' own views draw all they show.
        QString operator()(const AgentChatBlock::Thinking&) const { return {}; }
        QString operator()(const AgentChatBlock::Plan&) const { return {}; }
        QString operator()(const AgentChatBlock::Subagents&) const { return {}; }
    };
    return std::visit(Line{}, block.value);
}

// A reply's document is kept by its message and block.
QString documentKey(const QString& messageID, const QString& blockID) { return messageID + QLatin1Char('|') + blockID; }

QString blockKind(const AgentChatBlock& block) {
    static const QStringList kinds = {QStringLiteral("text"),     QStringLiteral("thinking"),
                                      QStringLiteral("toolCall"), QStringLiteral("permission"),
                                      QStringLiteral("plan"),     QStringLiteral("subagents")};
    return kinds[qsizetype(block.value.index())];
}

}  // namespace

AgentChatTranscriptViewModel::AgentChatTranscriptViewModel(AgentChatSession& session, Clock& clock,
                                                           AgentChatActions actions, QObject* parent)
    : QObject(parent),
      m_session(&session),
      m_clock(clock),
      m_actions(std::move(actions)),
      m_messages(new AgentChatRowListModel(kMessageRoles, this)),
      m_followUps(new AgentChatRowListModel(kFollowUpRoles, this)),
      m_search(new AgentChatSearchController(
          clock, [this] { return m_session ? m_session->transcript().messages.list() : QList<AgentChatMessage>(); },
          this)),
      m_roster(new AgentSubagentRoster(this)),
      m_activity(new AgentChatActivityStrip(this)),
      // A beat redraws only what reads the time: rows with a live clock and the strip.
      m_liveClock(std::make_unique<AgentChatLiveClock>(clock, [this] {
          if (!m_session) return;
          rebuildMessages();
          m_activity->update(m_session->transcript(), agentChatTimestamp(m_clock.now()));
      })) {
    m_conversationID = session.transcript().conversationID;
    connect(&session, &AgentChatSession::changed, this, &AgentChatTranscriptViewModel::sync);
    connect(m_search, &AgentChatSearchController::queryChanged, this, [this] {
        if (m_session) m_search->refresh();
    });
    connect(m_search, &AgentChatSearchController::selectedMatchChanged, this,
            &AgentChatTranscriptViewModel::selectionChanged);
    m_signature = signature();
    rebuild();
}

AgentChatTranscriptViewModel::~AgentChatTranscriptViewModel() = default;

AgentChatSession* AgentChatTranscriptViewModel::session() const { return m_session.data(); }

// --- Following the session ----------------------------------------------------------

void AgentChatTranscriptViewModel::sync() {
    if (!m_session) return;
    if (m_session->transcript().conversationID != m_conversationID) {
        m_conversationID = m_session->transcript().conversationID;
        conversationChanged();
    }
    rebuild();
    const std::size_t now = signature();
    if (now == m_signature) return;
    m_signature = now;
    ++m_scrollRevision;
    Q_EMIT scrollRevisionChanged();
    if (!m_search->query().isEmpty()) m_search->refresh();
    if (m_historyPage == 0) Q_EMIT scrollToBottomRequested();
}

void AgentChatTranscriptViewModel::conversationChanged() {
    m_search->setQuery(QString());
    m_search->refresh();
    setHistoryPage(0);
}

void AgentChatTranscriptViewModel::rebuild() {
    if (!m_session) return;
    m_window =
        Rendering::messageWindow(m_session->transcript().messages.size(), m_historyPage, Rendering::transcriptPageSize);
    // A transcript that shrank (a reloaded conversation) leaves an older page past its end;
    // the shown page is written back so the live tail, following and pager come back with it.
    if (m_window.page != m_historyPage) {
        m_historyPage = m_window.page;
        Q_EMIT historyPageChanged();
    }
    rebuildMessages();
    rebuildFollowUps();
    m_roster->update(m_session->transcript().subagents(), m_search->selectedMatch());
    m_activity->update(m_session->transcript(), agentChatTimestamp(m_clock.now()));
    Q_EMIT changed();
}

void AgentChatTranscriptViewModel::rebuildMessages() {
    const QList<AgentChatMessage>& messages = m_session->transcript().messages;
    const std::optional<AgentChatSearchMatch> match = m_search->selectedMatch();
    const AgentChatTimestamp now = agentChatTimestamp(m_clock.now());
    QList<Row> rows;
    rows.reserve(m_window.range.count());
    QSet<QString> onPage;
    for (qsizetype index = m_window.range.lower; index < m_window.range.upper; ++index) {
        const AgentChatMessage& message = messages[index];
        onPage.insert(message.id);
        RowState& state = m_rows[message.id];
        std::optional<QString> selectedID;
        if (match && match->messageID == message.id) selectedID = match->id;
        QList<qint64> clockSeconds;
        for (const AgentChatBlock& block : message.blocks) {
            if (const auto* thinking = std::get_if<AgentChatBlock::Thinking>(&block.value))
                if (const auto seconds = AgentThinkingRowValues::liveSeconds(*thinking, now))
                    clockSeconds.append(*seconds);
        }
        // Only the streaming row and rows whose clocks moved on change from one flush to the next.
        const auto built = m_built.constFind(message.id);
        if (built != m_built.cend() && built->state == state && built->selectedMatchID == selectedID &&
            built->clockSeconds == clockSeconds && built->message == message) {
            rows.append(built->row);
            continue;
        }
        Row row = buildRow(message, state, match);
        m_built.insert(message.id, BuiltRow{message, state, selectedID, clockSeconds, row});
        rows.append(std::move(row));
    }
    m_messages->update(std::move(rows));
    // A row that left the page starts over when it comes back.
    m_rows.removeIf([&](const auto& entry) { return !onPage.contains(entry.key()); });
    m_built.removeIf([&](const auto& entry) { return !onPage.contains(entry.key()); });
    for (auto it = m_documents.begin(); it != m_documents.end();) {
        if (onPage.contains(it.key().section(QLatin1Char('|'), 0, 0))) {
            ++it;
            continue;
        }
        it.value()->deleteLater();
        it = m_documents.erase(it);
    }
    for (auto it = m_blockModels.begin(); it != m_blockModels.end();) {
        if (onPage.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->deleteLater();
        it = m_blockModels.erase(it);
    }
}

AgentChatRowListModel::Row AgentChatTranscriptViewModel::buildRow(const AgentChatMessage& message, RowState& state,
                                                                  const std::optional<AgentChatSearchMatch>& match) {
    const bool selected = match && match->messageID == message.id;
    QString text;
    QString fullText;
    qsizetype remaining = 0;
    QString accessible;
    bool warning = false;
    AgentChatRowListModel* blockModel = nullptr;
    Rendering::MessageWindow blockWindow;
    switch (message.role) {
    case AgentChatRole::user: {
        fullText = message.plainText();
        const Rendering::RenderedText shown = Rendering::renderedText(fullText, state.promptCharacters);
        text = shown.text;
        remaining = shown.remainingCharacters();
        accessible = tr("You: ") + spoken(fullText);
        break;
    }
    case AgentChatRole::system: {
        text = message.plainText();
        warning = text.startsWith(kWarningSign);
        if (warning) text = text.mid(kWarningSign.size() + 1);
        accessible = text;
        break;
    }
    case AgentChatRole::assistant: {
        accessible = agentName();
        blockWindow = Rendering::messageWindow(message.blocks.size(), state.blockPage, Rendering::messageBlockPageSize);
        state.blockPage = blockWindow.page;
        blockModel = m_blockModels.value(message.id);
        if (!blockModel) {
            blockModel = new AgentChatRowListModel(kBlockRoles, this);
            m_blockModels.insert(message.id, blockModel);
        }
        QList<Row> blockRows;
        const AgentChatTimestamp now = agentChatTimestamp(m_clock.now());
        for (qsizetype b = blockWindow.range.lower; b < blockWindow.range.upper; ++b) {
            const AgentChatBlock& block = message.blocks[b];
            const bool streaming = message.isStreaming && blockWindow.page == 0 && b == message.blocks.size() - 1;
            const bool holdsMatch = selected && match->blockID == block.id();
            const AgentChatBlockViewState blockState = state.blocks.value(block.id());
            const AgentChatBlockContext context{streaming, holdsMatch ? match : std::nullopt, now};
            const QVariant view = blockView(message.id, block, blockState, context);
            QString blockText;
            QString blockFull;
            qsizetype blockRemaining = 0;
            QVariantMap permission;
            if (const auto* request = std::get_if<AgentPermissionRequest>(&block.value))
                permission = AgentPermissionCardValues::values(*request, agentName());
            // A reply's window is its document's: the text is not measured a second time.
            if (const AgentMarkdownDocument* document = m_documents.value(documentKey(message.id, block.id()))) {
                blockText = document->shownText();
                blockFull = document->fullText();
                blockRemaining = document->remaining();
            } else {
                blockText = plainLine(block);
            }
            blockRows.append(Row{block.id(),
                                 {blockKind(block), blockText, blockFull, blockRemaining,
                                  blockRemaining > 0 ? showMoreLabel(blockRemaining) : QString(), streaming, holdsMatch,
                                  permission, view}});
        }
        blockModel->update(std::move(blockRows));
        break;
    }
    }
    const bool showsBlockPager = blockWindow.range.count() < blockWindow.totalCount;
    return Row{message.id,
               {rawValue(message.role), text, fullText, remaining, remaining > 0 ? showMoreLabel(remaining) : QString(),
                attachmentValues(message.attachments), QVariant::fromValue(static_cast<QObject*>(blockModel)),
                showsBlockPager ? pagerText(tr("Activity"), blockWindow) : QString(), showsBlockPager,
                blockWindow.range.lower > 0, blockWindow.range.upper < blockWindow.totalCount,
                message.role == AgentChatRole::assistant && message.isStreaming && message.blocks.isEmpty(), warning,
                accessible, selected}};
}

// The values a block's own view is drawn from: a reply's document, a card's or row's map.
QVariant AgentChatTranscriptViewModel::blockView(const QString& messageID, const AgentChatBlock& block,
                                                 const AgentChatBlockViewState& state,
                                                 const AgentChatBlockContext& context) {
    if (const auto* text = std::get_if<AgentChatBlock::Text>(&block.value)) {
        const QString key = documentKey(messageID, block.id());
        AgentMarkdownDocument* document = m_documents.value(key);
        if (!document) {
            document = new AgentMarkdownDocument(this);
            m_documents.insert(key, document);
        }
        document->update(text->text, state.characters, context.streaming);
        return QVariantMap{{QStringLiteral("document"), QVariant::fromValue(static_cast<QObject*>(document))}};
    }
    if (const auto* thinking = std::get_if<AgentChatBlock::Thinking>(&block.value))
        return AgentThinkingRowValues::values(*thinking, state, context);
    if (const auto* call = std::get_if<AgentToolCall>(&block.value))
        return AgentToolCallCardValues::values(*call, state, context);
    if (const auto* plan = std::get_if<AgentChatBlock::Plan>(&block.value))
        return AgentPlanChecklistValues::values(*plan, context);
    return QVariantMap();
}

void AgentChatTranscriptViewModel::rebuildFollowUps() {
    QList<Row> rows;
    QSet<QString> listed;
    const QList<AgentChatQueuedFollowUp> queued = m_session->queue().items();
    for (qsizetype i = 0; i < queued.size(); ++i) {
        const AgentChatQueuedFollowUp& followUp = queued[i];
        listed.insert(followUp.id);
        const qsizetype limit = m_followUpCharacters.value(followUp.id, Rendering::characterWindowStep);
        const Rendering::RenderedText shown = Rendering::renderedText(followUp.text, limit);
        const qsizetype remaining = shown.remainingCharacters();
        const QString header = followUp.paused ? tr("Paused follow-up · restore to draft to send")
                                               : tr("Queued follow-up %1 · sends after the current turn").arg(i + 1);
        rows.append(Row{followUp.id,
                        {header, shown.text, followUp.text, remaining,
                         remaining > 0 ? showMoreLabel(remaining) : QString(), attachmentValues(followUp.attachments),
                         int(i + 1), tr("Queued follow-up %1: %2").arg(i + 1).arg(spoken(followUp.text))}});
    }
    m_followUps->update(std::move(rows));
    m_followUpCharacters.removeIf([&](const auto& entry) { return !listed.contains(entry.key()); });
}

// Counts and lengths of the transcript's end only, never its texts: what grows while a
// reply streams, a tool runs, a permission opens or the queue moves.
std::size_t AgentChatTranscriptViewModel::signature() const {
    if (!m_session) return 0;
    const AgentChatTranscript& transcript = m_session->transcript();
    std::size_t hash = qHash(transcript.messages.size(), QHashSeed::globalSeed());
    const auto feed = [&hash](const auto& value) { hash = qHashMulti(hash, value); };
    const auto feedOptional = [&](const std::optional<QString>& text) {
        feed(text.has_value());
        if (text) feed(*text);
    };
    const auto characters = [](const QString& text) { return UnicodeText::characterCount(text); };
    if (!transcript.messages.isEmpty()) {
        const AgentChatMessage& last = transcript.messages.constLast();
        feed(last.blocks.size());
        qsizetype textCharacters = 0;
        for (const AgentChatBlock& block : last.blocks) {
            if (const auto* text = std::get_if<AgentChatBlock::Text>(&block.value))
                textCharacters += characters(text->text);
        }
        feed(textCharacters);
        feed(last.isStreaming);
        if (!last.blocks.isEmpty()) {
            const AgentChatBlock& block = last.blocks.constLast();
            if (const auto* thinking = std::get_if<AgentChatBlock::Thinking>(&block.value)) {
                feed(characters(thinking->text));
            } else if (const auto* call = std::get_if<AgentToolCall>(&block.value)) {
                feed(characters(call->output.value_or(QString())));
                feed(characters(call->diff.value_or(QString())));
                feed(rawValue(call->status));
            } else if (const auto* roster = std::get_if<AgentChatBlock::Subagents>(&block.value)) {
                for (const AgentSubagent& agent : roster->agents) {
                    feed(agent.id);
                    feed(rawValue(agent.status));
                    feedOptional(agent.message);
                }
            }
        }
    }
    feed(transcript.pendingPermissions().size());
    feed(m_session->queue().items().size());
    for (const AgentSubagent& agent : transcript.subagents()) {
        feed(agent.id);
        feed(rawValue(agent.status));
        feedOptional(agent.path);
        feedOptional(agent.task);
        feedOptional(agent.message);
    }
    feed(transcript.status.kind == AgentChatStatus::Kind::exited);
    return hash;
}

// --- Pages and selection --------------------------------------------------------------

void AgentChatTranscriptViewModel::setHistoryPage(int page) {
    if (page == m_historyPage) return;
    m_historyPage = std::max(page, 0);
    Q_EMIT historyPageChanged();
    rebuild();
    pageChanged();
}

void AgentChatTranscriptViewModel::pageChanged() {
    if (const std::optional<AgentChatSearchMatch> match = m_search->selectedMatch()) {
        Q_EMIT scrollToMessageRequested(match->messageID);
    } else if (m_historyPage != 0) {
        Q_EMIT scrollToTopRequested();
    } else {
        Q_EMIT scrollToBottomRequested();
    }
}

qsizetype AgentChatTranscriptViewModel::pageOf(qsizetype messageIndex) const {
    const qsizetype count = m_session ? m_session->transcript().messages.size() : 0;
    if (count == 0) return 0;
    return (count - 1 - std::clamp<qsizetype>(messageIndex, 0, count - 1)) / Rendering::transcriptPageSize;
}

void AgentChatTranscriptViewModel::selectionChanged() {
    const std::optional<AgentChatSearchMatch> match = m_search->selectedMatch();
    if (!match) {
        rebuild();
        return;
    }
    const qsizetype page = pageOf(match->messageIndex);
    if (page != m_historyPage) {
        m_historyPage = page;
        Q_EMIT historyPageChanged();
        rebuild();
        revealSelectedMatch();
        pageChanged();
    } else {
        rebuild();
        revealSelectedMatch();
    }
    Q_EMIT scrollToMessageRequested(match->messageID);
}

// Opens what hides the selected match: more of a prompt or text block, the block page.
void AgentChatTranscriptViewModel::revealSelectedMatch() {
    const std::optional<AgentChatSearchMatch> match = m_search->selectedMatch();
    m_roster->reveal(match);
    if (!match || !m_session || !m_rows.contains(match->messageID)) return;
    const QList<AgentChatMessage>& messages = m_session->transcript().messages;
    if (match->messageIndex < 0 || match->messageIndex >= messages.size()) return;
    const AgentChatMessage& message = messages[match->messageIndex];
    RowState& state = m_rows[match->messageID];
    const qsizetype end = match->characterOffset + match->characterLength;
    if (message.role == AgentChatRole::user) {
        state.promptCharacters = Rendering::windowRevealing(end, state.promptCharacters);
    } else if (message.role == AgentChatRole::assistant && match->blockIndex) {
        const qsizetype count = message.blocks.size();
        state.blockPage = count == 0 ? 0
                                     : (count - 1 - std::clamp<qsizetype>(*match->blockIndex, 0, count - 1)) /
                                           Rendering::messageBlockPageSize;
        if (match->blockID) {
            AgentChatBlockViewState& block = state.blocks[*match->blockID];
            switch (match->field) {
            case AgentChatSearchField::text:
                block.characters = Rendering::windowRevealing(end, block.characters);
                break;
            case AgentChatSearchField::thinking:
            case AgentChatSearchField::toolOutput:
                block.expanded = true;
                block.characters = Rendering::windowRevealing(end, block.characters);
                break;
            case AgentChatSearchField::toolDiff:
                block.expanded = true;
                block.diffExpanded = true;
                block.diffCharacters = Rendering::windowRevealing(end, block.diffCharacters);
                break;
            case AgentChatSearchField::toolDetail:
            case AgentChatSearchField::toolLocation: block.expanded = true; break;
            // A match in a title shows on the closed card; the others' views show all their texts.
            case AgentChatSearchField::toolTitle:
            case AgentChatSearchField::permission:
            case AgentChatSearchField::plan:
            case AgentChatSearchField::attachment:
            case AgentChatSearchField::subagent: break;
            }
        }
    }
    rebuild();
}

void AgentChatTranscriptViewModel::showEarlier() {
    setHistoryPage(int(std::min(m_window.page + 1, m_window.pageCount - 1)));
}

void AgentChatTranscriptViewModel::showNewer() { setHistoryPage(int(std::max<qsizetype>(m_window.page - 1, 0))); }

void AgentChatTranscriptViewModel::showLatest() { setHistoryPage(0); }

void AgentChatTranscriptViewModel::showMorePrompt(const QString& messageID) {
    if (!m_rows.contains(messageID)) return;
    m_rows[messageID].promptCharacters += Rendering::characterWindowStep;
    rebuild();
}

void AgentChatTranscriptViewModel::changeBlock(
    const QString& messageID, const QString& blockID,
    const std::function<void(AgentChatBlockViewState&, const AgentChatBlock&)>& change) {
    if (!m_rows.contains(messageID)) return;
    const auto built = m_built.constFind(messageID);
    if (built == m_built.cend()) return;
    const auto block = std::ranges::find(built->message.blocks, blockID, &AgentChatBlock::id);
    if (block == built->message.blocks.cend()) return;
    change(m_rows[messageID].blocks[blockID], *block);
    rebuild();
}

void AgentChatTranscriptViewModel::showMoreBlock(const QString& messageID, const QString& blockID) {
    changeBlock(messageID, blockID, [](AgentChatBlockViewState& state, const AgentChatBlock&) {
        state.characters += Rendering::characterWindowStep;
    });
}

void AgentChatTranscriptViewModel::toggleBlock(const QString& messageID, const QString& blockID) {
    changeBlock(messageID, blockID, [](AgentChatBlockViewState& state, const AgentChatBlock& block) {
        const auto* call = std::get_if<AgentToolCall>(&block.value);
        if (call && !AgentToolCallCardValues::canExpand(*call)) return;
        state.expanded = !state.expanded;
    });
}

void AgentChatTranscriptViewModel::toggleDiff(const QString& messageID, const QString& blockID) {
    changeBlock(messageID, blockID, [](AgentChatBlockViewState& state, const AgentChatBlock&) {
        state.diffExpanded = !state.diffExpanded;
    });
}

void AgentChatTranscriptViewModel::showMoreDiff(const QString& messageID, const QString& blockID) {
    changeBlock(messageID, blockID, [](AgentChatBlockViewState& state, const AgentChatBlock&) {
        state.diffCharacters += Rendering::characterWindowStep;
    });
}

void AgentChatTranscriptViewModel::showMoreFollowUp(const QString& followUpID) {
    m_followUpCharacters.insert(followUpID, m_followUpCharacters.value(followUpID, Rendering::characterWindowStep) +
                                                Rendering::characterWindowStep);
    rebuild();
}

void AgentChatTranscriptViewModel::setBlockPage(const QString& messageID, qsizetype page) {
    if (!m_rows.contains(messageID)) return;
    m_rows[messageID].blockPage = std::max<qsizetype>(page, 0);
    rebuild();
}

void AgentChatTranscriptViewModel::showEarlierBlocks(const QString& messageID) {
    setBlockPage(messageID, m_rows.value(messageID).blockPage + 1);
}

void AgentChatTranscriptViewModel::showNewerBlocks(const QString& messageID) {
    setBlockPage(messageID, m_rows.value(messageID).blockPage - 1);
}

void AgentChatTranscriptViewModel::showLatestBlocks(const QString& messageID) { setBlockPage(messageID, 0); }

// --- Actions ----------------------------------------------------------------------------

void AgentChatTranscriptViewModel::copy(const QString& key, const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
    m_copied.insert(key);
    Q_EMIT copiedKeysChanged();
    // Each press schedules its own reset; a later press neither cancels nor postpones it.
    QPointer<AgentChatTranscriptViewModel> self(this);
    m_clock.schedule(std::chrono::duration_cast<Nanoseconds>(copiedDuration), [self, key] {
        if (self && self->m_copied.remove(key)) Q_EMIT self->copiedKeysChanged();
    });
}

void AgentChatTranscriptViewModel::restoreFollowUpToDraft(const QString& followUpID) {
    if (m_session) m_session->cancelQueuedFollowUp(followUpID);
}

void AgentChatTranscriptViewModel::sendFollowUpNow(const QString& followUpID) {
    if (m_session) m_session->steerQueuedFollowUp(followUpID);
}

const AgentPermissionRequest* AgentChatTranscriptViewModel::shownPermission(const QString& messageID,
                                                                            const QString& requestID) const {
    const auto built = m_built.constFind(messageID);
    if (built == m_built.cend()) return nullptr;
    for (const AgentChatBlock& block : built->message.blocks) {
        const auto* request = std::get_if<AgentPermissionRequest>(&block.value);
        if (request && request->id == requestID) return request;
    }
    return nullptr;
}

void AgentChatTranscriptViewModel::respond(const QString& messageID, const QString& requestID,
                                           const QString& optionID) {
    const AgentPermissionRequest* request = shownPermission(messageID, requestID);
    if (!request || !m_actions.respond) return;
    const auto option = std::ranges::find(request->options, optionID, &AgentPermissionOption::id);
    if (option == request->options.end()) return;
    // Copies: the answer may change the transcript the request lives in.
    const AgentPermissionRequest asked = *request;
    const AgentPermissionOption chosen = *option;
    m_actions.respond(asked, chosen);
}

bool AgentChatTranscriptViewModel::respondByKey(const QString& key) {
    const bool returnKey = key == u"return";
    if (!returnKey && key != u"escape") return false;
    struct Target {
        QString messageID;
        QString requestID;
        QString optionID;
    };
    QList<Target> targets;
    // The buttons drawn: the pending cards of the page's rows, at their block pages.
    for (const Row& message : m_messages->rows()) {
        const AgentChatRowListModel* blocks = m_blockModels.value(message.key);
        if (!blocks) continue;
        for (const Row& block : blocks->rows()) {
            const AgentPermissionRequest* request = shownPermission(message.key, block.key);
            if (!request || request->resolution) continue;
            for (const AgentPermissionOption& option : request->options) {
                const bool carries = returnKey ? option.kind == AgentPermissionOptionKind::allowOnce
                                               : option.kind == AgentPermissionOptionKind::rejectOnce ||
                                                     option.kind == AgentPermissionOptionKind::rejectAlways;
                if (carries) targets.append({message.key, request->id, option.id});
            }
        }
    }
    // Two buttons under one key: a key press cannot say which was meant, so it answers none.
    if (targets.size() != 1) return false;
    respond(targets.first().messageID, targets.first().requestID, targets.first().optionID);
    return true;
}

void AgentChatTranscriptViewModel::setClockShown(const QString& key, bool shown) { m_liveClock->setShown(key, shown); }

void AgentChatTranscriptViewModel::startNewChat() {
    if (m_actions.newChat) m_actions.newChat();
}

// --- What the view shows ----------------------------------------------------------------

QString AgentChatTranscriptViewModel::agentName() const {
    return m_session ? displayName(m_session->agent()) : QString();
}

QString AgentChatTranscriptViewModel::agentSymbol() const {
    if (!m_session) return {};
    return QString::fromLatin1(agentProfile(m_session->agent()).cardSymbol);
}

QColor AgentChatTranscriptViewModel::agentTint() const {
    if (!m_session) return {};
    const AgentTint value = tint(m_session->agent());
    return QColor::fromRgbF(float(value.red), float(value.green), float(value.blue), float(value.opacity));
}

QString AgentChatTranscriptViewModel::pagerLabel() const { return pagerText(tr("Messages"), m_window); }

bool AgentChatTranscriptViewModel::showsPendingTurn() const {
    if (!m_session || !showsLiveStatus()) return false;
    const AgentChatTranscript& transcript = m_session->transcript();
    const bool assistantLast =
        !transcript.messages.isEmpty() && transcript.messages.constLast().role == AgentChatRole::assistant;
    return transcript.status.kind == AgentChatStatus::Kind::working && !assistantLast;
}

bool AgentChatTranscriptViewModel::showsEndedState() const {
    return m_session && showsLiveStatus() && m_session->transcript().status.kind == AgentChatStatus::Kind::exited &&
           !transcriptIsEmpty();
}

bool AgentChatTranscriptViewModel::reopened() const {
    return m_session && m_session->transcript().conversationID.has_value() &&
           m_session->launchConfiguration().sessionMode != TerminalAgentLaunchConfiguration::SessionMode::new_;
}

QString AgentChatTranscriptViewModel::emptyTitle() const {
    const bool starting = m_session && m_session->transcript().status.kind == AgentChatStatus::Kind::starting;
    if (starting)
        return reopened() ? tr("Reopening saved chat with %1…").arg(agentName())
                          : tr("Connecting to %1…").arg(agentName());
    return reopened() ? tr("Reopened chat with %1.").arg(agentName()) : tr("New chat with %1.").arg(agentName());
}

QString AgentChatTranscriptViewModel::emptySubtitle() const {
    const bool starting = m_session && m_session->transcript().status.kind == AgentChatStatus::Kind::starting;
    return starting ? tr("Waiting for the agent to finish loading. Large conversations can take longer.")
                    : tr("Ask for a change, or attach files with the paperclip below.");
}

QString AgentChatTranscriptViewModel::endedLine() const { return tr("%1 exited.").arg(agentName()); }

bool AgentChatTranscriptViewModel::canSteerQueuedFollowUp() const {
    return m_session && m_session->canSteerQueuedFollowUp();
}

QString AgentChatTranscriptViewModel::sendNowHelp() const {
    return m_session && m_session->canSteerLiveTurn()
               ? tr("Send this follow-up into the current turn now. Other queued messages stay paused.")
               : tr("Stop the current turn and send this follow-up. Other queued messages stay paused.");
}

QString AgentChatTranscriptViewModel::selectedMessageID() const {
    const std::optional<AgentChatSearchMatch> match = m_search->selectedMatch();
    return match ? match->messageID : QString();
}

void AgentChatTranscriptViewModel::setShownInFront(bool inFront) {
    if (m_shownInFront == inFront) return;
    m_shownInFront = inFront;
    if (m_session) m_session->setShownInFront(inFront);
    Q_EMIT shownInFrontChanged();
}

void AgentChatTranscriptViewModel::setOfferedWidth(double width) {
    if (qFuzzyCompare(width, m_offeredWidth)) return;
    m_offeredWidth = width;
    Q_EMIT offeredWidthChanged();
}

double AgentChatTranscriptViewModel::bubbleMaxWidth() const {
    return std::min(std::max(m_offeredWidth - 72, 0.0), 620.0);
}

}  // namespace qm
