#include "DispatchAuthority/ComputerControl/ComputerControlRetrySupervisor.h"

#include <cmath>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QStringList>

#include "Core/Tools/ToolCallKeys.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlResultFields.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::ComputerControlRetrySupervisor {
namespace {

namespace Fields = ComputerControlResultFields;

const QChar kSeparator(0x0001);

QString folded(const QString& text) {
    return UnicodeText::folded(text, {.locale = UnicodeText::FoldLocale::current}).trimmed();
}

QString text(const QJsonObject& args, const QString& key, const QString& fallback = {}) {
    return Fields::string(args, key).value_or(fallback);
}

std::optional<std::int64_t> integer(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isDouble() || std::trunc(value.toDouble()) != value.toDouble()) return std::nullopt;
    return value.toInteger();
}

QString integerText(const QJsonObject& args, const QString& key) {
    return QString::number(integer(args, key).value_or(-1));
}

// A list of texts; empty when absent or when any element is not text.
QStringList strings(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isArray()) return {};
    QStringList list;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString()) return {};
        list.append(element.toString());
    }
    return list;
}

QString publicControlIdentity(const QJsonObject& args) {
    return text(args, "snapshot_token") + ":" + integerText(args, "number");
}

QString foldedApp(const QJsonObject& args) {
    return folded(Fields::string(args, GateKeys::kApp).value_or(text(args, "name")));
}

QString actionPart(std::optional<ToolName> tool, const QString& name, const QJsonObject& args) {
    if (!tool) return "operation:" + folded(name);
    switch (*tool) {
    case ToolName::clickElement: {
        const auto token = Fields::string(args, GateKeys::kComputerControlElementToken);
        return text(args, "control_action", "press") + ":" + digest(text(args, "value")) +
               ":element:" + digest(token.value_or(publicControlIdentity(args)));
    }
    case ToolName::clickElementSequence:
        return "elements:" + digest(strings(args, GateKeys::kComputerControlSequenceTokens).join(kSeparator));
    case ToolName::clickScreenPoint: {
        const auto x = integer(args, GateKeys::kVisualX).or_else([&] { return integer(args, "x_permille"); });
        const auto y = integer(args, GateKeys::kVisualY).or_else([&] { return integer(args, "y_permille"); });
        return QStringList{"visual",
                           text(args, GateKeys::kPointerAction, "click"),
                           integerText(args, GateKeys::kVisualToX),
                           integerText(args, GateKeys::kVisualToY),
                           strings(args, GateKeys::kPointerModifiers).join(QLatin1Char('+')),
                           digest(text(args, "visual_snapshot_token")),
                           QString::number(x.value_or(-1)),
                           QString::number(y.value_or(-1))}
            .join(QLatin1Char(':'));
    }
    case ToolName::scrollScreenElements: return "scroll:" + folded(text(args, "direction"));
    case ToolName::typeText: {
        const QString editor = text(args, GateKeys::kElementAxRole) + kSeparator + text(args, GateKeys::kElementTitle) +
                               kSeparator + text(args, GateKeys::kEditorDestination);
        return QStringList{"editor", digest(editor), digest(text(args, "text")),
                           Fields::isTrue(args, "replace") ? "replace" : "insert",
                           Fields::isTrue(args, "allow_repeat") ? "repeat" : "deduplicate"}
            .join(QLatin1Char(':'));
    }
    case ToolName::pressKeys: {
        const auto token = Fields::string(args, GateKeys::kComputerControlElementToken);
        const QString keys = text(args, "keys");
        const auto chord = ComputerControlPolicy::canonicalShortcut(keys);
        return "keys:" + (token ? digest(*token) : QStringLiteral("window")) + ":" +
               (chord ? chord->description() : folded(keys)) + ":" +
               digest(strings(args, GateKeys::kMenuPath).join(kSeparator));
    }
    case ToolName::openApp: {
        const auto app = Fields::string(args, "name");
        return "open:" + (app ? folded(*app) : foldedApp(args));
    }
    case ToolName::finishComputerUse: return "finish:" + digest(text(args, "goal_verification_token", "phase-one"));
    default: return "operation:" + folded(name);
    }
}

// Listing the controls only observes: it has no identity and is never counted.
bool isObservation(std::optional<ToolName> tool) { return tool == ToolName::listScreenElements; }

}  // namespace

QString digest(const QString& text) {
    const QByteArray hash = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(hash.left(12).toHex());
}

namespace {

std::optional<QString> identity(std::optional<ToolName> tool, const QString& name, const QJsonObject& args,
                                std::optional<std::uint64_t> userIntentEpoch) {
    if (isObservation(tool)) return std::nullopt;
    const QString task = Fields::string(args, GateKeys::kComputerControlTaskToken)
                             .or_else([&] { return Fields::string(args, "task_token"); })
                             .value_or(QStringLiteral("no-task"));
    return QStringList{QString::number(userIntentEpoch.value_or(0)),
                       "computer-use",
                       digest(task),
                       folded(name),
                       foldedApp(args),
                       integerText(args, GateKeys::kPid),
                       integerText(args, GateKeys::kComputerControlWindowID),
                       actionPart(tool, name, args)}
        .join(QLatin1Char('|'));
}

bool failureCounts(std::optional<ToolName> tool, const QJsonObject& result) {
    if (isObservation(tool) || (tool && toolRow(*tool).has(ToolTrait::viewScroll))) return false;
    const bool uncertain = Fields::stringEquals(result, "status", "uncertain");
    if (!result.contains("error") && !uncertain) return false;
    if (Fields::isTrue(result, "side_effect_may_have_started") || Fields::isTrue(result, "partial_changes_possible") ||
        Fields::isTrue(result, "effect_committed"))
        return true;
    return uncertain;
}

}  // namespace

std::optional<QString> actionIdentity(ToolName name, const QJsonObject& args,
                                      std::optional<std::uint64_t> userIntentEpoch) {
    return identity(name, wireName(name), args, userIntentEpoch);
}

std::optional<QString> actionIdentity(const QString& name, const QJsonObject& args,
                                      std::optional<std::uint64_t> userIntentEpoch) {
    return identity(toolName(name), name, args, userIntentEpoch);
}

bool failureCountsTowardBrake(ToolName name, const QJsonObject& result) { return failureCounts(name, result); }

bool failureCountsTowardBrake(const QString& name, const QJsonObject& result) {
    return failureCounts(toolName(name), result);
}

}  // namespace qm::ComputerControlRetrySupervisor
