#include "UI/Chat/AgentToolCallCardValues.h"

#include <array>
#include <chrono>
#include <cmath>

#include <QCoreApplication>
#include <QLocale>
#include <QVariantList>

#include "Agents/Chat/Transcript/AgentChatRenderingPolicy.h"
#include "UI/Chat/AgentChatShowMoreLabel.h"

namespace qm::AgentToolCallCardValues {
namespace {

namespace Rendering = AgentChatRenderingPolicy;

constexpr char kContext[] = "AgentToolCallCard";

QString translated(const char* text) { return QCoreApplication::translate(kContext, text); }

// The header's symbol and short label of each kind, in the order of AgentToolKind.
struct KindLook {
    AgentToolKind kind;
    const char* symbol;
    const char* label;
};
constexpr std::array kKindLooks{
    KindLook{AgentToolKind::command, "terminal", nullptr},
    KindLook{AgentToolKind::edit, "pencil.line", QT_TRANSLATE_NOOP("AgentToolCallCard", "Edit")},
    KindLook{AgentToolKind::read, "doc.text", QT_TRANSLATE_NOOP("AgentToolCallCard", "Read")},
    KindLook{AgentToolKind::search, "magnifyingglass", QT_TRANSLATE_NOOP("AgentToolCallCard", "Search")},
    KindLook{AgentToolKind::web, "globe", QT_TRANSLATE_NOOP("AgentToolCallCard", "Fetch")},
    KindLook{AgentToolKind::task, "person.2", QT_TRANSLATE_NOOP("AgentToolCallCard", "Agent")},
    KindLook{AgentToolKind::mcp, "cube", QT_TRANSLATE_NOOP("AgentToolCallCard", "MCP")},
    KindLook{AgentToolKind::think, "brain", QT_TRANSLATE_NOOP("AgentToolCallCard", "Think")},
    KindLook{AgentToolKind::other, "wrench.and.screwdriver", QT_TRANSLATE_NOOP("AgentToolCallCard", "Tool")},
};

// The word, dot and word colour of each status, in the order of AgentToolCallStatus.
struct StatusLook {
    AgentToolCallStatus status;
    const char* word;
    const char* dot;
    bool throbs;
    const char* wordColour;
};
constexpr std::array kStatusLooks{
    StatusLook{AgentToolCallStatus::pending, QT_TRANSLATE_NOOP("AgentToolCallCard", "Pending"), "chatOff", false,
               "chatInkTertiary"},
    StatusLook{AgentToolCallStatus::running, QT_TRANSLATE_NOOP("AgentToolCallCard", "Running"), "chatBusy", true,
               "chatBusy"},
    StatusLook{AgentToolCallStatus::succeeded, QT_TRANSLATE_NOOP("AgentToolCallCard", "Done"), "chatOk", false,
               "chatInkTertiary"},
    StatusLook{AgentToolCallStatus::failed, QT_TRANSLATE_NOOP("AgentToolCallCard", "Failed"), "chatBad", false,
               "chatBadText"},
    StatusLook{AgentToolCallStatus::denied, QT_TRANSLATE_NOOP("AgentToolCallCard", "Denied"), "chatOff", false,
               "chatInkTertiary"},
    StatusLook{AgentToolCallStatus::cancelled, QT_TRANSLATE_NOOP("AgentToolCallCard", "Stopped"), "chatOff", false,
               "chatInkTertiary"},
    StatusLook{AgentToolCallStatus::unverified, QT_TRANSLATE_NOOP("AgentToolCallCard", "Unverified"), "chatBusy", false,
               "chatBusy"},
};

const KindLook& look(AgentToolKind kind) {
    const KindLook& row = kKindLooks.at(std::size_t(kind));
    Q_ASSERT(row.kind == kind);
    return row;
}

const StatusLook& look(AgentToolCallStatus status) {
    const StatusLook& row = kStatusLooks.at(std::size_t(status));
    Q_ASSERT(row.status == status);
    return row;
}

QString kindLabel(AgentToolKind kind) {
    const char* label = look(kind).label;
    return label ? translated(label) : QString();
}

QVariantMap piece(const QString& text, const QString& colour) {
    return {{QStringLiteral("text"), text}, {QStringLiteral("colour"), colour}};
}

// The header's statistic: the diff's counts, or the lines read or matches found.
QVariantList statistic(const AgentToolCall& call) {
    if (call.diff) {
        const DiffCounts counts = diffCounts(*call.diff);
        return {piece(QCoreApplication::translate(kContext, "+%1").arg(counts.added), QStringLiteral("chatOk")),
                piece(QCoreApplication::translate(kContext, " −%1").arg(counts.removed), QStringLiteral("chatBad"))};
    }
    const QString output = call.output.value_or(QString());
    if (output.isEmpty()) return {};
    const bool read = call.kind == AgentToolKind::read;
    if (!read && call.kind != AgentToolKind::search) return {};
    const qsizetype lines = lineCount(output);
    const QString number = QLocale().toString(qlonglong(lines));
    QString text;
    if (read)
        text = lines == 1 ? QCoreApplication::translate(kContext, "%1 line").arg(number)
                          : QCoreApplication::translate(kContext, "%1 lines").arg(number);
    else
        text = lines == 1 ? QCoreApplication::translate(kContext, "%1 match").arg(number)
                          : QCoreApplication::translate(kContext, "%1 matches").arg(number);
    return {piece(text, QStringLiteral("chatInkTertiary"))};
}

bool isField(const AgentChatBlockContext& context, AgentChatSearchField field) {
    return context.match && context.match->field == field;
}

}  // namespace

DiffCounts diffCounts(QStringView diff) {
    DiffCounts counts;
    for (const QStringView line : diff.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u"+++") || line.startsWith(u"---")) continue;
        if (line.startsWith(u'+'))
            ++counts.added;
        else if (line.startsWith(u'-'))
            ++counts.removed;
    }
    return counts;
}

