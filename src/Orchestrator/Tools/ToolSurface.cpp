#include "Orchestrator/Tools/ToolSurface.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonValue>

#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Orchestrator/Authority/SpokenDates.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolSurfaceTable.h"

namespace qm::ToolSurface {

namespace {

using ToolSurfaceTable::ArgumentType;

QString toolSchemaType(ArgumentType type) {
    switch (type) {
    case ArgumentType::string: return QStringLiteral("STRING");
    case ArgumentType::integer: return QStringLiteral("INTEGER");
    case ArgumentType::number: return QStringLiteral("NUMBER");
    case ArgumentType::boolean: return QStringLiteral("BOOLEAN");
    case ArgumentType::stringArray:
    case ArgumentType::integerArray:
    case ArgumentType::answerArray: return QStringLiteral("ARRAY");
    }
    return QStringLiteral("STRING");
}

QJsonArray toolSchemaArray(const QStringList& values) {
    QJsonArray array;
    for (const QString& value : values) array.append(value);
    return array;
}

QJsonObject toolPropertySchema(const ToolSurfaceTable::Property& property) {
    QJsonObject schema{{"type", toolSchemaType(property.type)}};
    switch (property.type) {
    case ArgumentType::stringArray: {
        QJsonObject items{{"type", "STRING"}};
        if (!property.enumValues.isEmpty()) items.insert("enum", toolSchemaArray(property.enumValues));
        schema.insert("items", items);
        return schema;
    }
    case ArgumentType::integerArray: schema.insert("items", QJsonObject{{"type", "INTEGER"}}); return schema;
    case ArgumentType::answerArray:
        schema.insert(
            "items",
            QJsonObject{
                {"type", "OBJECT"},
                {"properties",
                 QJsonObject{{"field_id", QJsonObject{{"type", "STRING"}}},
                             {"values", QJsonObject{{"type", "ARRAY"}, {"items", QJsonObject{{"type", "STRING"}}}}}}}});
        return schema;
    default: break;
    }
    if (!property.enumValues.isEmpty()) {
        schema.insert("enum", toolSchemaArray(property.enumValues));
    }
    if (property.minimum) schema.insert("minimum", *property.minimum);
    if (property.maximum) schema.insert("maximum", *property.maximum);
    return schema;
}

QJsonArray buildToolDeclarations() {
    QJsonArray declarations;
    for (const auto& tool : ToolSurfaceTable::tools()) {
        QJsonObject properties;
        if (tool.isFacade()) {
            QStringList actions;
            for (const auto& entry : tool.rows) actions.append(entry.action);
            properties.insert("action", QJsonObject{{"type", "STRING"}, {"enum", toolSchemaArray(actions)}});
        }
        for (const auto& property : tool.properties) properties.insert(property.key, toolPropertySchema(property));
        declarations.append(QJsonObject{
            {"name", tool.name},
            {"description", tool.description},
            {"parameters",
             QJsonObject{{"type", "OBJECT"}, {"properties", properties}, {"required", toolSchemaArray(tool.required)}}},
        });
    }
    return declarations;
}

QSet<QString> textSet(std::initializer_list<const char*> names) {
    QSet<QString> set;
    set.reserve(qsizetype(names.size()));
    for (const char* name : names) set.insert(QString::fromLatin1(name));
    return set;
}

bool isBlankToolText(const QString& text) { return text.trimmed().isEmpty(); }

QString lowerCasedToolAction(const QJsonObject& args) {
    const QJsonValue action = args.value(QLatin1String("action"));
    return action.isString() ? action.toString().toLower() : QString();
}

bool isTrueToolArgument(const QJsonObject& args, QLatin1String key) {
    const QJsonValue value = args.value(key);
    return value.isBool() && value.toBool();
}

}  // namespace

const QJsonArray& liveFunctionDeclarations() {
    static const QJsonArray declarations = buildToolDeclarations();
    return declarations;
}

const QList<FacadeRow>& facadeRows() {
    static const QList<FacadeRow> rows = [] {
        QList<FacadeRow> built;
        for (const auto& tool : ToolSurfaceTable::tools()) {
            for (const auto& entry : tool.rows)
                built.append(FacadeRow{tool.name, entry.action, entry.internalName, [&] {
                                           QStringList keys;
                                           for (const auto& pair : entry.pairs) keys.append(pair.from);
                                           return keys;
                                       }()});
        }
        return built;
    }();
    return rows;
}

namespace {

struct InternalCall {
    ToolName tool;
    QJsonObject args;
};

// The facade's row applied to the model's arguments; none when it does not resolve.
std::optional<InternalCall> resolveFacadeCall(ToolFacade facade, const QJsonObject& args) {
    const QJsonValue action = args.value(QLatin1String("action"));
    if (!action.isString()) return std::nullopt;
    const ToolSurfaceTable::Row* entry = ToolSurfaceTable::row(facade, action.toString().toLower());
    if (!entry) return std::nullopt;
    for (const QString& key : entry->requiredBooleans) {
        if (!args.value(key).isBool()) return std::nullopt;
    }

    QJsonObject resolved;
    for (const auto& pair : entry->pairs) {
        const auto value = args.constFind(pair.from);
        if (value != args.constEnd()) resolved.insert(pair.to, *value);
    }
    for (auto fixed = entry->fixed.begin(); fixed != entry->fixed.end(); ++fixed) resolved.insert(fixed.key(), *fixed);

    ToolName internalName = entry->internalName;
    switch (entry->rule) {
    case ToolSurfaceTable::RowRule::plain: break;
    case ToolSurfaceTable::RowRule::resumeLatest:
        if (!resolved.contains(QLatin1String("session_mode"))) resolved.insert("session_mode", "latest");
        break;
    case ToolSurfaceTable::RowRule::workStatusFocus:
        if (!resolved.value(QLatin1String("focus")).isBool()) {
            const QJsonValue query = resolved.value(QLatin1String("query"));
            resolved.insert("focus", query.isString() && !isBlankToolText(query.toString()));
        }
        break;
    case ToolSurfaceTable::RowRule::controlSequence:
        if (resolved.value(QLatin1String("numbers")).isArray()) internalName = ToolName::clickElementSequence;
        break;
    case ToolSurfaceTable::RowRule::canonicalDriver:
        resolved = DriverToolVocabulary::canonicalDriverCall(resolved);
        break;
    }
    return InternalCall{internalName, resolved};
}

}  // namespace

std::optional<ResolvedToolCall> resolveLiveToolCall(const QString& name, const QJsonObject& args) {
    if (const auto facade = toolFacade(name)) {
        auto resolved = resolveFacadeCall(*facade, args);
        if (!resolved) return std::nullopt;
        return ResolvedToolCall{resolved->tool, std::move(resolved->args)};
    }
    // Direct tools, registered names and retry_terminal_delivery pass unchanged.
    const std::optional<ToolName> tool = toolName(name);
    if (!tool) return std::nullopt;
    return ResolvedToolCall{*tool, args};
}

QString invalidFacadeCallMessage(const QString& name) {
    return QStringLiteral("The ") + name + QStringLiteral(" action or its required fields are invalid.");
}

QJsonObject unresolvedCallRefusal(const QString& name) { return unresolvedCallRefusal(name, {}); }

QJsonObject unresolvedCallRefusal(const QString& name, const QJsonObject& args) {
    const std::optional<ToolFacade> facade = toolFacade(name);
    if (!facade) return ToolResults::unregisteredTool(name);
    // The model reaching for an event tool there is none of ("delete_event", "move_event"):
    // the user hears what can be done instead.
    if (*facade == ToolFacade::organizer) {
        static const QStringList changes{"cancel",   "delete", "remove", "move", "reschedule",
                                         "postpone", "change", "update", "edit", "modify"};
        static const QStringList events{"event", "calendar", "appointment", "meeting", "schedule"};
        const QString action = lowerCasedToolAction(args);
        const auto named = [&](const QStringList& words) {
            return std::ranges::any_of(words, [&](const QString& word) { return action.contains(word); });
        };
        if (named(changes) && named(events))
            return {{QStringLiteral("error"), IntentAuthority::eventChangeUnsupportedMessage()},
                    {QStringLiteral("status"), "failed"}};
    }
    return {{QStringLiteral("error"), invalidFacadeCallMessage(name)}, {QStringLiteral("status"), "failed"}};
}

ToolRiskProfile riskProfile(const QString& name, const QJsonObject& args) {
    if (const auto facade = toolFacade(name)) {
        const auto resolved = resolveFacadeCall(*facade, args);
        if (!resolved) return {};
        return riskProfile(resolved->tool, resolved->args);
    }
    const auto tool = toolName(name);
    if (!tool) return {};
    return riskProfile(*tool, args);
}

ToolRiskProfile riskProfile(ToolName tool, const QJsonObject& args) {
    const ToolRow& row = toolRow(tool);
    ToolRiskProfile profile;
    profile.effectful = row.has(ToolTrait::alwaysEffectful);
    profile.sensitiveRead = row.has(ToolTrait::sensitiveRead);
    profile.untrustedContentResult = row.has(ToolTrait::untrustedContentResult);
    switch (tool) {
    case ToolName::externalBrowser: {
        const QString action = lowerCasedToolAction(args);
        profile.effectful = action == QLatin1String("open_tab") || action == QLatin1String("close_matching");
        profile.sensitiveRead = action == QLatin1String("current_page") || action == QLatin1String("list_tabs");
        break;
    }
    case ToolName::timer: {
        const QString action = lowerCasedToolAction(args);
        profile.effectful = action == QLatin1String("set") || action == QLatin1String("cancel");
        profile.sensitiveRead = action == QLatin1String("list");
        break;
    }
    case ToolName::agentWorkStatus: profile.effectful = isTrueToolArgument(args, QLatin1String("focus")); break;
    case ToolName::latestDownload: profile.effectful = isTrueToolArgument(args, QLatin1String("open")); break;
    case ToolName::computerDriver:
        // A raw driver read changes nothing; every other driver tool acts on the desktop.
        profile.effectful = DriverToolVocabulary::callEffectKind(args) != DriverToolVocabulary::EffectKind::read;
        break;
    default: break;
    }
    return profile;
}

namespace {

QJsonValue withoutPrivateKeysInValue(const QJsonValue& value) {
    if (value.isObject()) return withoutPrivateKeys(value.toObject());
    if (!value.isArray()) return value;
    QJsonArray kept;
    for (const QJsonValue& element : value.toArray()) kept.append(withoutPrivateKeysInValue(element));
    return kept;
}

}  // namespace

QJsonObject withoutPrivateKeys(const QJsonObject& object) {
    QJsonObject kept;
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        if (entry.key().startsWith(u'_')) continue;
        kept.insert(entry.key(), withoutPrivateKeysInValue(entry.value()));
    }
    return kept;
}

