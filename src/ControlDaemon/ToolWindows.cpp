#include <algorithm>
#include <limits>
#include <vector>

#include <QImage>
#include <QJsonArray>
#include <QUuid>

#include "ControlDaemon/ToolCaptures.h"
#include "ControlDaemon/ToolContext.h"
#include "ControlDaemon/ToolResults.h"
#include "ControlDaemon/ToolTargets.h"
#include "ControlDaemon/ToolTokens.h"

namespace qm::ControlDaemon::WindowTools {
namespace {

// What a read gives when the caller sets no limits of its own.
constexpr qint64 kDefaultMaxElements = 700;
constexpr qint64 kDefaultMaxDepth = 48;
// A read walks at least this many elements, to say how many there are past the limit.
constexpr int kWalkedAtLeast = 4000;

QJsonObject bounds(const QRect& frame) {
    return {{"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}};
}

struct Flat {
    const AccessibilityElement* element;
    int depth;
};

void flatten(const AccessibilityElement& element, int depth, std::vector<Flat>& into) {
    into.push_back({&element, depth});
    for (const AccessibilityElement& child : element.children) flatten(child, depth + 1, into);
}

QJsonObject elementJson(const Flat& entry, qsizetype index, const QString& token) {
    const AccessibilityElement& element = *entry.element;
    QJsonObject object{{"element_index", qint64(index)}, {"element_token", token},     {"role", element.role},
                       {"label", element.title},         {"enabled", element.enabled}, {"depth", entry.depth}};
    // A secure element's value is never given out, whatever the toolkit said.
    if (element.value && !element.secure) object.insert("value", *element.value);
    if (element.secure) object.insert("secure", true);
    if (element.title.isEmpty() && !element.description.isEmpty()) object.insert("description", element.description);
    if (element.frame) {
        const QRect& frame = *element.frame;
        object.insert("frame",
                      QJsonObject{{"x", frame.x()}, {"y", frame.y()}, {"w", frame.width()}, {"h", frame.height()}});
    }
    return object;
}

void markdownLine(QString& markdown, const AccessibilityElement& element, int depth) {
    markdown += QString(2 * depth, u' ') + QStringLiteral("- ") + element.role;
    if (!element.title.isEmpty()) markdown += QStringLiteral(" \"%1\"").arg(element.title);
    if (element.value && !element.secure && !element.value->isEmpty())
        markdown += QStringLiteral(" = \"%1\"").arg(*element.value);
    markdown += u'\n';
}

// The tree of the listed window among the process's: the same title and frame, else the
// same title, else the same frame, else the only one.
const AccessibilityWindowTree* matchingTree(const std::vector<AccessibilityWindowTree>& trees,
                                            const DesktopWindow& window) {
    const auto score = [&](const AccessibilityWindowTree& tree) {
        int points = 0;
        if (tree.windowTitle == window.title) points += 2;
        if (tree.frame && tree.frame->intersects(window.frame) &&
            (tree.frame->center() - window.frame.center()).manhattanLength() < 64)
            points += 1;
        return points;
    };
    const AccessibilityWindowTree* best = nullptr;
    int bestScore = 0;
    for (const AccessibilityWindowTree& tree : trees) {
        if (const int points = score(tree); points > bestScore) {
            best = &tree;
            bestScore = points;
        }
    }
    if (best == nullptr && trees.size() == 1) best = &trees.front();
    return best;
}

QJsonObject unresolved(qint64 pid, qint64 windowId, const QString& snapshotId, const QString& reason) {
    return ToolResults::result(
        QStringLiteral("The window's accessibility tree is unavailable."),
        QJsonObject{{"pid", pid},
                    {"window_id", windowId},
                    {"snapshot_id", snapshotId},
                    {"elements", QJsonArray()},
                    {"tree_markdown", QString()},
                    {"degraded_reason", QStringLiteral("ax_window_unresolved: %1").arg(reason)},
                    {"background_input", QJsonObject{{"exact_window", QJsonObject{{"status", "ax_unresolved"}}}}}});
}

struct ReadLimits {
    int maxElements;
    int maxDepth;
};

ReadLimits readLimits(const QJsonObject& args) {
    return {
        int(std::clamp<qint64>(ToolResults::integer(args, "max_elements").value_or(kDefaultMaxElements), 1, 100000)),
        int(std::clamp<qint64>(ToolResults::integer(args, "max_depth").value_or(kDefaultMaxDepth), 0, 1000))};
}

// The window's elements and their rendering, tokens handed out for those returned.
QJsonObject stateOf(ToolContext& context, const AccessibilityWindowTree& tree, const DesktopWindow& window,
                    ReadLimits limits, const QString& snapshotId) {
    std::vector<Flat> all;
    flatten(tree.root, 0, all);
    const qsizetype returned = std::min<qsizetype>(qsizetype(all.size()), limits.maxElements);
    QJsonArray elements;
    QString markdown;
    for (qsizetype i = 0; i < returned; ++i) {
        const Flat& entry = all[size_t(i)];
        const QString token = ToolTokens::issue(context, *entry.element, window.ownerPid, window.id, context.snapshots);
        elements.append(elementJson(entry, i, token));
        markdownLine(markdown, *entry.element, entry.depth);
    }
    const bool complete = returned == qsizetype(all.size());
    QJsonObject state{{"pid", window.ownerPid},
                      {"window_id", qint64(window.id)},
                      {"title", tree.windowTitle},
                      {"snapshot_id", snapshotId},
                      {"elements", elements},
                      {"tree_markdown", markdown},
                      {"returned_element_count", qint64(returned)},
                      {"total_element_count", qint64(all.size())},
                      {"elements_complete", complete},
                      {"truncated", !complete},
                      {"background_input", QJsonObject{{"exact_window", QJsonObject{{"status", "resolved"}}}}}};
    if (!complete) state.insert("truncation_reason", "max_elements");
    return state;
}

}  // namespace

QJsonObject listWindows(ToolContext& context, const QJsonObject& args) {
    const std::optional<qint64> pid = ToolResults::integer(args, "pid");
    if (args.contains("pid") && !pid) return ToolResults::error(QStringLiteral("\"pid\" must be an integer."));
    if (!context.desktop.windows) return ToolResults::desktopFailure(DesktopError::notSupported);
    const auto listed = context.desktop.windows->windows();
    if (!listed) return ToolResults::desktopFailure(listed.error());
    QJsonArray windows;
    std::map<qint64, bool> protectedPids;
    // Front to back; a larger z is nearer the front.
    qsizetype z = listed->size();
    for (const DesktopWindow& window : *listed) {
        const qsizetype windowZ = z--;
        if (pid && window.ownerPid != *pid) continue;
        auto known = protectedPids.find(window.ownerPid);
        if (known == protectedPids.end())
            known =
                protectedPids.emplace(window.ownerPid, ToolTargets::isProtectedProcess(context, window.ownerPid)).first;
        QJsonObject entry{{"window_id", qint64(window.id)},  {"pid", window.ownerPid},
                          {"app_name", window.ownerName},    {"z_index", qint64(windowZ)},
                          {"is_on_screen", window.onScreen}, {"bounds", bounds(window.frame)}};
        // A protected app's window is listed so that nothing is placed over it blindly, but its title can hold secrets.
        if (known->second)
            entry.insert("protected", true);
        else
            entry.insert("title", window.title);
        windows.append(entry);
    }
    return ToolResults::result(QStringLiteral("%1 windows.").arg(windows.size()), QJsonObject{{"windows", windows}});
}

QJsonObject getWindowState(ToolContext& context, const QJsonObject& args) {
    const std::optional<qint64> pid = ToolResults::integer(args, "pid");
    const std::optional<qint64> windowId = ToolResults::integer(args, "window_id");
    if (!pid || !windowId) return ToolResults::error(QStringLiteral("\"pid\" and \"window_id\" must be integers."));
    if (!context.desktop.accessibility || !context.desktop.windows)
        return ToolResults::desktopFailure(DesktopError::notSupported);
    const auto window = ToolTargets::windowWithId(context, quint64(*windowId));
    if (!window || window->ownerPid != *pid) {
        const QString message = QStringLiteral("No window %1 belongs to process %2.").arg(*windowId).arg(*pid);
        return ToolResults::failure("window_id_not_found", message);
    }
    const ReadLimits limits = readLimits(args);
    ++context.snapshots;
    const QString snapshotId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto trees = context.desktop.accessibility->windowTrees(
        *pid, {std::max(kWalkedAtLeast, limits.maxElements + 1), limits.maxDepth});
    if (!trees) return unresolved(*pid, *windowId, snapshotId, describe(trees.error()));
    const AccessibilityWindowTree* tree = matchingTree(*trees, *window);
    if (tree == nullptr) return unresolved(*pid, *windowId, snapshotId, QStringLiteral("no accessible window matches"));
    QJsonObject state = stateOf(context, *tree, *window, limits, snapshotId);
    ToolTokens::forgetOld(context);
    // A named file asks for the picture unless the call turns it off.
    const QJsonValue include = args.value("include_screenshot");
    if (include.toBool() || (include.isUndefined() && args.contains("screenshot_out_file"))) {
        const QString path = args.value("screenshot_out_file").toString();
        if (path.isEmpty()) return ToolResults::error(QStringLiteral("A screenshot needs \"screenshot_out_file\"."));
        const auto captured = ToolCaptures::capture(context, window->frame);
        const QImage image = captured ? ToolCaptures::windowImage(context, *captured, window->frame) : QImage();
        if (!captured || !ToolCaptures::writePng(context, image, path))
            return ToolResults::error(QStringLiteral("The screenshot could not be written."));
        state.insert("screenshot_out_file", path);
        state.insert("screenshot_width", image.width());
        state.insert("screenshot_height", image.height());
    }
    return ToolResults::result(QStringLiteral("%1 of %2 elements.")
                                   .arg(state.value("returned_element_count").toInteger())
                                   .arg(state.value("total_element_count").toInteger()),
                               state);
}

}  // namespace qm::ControlDaemon::WindowTools
