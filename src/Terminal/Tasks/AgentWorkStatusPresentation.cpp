#include "Terminal/Tasks/AgentWorkStatusPresentation.h"

#include <QStringList>
#include <QStringView>

#include "Foundation/Text/DisplayText.h"

namespace qm::AgentWorkStatusPresentation {
namespace {

constexpr qsizetype kNameLimit = 48;
constexpr qsizetype kWorkLimit = 120;
constexpr qsizetype kStatusLimit = 36;
constexpr qsizetype kQueryLimit = 80;

// Control characters become spaces and bidirectional controls go, so a title
// cannot reorder or break up what is shown and spoken; white space collapses.
QString cleaned(const QString& text, qsizetype limit, const QString& fallback) {
    QString spaced;
    spaced.reserve(text.size());
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (DisplayText::isBidiControl(c)) continue;
        if (QChar::category(c) == QChar::Other_Control)
            spaced.append(QLatin1Char(' '));
        else
            spaced.append(QString::fromUcs4(&c, 1));
    }
    const QString collapsed = spaced.simplified();
    if (collapsed.isEmpty()) return fallback;
    if (DisplayText::graphemeCount(collapsed) <= limit) return collapsed;
    return DisplayText::leadingGraphemes(collapsed, std::max<qsizetype>(limit - 1, 1)) + QStringLiteral("\u2026");
}

QString statusPhrase(const QString& status) {
    const QString lower = status.toLower();
    if (lower == u"delivered" || lower == u"launching" || lower == u"starting") return QStringLiteral("starting");
    if (lower == u"running" || lower == u"working") return QStringLiteral("working");
    if (lower == u"waiting_for_user" || lower == u"needs_approval") return QStringLiteral("waiting for you");
    if (lower == u"completed") return QStringLiteral("completed");
    if (lower == u"failed" || lower == u"error") return QStringLiteral("failed");
    if (lower == u"ready" || lower == u"idle") return QStringLiteral("ready");
    return cleaned(QString(status).replace(QLatin1Char('_'), QLatin1Char(' ')), kStatusLimit,
                   QStringLiteral("status unavailable"));
}

QString line(const Item& item) {
    const QString terminal = cleaned(item.terminal, kNameLimit, QStringLiteral("Untitled agent"));
    const QString agent = cleaned(item.agent, kNameLimit, QStringLiteral("coding agent"));
    const QString workspace = cleaned(item.workspace.value_or(QString()), kNameLimit, QString());
    const QString work = cleaned(item.work, kWorkLimit, QStringLiteral("no tracked task yet"));
    QString text = terminal + QStringLiteral(", ") + agent;
    if (!workspace.isEmpty()) text += QStringLiteral(" in ") + workspace;
    return text + QStringLiteral(": ") + statusPhrase(item.status) + QStringLiteral("; working on ") + work;
}

}  // namespace

Summary summary(const QList<Item>& items, const std::optional<QString>& query, bool focusRequested, bool focusPerformed,
                bool focusAmbiguous, bool resultVerified) {
    const QList<Item> shown = items.mid(0, maximumItems);
    Summary result;
    if (shown.isEmpty()) {
        const QString q = cleaned(query.value_or(QString()), kQueryLimit, QString());
        result.message = q.isEmpty() ? QStringLiteral("No live coding agents are open.")
                                     : QStringLiteral("No live agent or tracked task matched \u201C") + q +
                                           QStringLiteral("\u201D.");
        result.title = QStringLiteral("No matching live agent");
    } else {
        QStringList lines;
        for (const Item& item : shown) lines.append(line(item));
        result.message = lines.join(QStringLiteral(". ")) + QLatin1Char('.');
        if (focusPerformed) {
            const QString terminal = cleaned(shown.first().terminal, kNameLimit, QStringLiteral("that agent"));
            const QString workspace = cleaned(shown.first().workspace.value_or(QString()), kNameLimit, QString());
            result.message += workspace.isEmpty() ? QStringLiteral(" I focused ") + terminal + QLatin1Char('.')
                                                  : QStringLiteral(" I opened ") + workspace +
                                                        QStringLiteral(" and focused ") + terminal + QLatin1Char('.');
        } else if (focusRequested) {
            if (focusAmbiguous || shown.size() != 1)
                result.message += QStringLiteral(" I did not change focus because more than one agent matched.");
            else if (!resultVerified)
                result.message += QStringLiteral(" I found the agent, but could not verify the final focus change.");
        }
        result.title = shown.size() == 1 ? QStringLiteral("Agent work found")
                                         : QString::number(shown.size()) + QStringLiteral(" live agents found");
    }
    result.spokenText = result.message;
    return result;
}

}  // namespace qm::AgentWorkStatusPresentation
