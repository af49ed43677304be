#include "ComputerUse/Observation/ListingPage.h"

#include <algorithm>

#include <QJsonArray>

#include "ComputerUse/Observation/ComputerControlText.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"

namespace qm::ComputerControl::ListingPage {
namespace {

constexpr qsizetype kPageEvidenceCharacters = 16000;
constexpr qsizetype kPageTruncatedAbove = 699;

void appendNote(QJsonObject& result, const QString& sentence) {
    const QJsonValue note = result.value(QStringLiteral("note"));
    result.insert(QStringLiteral("note"), (note.isString() ? note.toString() : QString()) + sentence);
}

QJsonArray texts(const QStringList& list) {
    QJsonArray array;
    for (const QString& text : list) array.append(text);
    return array;
}

}  // namespace

std::vector<Control> matchingControls(const std::vector<Control>& controls, const std::optional<QString>& query) {
    if (!query || query->isEmpty()) return controls;
    std::vector<Control> matching;
    for (const Control& control : controls) {
        if (control.title.contains(*query, Qt::CaseInsensitive) ||
            control.value.contains(*query, Qt::CaseInsensitive) ||
            control.roleLabel.contains(*query, Qt::CaseInsensitive))
            matching.push_back(control);
    }
    return matching;
}

QString elementLine(const Control& control) {
    QString line = QString::number(control.number) + QStringLiteral(". [") + control.roleLabel + QStringLiteral("] ") +
                   control.title;
    if (!control.value.isEmpty() && control.value != control.title)
        line += QStringLiteral(" \u2014 ") + ComputerControlText::sanitizedText(control.value);
    if (!control.enabled) line += QStringLiteral(" (disabled)");
    if (control.isUnmappedCopy)
        line += QStringLiteral(
            " (off-screen placeholder: a hidden copy that is not on screen at all; use the shown "
            "control instead)");
    else if (control.isVirtualized)
        line += QStringLiteral(" (off-screen placeholder; scroll to reveal before clicking)");
    return line;
}

bool observationTruncated(const QJsonObject& windowState, std::size_t parsedControls) {
    const qsizetype elements = findArray(QStringLiteral("elements"), windowState).value_or(QJsonArray()).size();
    return elements > kPageTruncatedAbove || parsedControls > std::size_t(kPageTruncatedAbove) ||
           !ComputerControlPolicy::windowTreeIsComplete(windowState);
}

QString semanticState(const std::vector<Control>& controls, const QStringList& context) {
    QStringList lines;
    for (const Control& control : controls)
        lines.append(u'[' + desktopRoleName(control.axRole) + QStringLiteral("] ") + control.title +
                     QStringLiteral(": ") + ComputerControlText::sanitizedText(control.value));
    return (lines.join(u'\n') + u'\n' + context.join(u'\n')).left(kPageEvidenceCharacters);
}

QJsonObject result(const Listing& listing) {
    const std::vector<Control> matching = matchingControls(listing.controls, listing.controlQuery);
    const qint64 count = qint64(matching.size());
    const qint64 offset = std::clamp<qint64>(listing.controlOffset, 0, count);
    const qint64 shown = std::min<qint64>(pageSize, count - offset);
    QJsonArray lines;
    for (qint64 i = offset; i < offset + shown; ++i) lines.append(elementLine(matching[size_t(i)]));

    QJsonObject result{
        {"status", "succeeded"},
        {"verified", true},
        {"continue_computer_use", true},
        {"next_required_action", "choose_one_control_action_then_list_controls"},
        {"snapshot_token", listing.snapshotToken},
        {"app", listing.app},
        {"window", listing.window},
        {"elements", lines},
        {"matching_control_count", count},
        {"has_more_controls", offset + shown < count},
        {"next_control_offset", offset + shown},
        {"control_query", listing.controlQuery.value_or(QString())},
        {"app_guide", listing.appGuide.value_or(QString())},
        {"visible_context", texts(listing.context)},
        {"capabilities", texts({"semantic_click", "type", "shortcut", "scroll", "right_click", "double_click",
                                "drag_within_window", "foreground_hover"})},
        {"unsupported_surfaces", texts({"unbound_desktop", "cross_window_drag", "windowless_system_surface"})},
        {"observation_truncated", listing.truncated},
        {"discovery_hint",
         "Use an exact app, including an accessory app with a window. System native tools and Shortcuts cover "
         "windowless surfaces; never guess desktop coordinates."},
        {"note", shown > 0 ? "Use the matching number and this one-use snapshot token for the next control action. "
                             "Inspect again after every action because app state may change."
                           : "The app exposed visible context but no safely actionable semantic controls."},
    };
    if (listing.taskToken) {
        result.insert("task_token", *listing.taskToken);
        appendNote(result, QStringLiteral(" Reuse task_token on the next list_controls call in this same task."));
    }
    if (listing.visualUnavailableReason) {
        result.insert("visual_observation_unavailable", true);
        result.insert("visual_unavailable_reason", *listing.visualUnavailableReason);
        appendNote(result, QStringLiteral(" The screenshot pass was unavailable, so this is the accessibility read. "
                                          "Do not request visual again in this task; act on these controls."));
    }
    if (listing.deliveredFrame) {
        result.insert("visual_snapshot_token", listing.snapshotToken);
        result.insert("visual_width", listing.deliveredFrame->widthPixels);
        result.insert("visual_height", listing.deliveredFrame->heightPixels);
        appendNote(result,
                   QStringLiteral(" The exact target-window image was queued ahead of this response. If accessibility "
                                  "does not expose the requested ordinary navigation target, click_point may use "
                                  "x_permille/y_permille from 0 to 1000 with visual_snapshot_token; re-inspect "
                                  "visually after it."));
    }
    return ComputerControlOutcomeJudge::annotate(result);
}

}  // namespace qm::ComputerControl::ListingPage
