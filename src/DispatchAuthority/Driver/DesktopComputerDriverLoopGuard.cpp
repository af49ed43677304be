#include "DispatchAuthority/Driver/DesktopComputerDriverLoopGuard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStringList>

#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"

namespace qm {
namespace {

const QChar kSeparator(0x0001);

// The arguments that name where and what a call acts on, in key order. "tab_id",
// "action" and the key chord are handled where the key is built.
enum class Case { asGiven, lowerCased };
const struct {
    const char* key;
    Case letterCase;
} kIdentityFields[] = {
    {"pid", Case::asGiven},           {"window_id", Case::asGiven},  {"element_token", Case::asGiven},
    {"element_index", Case::asGiven}, {"x", Case::asGiven},          {"y", Case::asGiven},
    {"from_x", Case::asGiven},        {"from_y", Case::asGiven},     {"to_x", Case::asGiven},
    {"to_y", Case::asGiven},          {"ref", Case::asGiven},        {"destination_ref", Case::asGiven},
    {"tab_id", Case::asGiven},        {"path", Case::asGiven},       {"url", Case::asGiven},
    {"urls", Case::asGiven},          {"name", Case::lowerCased},    {"bundle_id", Case::lowerCased},
    {"direction", Case::lowerCased},  {"dialog_id", Case::asGiven},  {"selector", Case::asGiven},
    {"css_selector", Case::asGiven},  {"action", Case::asGiven},     {"text", Case::asGiven},
    {"value", Case::asGiven},         {"javascript", Case::asGiven}, {"prompt_text", Case::asGiven},
    {"files", Case::asGiven},         {"file_path", Case::asGiven},  {"image_path", Case::asGiven},
    {"width", Case::asGiven},         {"height", Case::asGiven},
};

std::optional<QString> text(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// A stable text for any value; only its sameness matters.
QString description(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        if (const std::optional<qint64> integer = DriverToolVocabulary::intValue(value);
            integer && double(*integer) == value.toDouble()) {
            return QString::number(*integer);
        }
        return QString::number(value.toDouble(), 'g', 17);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Undefined: break;
    }
    return QString();
}

QString scalar(const QJsonObject& arguments, const QString& key) {
    if (!arguments.contains(key)) return QString();
    const QJsonValue value = arguments.value(key);
    if (value.isDouble()) return QString::asprintf("%.1f", value.toDouble());
    if (value.isString()) return value.toString().trimmed();
    if (value.isArray()) {
        QStringList elements;
        for (const QJsonValue& element : value.toArray()) elements.append(description(element));
        return elements.join(kSeparator);
    }
    return description(value);
}

QString actionKind(const QString& tool, const QJsonObject& arguments) {
    if (tool == QLatin1String("click") || tool == QLatin1String("double_click") ||
        tool == QLatin1String("right_click")) {
        const QString button = text(arguments.value(QStringLiteral("button")))
                                   .transform([](const QString& name) { return name.toLower(); })
                                   .value_or(QStringLiteral("left"));
        const qint64 count = DriverToolVocabulary::intValue(arguments.value(QStringLiteral("count"))).value_or(1);
        if (tool == QLatin1String("right_click") || button == QLatin1String("right"))
            return QStringLiteral("pointer-right");
        if (tool == QLatin1String("double_click") || count == 2) return QStringLiteral("pointer-double");
        return QStringLiteral("pointer-%1-%2").arg(button).arg(count);
    }
    if (tool == QLatin1String("hotkey") || tool == QLatin1String("press_key")) return QStringLiteral("keys");
    return tool;
}

QString chordText(const QString& tool, const QJsonObject& arguments) {
    const std::optional<QString> combo = DriverToolVocabulary::shortcutCombo(tool, arguments);
    if (!combo) return QString();
    if (const auto shortcut = ComputerControlPolicy::canonicalShortcut(*combo)) return shortcut->description();
    return combo->toLower();
}

}  // namespace

void DesktopComputerDriverLoopGuard::align(std::optional<std::uint64_t> userIntentEpoch) {
    const std::uint64_t current = userIntentEpoch.value_or(0);
    if (epoch == current) return;
    epoch = current;
    calls = 0;
    deliveredEffects.clear();
}

std::optional<QJsonObject> DesktopComputerDriverLoopGuard::check(const QJsonObject& args,
                                                                 std::optional<std::uint64_t> userIntentEpoch) {
    align(userIntentEpoch);
    if (calls >= callLimit) {
        return stopped(
            QStringLiteral("computer_driver_step_limit"),
            QStringLiteral("Computer Use has taken %1 steps on this request without finishing, so Quillmere "
                           "stopped it. Tell the user in one or two sentences what you did and what is left. "
                           "Do not call Computer Use again for this request.")
                .arg(callLimit));
    }
    const QString tool = text(args.value(QStringLiteral("tool"))).value_or(QString());
    const QJsonObject arguments =
        DriverToolVocabulary::decodedArguments(args.value(QStringLiteral("arguments"))).value_or(QJsonObject());
    if (!repeatsAreOrdinary(tool, arguments)) {
        const std::optional<QString> key = retryBrakeKey(args, userIntentEpoch);
        if (key && deliveredEffects.value(*key) >= repeatLimit) {
            return stopped(QStringLiteral("computer_driver_repeat_stopped"),
                           QStringLiteral("This exact action already ran %1 times for this request, so Quillmere did "
                                          "not run it again. If the request is done, tell the user. If not, tell the "
                                          "user briefly what happened instead of repeating it.")
                               .arg(repeatLimit));
        }
    }
    ++calls;
    return std::nullopt;
}

void DesktopComputerDriverLoopGuard::record(const QJsonObject& args, const QJsonObject& result,
                                            std::optional<std::uint64_t> userIntentEpoch) {
    align(userIntentEpoch);
    const QJsonValue committed = result.value(QStringLiteral("effect_committed"));
    if (result.value(QStringLiteral("status")) != QJsonValue(QStringLiteral("succeeded")) || !committed.isBool() ||
        !committed.toBool()) {
        return;
    }
    if (const std::optional<QString> key = retryBrakeKey(args, userIntentEpoch)) ++deliveredEffects[*key];
}

const QSet<QString>& DesktopComputerDriverLoopGuard::ordinaryRepeatKeys() {
    static const QSet<QString> keys{
        "tab",     "up",        "down",      "left",       "right", "pageup", "pagedown", "page_up",   "page_down",
        "arrowup", "arrowdown", "arrowleft", "arrowright", "home",  "end",    "space",    "backspace", "delete",
    };
    return keys;
}

bool DesktopComputerDriverLoopGuard::repeatsAreOrdinary(const QString& tool, const QJsonObject& arguments) {
    if (tool == QLatin1String("scroll") || tool == QLatin1String("move_cursor") || tool == QLatin1String("zoom"))
        return true;
    if (tool != QLatin1String("press_key")) return false;
    const QJsonValue modifiers = arguments.value(QStringLiteral("modifiers"));
    if (modifiers.isArray() && !modifiers.toArray().isEmpty()) return false;
    return ordinaryRepeatKeys().contains(text(arguments.value(QStringLiteral("key"))).value_or(QString()).toLower());
}

QJsonObject DesktopComputerDriverLoopGuard::stopped(const QString& code, const QString& message) {
    return QJsonObject{
        {"error", message},          {"status", "failed"},   {"verified", true},
        {"effect_committed", false}, {"failure_code", code}, {"stop_computer_use", true},
    };
}

std::optional<QString> DesktopComputerDriverLoopGuard::retryBrakeKey(const QJsonObject& args,
                                                                     std::optional<std::uint64_t> userIntentEpoch) {
    const QString tool = text(args.value(QStringLiteral("tool")))
                             .or_else([&] { return text(args.value(QStringLiteral("driver_tool"))); })
                             .value_or(QString());
    if (DriverToolVocabulary::readOnlyTools().contains(tool)) return std::nullopt;

    const QJsonValue raw = args.contains(QStringLiteral("arguments")) ? args.value(QStringLiteral("arguments"))
                                                                      : args.value(QStringLiteral("driver_arguments"));
    QJsonObject arguments = DriverToolVocabulary::decodedArguments(raw).value_or(QJsonObject());

    // The same window reached through "target" or at top level is the same action.
    if (const QJsonValue targetValue = arguments.value(QStringLiteral("target")); targetValue.isObject()) {
        const QJsonObject target = targetValue.toObject();
        for (const QString& key : {QStringLiteral("pid"), QStringLiteral("window_id")}) {
            if (!arguments.contains(key) && target.contains(key)) arguments.insert(key, target.value(key));
        }
        if (target.value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("desktop"))) {
            arguments.remove(QStringLiteral("pid"));
            arguments.remove(QStringLiteral("window_id"));
        }
    }

    const bool actionMatters = tool == QLatin1String("page") || tool == QLatin1String("browser_dialog");
    const QString tabKey =
        arguments.contains(QStringLiteral("tab_id")) ? QStringLiteral("tab_id") : QStringLiteral("target_id");
    QStringList fields;
    for (const auto& field : kIdentityFields) {
        const QString key = QString::fromLatin1(field.key);
        if (key == QLatin1String("action") && !actionMatters) {
            fields.append(QString());
            continue;
        }
        const QString value = scalar(arguments, key == QLatin1String("tab_id") ? tabKey : key);
        fields.append(field.letterCase == Case::lowerCased ? value.toLower() : value);
    }
    fields.append(chordText(tool, arguments));

    return QStringList{QString::number(userIntentEpoch.value_or(0)), QStringLiteral("computer-driver"),
                       actionKind(tool, arguments), fields.join(kSeparator)}
        .join(QLatin1Char('|'));
}

}  // namespace qm