DiffRow diffRow(QStringView line) {
    if (line.endsWith(u'\r')) line.chop(1);
    const QString raw = line.toString();
    if (line.startsWith(u"+++") || line.startsWith(u"---") || line.startsWith(u"@@"))
        return {raw, QStringLiteral("chatInkTertiary"), QString()};
    const QString added = QStringLiteral("chatDiffAddedInk");
    const QString addedTint = QStringLiteral("chatDiffAddedTint");
    const QString removed = QStringLiteral("chatDiffRemovedInk");
    const QString removedTint = QStringLiteral("chatDiffRemovedTint");
    if (line.startsWith(u"+ ")) return {QStringLiteral("+ ") + raw.mid(2), added, addedTint};
    if (line.startsWith(u"- ")) return {QStringLiteral("− ") + raw.mid(2), removed, removedTint};
    if (line.startsWith(u'+')) return {QStringLiteral("+ ") + raw.mid(1), added, addedTint};
    if (line.startsWith(u'-')) return {QStringLiteral("− ") + raw.mid(1), removed, removedTint};
    return {QStringLiteral("  ") + raw, QStringLiteral("chatInkTertiary"), QString()};
}

qsizetype lineCount(QStringView output) { return output.count(u'\n') + 1; }

QString statusText(const AgentToolCall& call) {
    const QString word = translated(look(call.status).word);
    if (call.status != AgentToolCallStatus::succeeded || !call.finishedAt) return word;
    const double seconds = std::chrono::duration<double>(*call.finishedAt - call.startedAt).count();
    if (!(seconds >= 1)) return word;
    // std::round takes halves away from zero: 1.5 s reads 2s.
    return QCoreApplication::translate(kContext, "Done · %1s").arg(qlonglong(std::round(seconds)));
}

bool canExpand(const AgentToolCall& call) {
    return !call.detail.value_or(QString()).isEmpty() || !call.output.value_or(QString()).isEmpty() ||
           !call.diff.value_or(QString()).isEmpty() || !call.locations.isEmpty();
}