// --- Name sets ------------------------------------------------------------------------

const QStringList& liveFacadeNames() {
    static const QStringList names = [] {
        QStringList built;
        for (const auto& tool : ToolSurfaceTable::tools()) {
            if (tool.isFacade()) built.append(tool.name);
        }
        return built;
    }();
    return names;
}

const QStringList& directToolNames() {
    static const QStringList names = [] {
        QStringList built;
        for (const auto& tool : ToolSurfaceTable::tools()) {
            if (!tool.isFacade()) built.append(tool.name);
        }
        return built;
    }();
    return names;
}

bool isLiveFacadeName(const QString& name) { return toolFacade(name).has_value(); }

const QSet<QString>& registeredToolNames() {
    static const QSet<QString> names = wireNamesWith(ToolTrait::registered);
    return names;
}

const QSet<QString>& ephemerallyBoundToolNames() {
    static const QSet<QString> names = wireNamesWith(ToolTrait::ephemerallyBound);
    return names;
}

const QSet<QString>& alternateTranscriptEligibleTools() {
    static const QSet<QString> names = wireNamesWith(ToolTrait::alternateTranscriptEligible);
    return names;
}

const QSet<QString>& selfAuthoredFailureCodes() {
    static const QSet<QString> codes = textSet({
        "payload_boundary_unresolved",
        "retry_storm_braked",
        "accessibility_permission_missing",
        "screen_recording_permission_missing",
        "terminal_create_cardinality_mismatch",
        "terminal_create_batch_prior_member_failed",
        "authorization_denied",
        "confirmation_surface_mismatch",
        "self_internals_confidential",
        "agent_suite_directory_unavailable",
        "agent_suite_preflight_failed",
        "agent_suite_capacity_race",
        "agent_suite_commit_failed",
        "terminal_question_stale",
        "open_app_bundle_mismatch",
        "terminal_payload_not_user_grounded",
        "terminal_presentation_unavailable",
        // The router's own answer for a tool this build lacks: no outside text in it.
        "tool_not_available",
    });
    return codes;
}

const QSet<QString>& sensitiveReadTools() {
    static const QSet<QString> names = wireNamesWith(ToolTrait::sensitiveRead);
    return names;
}

const QSet<QString>& alwaysEffectfulTools() {
    static const QSet<QString> names = wireNamesWith(ToolTrait::alwaysEffectful);
    return names;
}

const QSet<QString>& untrustedContentResultTools() {
    static const QSet<QString> names = wireNamesWith(ToolTrait::untrustedContentResult);
    return names;
}

}  // namespace qm::ToolSurface
