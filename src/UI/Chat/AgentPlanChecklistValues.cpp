#include "UI/Chat/AgentPlanChecklistValues.h"

#include <QCoreApplication>
#include <QVariantList>

namespace qm::AgentPlanChecklistValues {

namespace {

// How an entry of each status is drawn: its mark, the mark's fill and ring, the text's
// colour and whether it is set in the heavier weight. Colours name theme properties; an
// empty name draws nothing.
struct PlanEntryLook {
    const char* mark;
    const char* fill;
    const char* ring;
    const char* text;
    bool strong;
};

PlanEntryLook planEntryLook(AgentPlanEntryStatus status) {
    switch (status) {
    case AgentPlanEntryStatus::pending: return {"empty", "", "chatLineStronger", "chatInkSecondary", false};
    case AgentPlanEntryStatus::inProgress: return {"halo", "", "chatBusy", "chatInk", true};
    case AgentPlanEntryStatus::done: return {"check", "chatOk", "chatOk", "chatInkTertiary", false};
    }
    return {"empty", "", "chatLineStronger", "chatInkSecondary", false};
}

}  // namespace

QVariantMap values(const AgentChatBlock::Plan& plan, const AgentChatBlockContext&) {
    QVariantList entries;
    for (const AgentPlanEntry& entry : plan.entries) {
        const PlanEntryLook look = planEntryLook(entry.status);
        entries.append(QVariantMap{{QStringLiteral("id"), entry.id},
                                   {QStringLiteral("text"), entry.text},
                                   {QStringLiteral("status"), rawValue(entry.status)},
                                   {QStringLiteral("mark"), QString::fromLatin1(look.mark)},
                                   {QStringLiteral("fillColor"), QString::fromLatin1(look.fill)},
                                   {QStringLiteral("ringColor"), QString::fromLatin1(look.ring)},
                                   {QStringLiteral("textColor"), QString::fromLatin1(look.text)},
                                   {QStringLiteral("strong"), look.strong}});
    }
    return {{QStringLiteral("title"), QCoreApplication::translate("AgentPlanChecklist", "PLAN")},
            {QStringLiteral("entries"), entries}};
}

}  // namespace qm::AgentPlanChecklistValues