QVariantMap diffValues(const QString& diff, const AgentChatBlockViewState& state, bool emphasized) {
    const Rendering::RenderedText drawn = Rendering::renderedText(diff, state.diffCharacters);
    const QList<QStringView> lines = QStringView(drawn.text).split(u'\n');
    const bool allLines = state.diffExpanded || lines.size() <= diffCollapsedLines;
    const qsizetype visible = allLines ? lines.size() : diffCollapsedLines;
    QVariantList rows;
    rows.reserve(visible);
    for (qsizetype i = 0; i < visible; ++i) {
        const DiffRow row = diffRow(lines[i]);
        rows.append(QVariantMap{{QStringLiteral("text"), row.text},
                                {QStringLiteral("colour"), row.colour},
                                {QStringLiteral("tint"), row.tint}});
    }
    QString lineToggle;
    if (lines.size() > diffCollapsedLines) {
        const qsizetype hidden = lines.size() - diffCollapsedLines;
        lineToggle = state.diffExpanded ? translated("Show less")
                     : hidden == 1      ? QCoreApplication::translate(kContext, "Show %1 more line").arg(hidden)
                                        : QCoreApplication::translate(kContext, "Show %1 more lines").arg(hidden);
    }
    // More characters are offered once every line of the window is in view.
    const qsizetype remaining = drawn.remainingCharacters();
    const bool offersMore = remaining > 0 && allLines;
    return {{QStringLiteral("rows"), rows},
            {QStringLiteral("lineCount"), qlonglong(lines.size())},
            {QStringLiteral("lineToggle"), lineToggle},
            {QStringLiteral("remaining"), qlonglong(offersMore ? remaining : 0)},
            {QStringLiteral("showMoreLabel"), offersMore ? agentChatShowMoreLabel(remaining) : QString()},
            {QStringLiteral("fullText"), diff},
            {QStringLiteral("emphasized"), emphasized}};
}

QVariantMap values(const AgentToolCall& call, const AgentChatBlockViewState& state,
                   const AgentChatBlockContext& context) {
    const bool expandable = canExpand(call);
    const bool expanded = expandable && state.expanded;
    const QString label = kindLabel(call.kind);
    const QString spokenKind = label.isEmpty() ? translated("Command") : label;
    const QString accessible =
        expanded ? QCoreApplication::translate(kContext, "Collapse %1: %2").arg(spokenKind, call.title)
                 : QCoreApplication::translate(kContext, "Expand %1: %2").arg(spokenKind, call.title);
    const StatusLook& status = look(call.status);
    const QString detail = call.detail.value_or(QString());
    const QString diff = call.diff.value_or(QString());
    const QString output = call.output.value_or(QString());
    const bool showsDiff = !diff.isEmpty();
    const bool showsOutput = !showsDiff && !output.isEmpty();

    QVariantMap map{
        {QStringLiteral("symbol"), QString::fromLatin1(look(call.kind).symbol)},
        {QStringLiteral("kindLabel"), label},
        {QStringLiteral("title"), call.title},
        {QStringLiteral("statistic"), statistic(call)},
        {QStringLiteral("statusText"), statusText(call)},
        {QStringLiteral("statusColour"), QString::fromLatin1(status.wordColour)},
        {QStringLiteral("dotColour"), QString::fromLatin1(status.dot)},
        {QStringLiteral("throbbing"), status.throbs},
        {QStringLiteral("canExpand"), expandable},
        {QStringLiteral("expanded"), expanded},
        {QStringLiteral("accessibleLabel"), accessible},
        {QStringLiteral("tooltip"), call.locations.isEmpty() ? call.title : call.locations.first()},
        {QStringLiteral("selected"), context.match.has_value()},
        {QStringLiteral("titleEmphasized"), isField(context, AgentChatSearchField::toolTitle)},
        {QStringLiteral("detail"), detail != call.title ? detail : QString()},
        {QStringLiteral("detailEmphasized"), isField(context, AgentChatSearchField::toolDetail)},
        {QStringLiteral("showsDiff"), showsDiff},
        {QStringLiteral("showsOutput"), showsOutput},
        {QStringLiteral("outputEmphasized"), isField(context, AgentChatSearchField::toolOutput)},
        {QStringLiteral("locations"), call.locations},
        {QStringLiteral("locationsEmphasized"), isField(context, AgentChatSearchField::toolLocation)},
    };
    // Only an open card lays out its long texts.
    if (expanded && showsOutput) {
        const Rendering::RenderedText drawn = Rendering::renderedText(output, state.characters);
        map.insert(QStringLiteral("output"), drawn.text);
        map.insert(QStringLiteral("outputFull"), output);
        map.insert(QStringLiteral("outputDrawn"), qlonglong(drawn.shownCharacters));
        map.insert(QStringLiteral("outputTotal"), qlonglong(drawn.totalCharacters));
        map.insert(QStringLiteral("outputRemaining"), qlonglong(drawn.remainingCharacters()));
        map.insert(QStringLiteral("outputShowMoreLabel"),
                   drawn.remainingCharacters() > 0 ? agentChatShowMoreLabel(drawn.remainingCharacters()) : QString());
    }
    if (expanded && showsDiff)
        map.insert(QStringLiteral("diff"), diffValues(diff, state, isField(context, AgentChatSearchField::toolDiff)));
    return map;
}

}  // namespace qm::AgentToolCallCardValues
