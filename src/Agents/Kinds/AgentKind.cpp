#include "Agents/Kinds/AgentKind.h"

#include <QChar>
#include <QJsonArray>
#include <QStringView>

#include "Agents/Kinds/AgentProfile.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Foundation/Text/UnicodeCategories.h"

namespace qm {
namespace {

// Normalised spellings that name a kind; whole-key matches only.
const struct {
    const char* key;
    AgentKind kind;
} kParseKeys[] = {
    {"shell", AgentKind::shell},           {"terminal", AgentKind::shell},    {"zsh", AgentKind::shell},
    {"claude", AgentKind::claude},         {"claudecode", AgentKind::claude}, {"cloudcode", AgentKind::claude},
    {"codex", AgentKind::codex},           {"kodex", AgentKind::codex},       {"openaicodex", AgentKind::codex},
    {"openaicode", AgentKind::codex},      {"gemini", AgentKind::gemini},     {"geminicli", AgentKind::gemini},
    {"opencode", AgentKind::opencode},     {"cursor", AgentKind::cursor},     {"cursoragent", AgentKind::cursor},
    {"cursorcomposer", AgentKind::cursor}, {"grok", AgentKind::grok},         {"grokbuild", AgentKind::grok},
    {"xaigrok", AgentKind::grok},          {"spacexaigrok", AgentKind::grok},
};

bool isAlphanumeric(char32_t c) { return UnicodeCategories::isAlphanumeric(c); }

QString alphanumericsOnly(const QString& text) {
    QString kept;
    for (char32_t c : QStringView(text).toUcs4())
        if (isAlphanumeric(c)) kept.append(QString::fromUcs4(&c, 1));
    return kept;
}

}  // namespace

QString rawValue(AgentKind kind) { return QString::fromLatin1(agentProfile(kind).rawValue); }

QString displayName(AgentKind kind) { return QString::fromLatin1(agentProfile(kind).displayName); }

std::optional<QString> executableName(AgentKind kind) {
    const char* executable = agentProfile(kind).executable;
    if (!executable) return std::nullopt;
    return QString::fromLatin1(executable);
}

AgentTint tint(AgentKind kind) { return agentProfile(kind).tint; }

QStringList spokenTargetAliases(AgentKind kind) { return agentProfile(kind).spokenAliases; }

QJsonObject lifecycleCapabilities(AgentKind kind) {
    const AgentLifecycleCapabilities capabilities = TerminalPresentationPolicy::capabilities(kind);
    return QJsonObject{
        {"agent", rawValue(kind)},
        {"display_name", displayName(kind)},
        {"session_modes", QJsonArray::fromStringList(capabilities.sessionModes)},
        {"permission_modes", QJsonArray::fromStringList(capabilities.permissionModes)},
        {"model", capabilities.supportsModel},
        {"reasoning_effort", capabilities.supportsReasoningEffort},
        {"fast_mode", capabilities.supportsFastMode},
        {"fork_session", capabilities.supportsForkSession},
        {"update", capabilities.supportsUpdate},
        {"new_session_id", capabilities.supportsNewSessionID},
    };
}

namespace AgentKinds {

QList<AgentKind> allCases() {
    QList<AgentKind> kinds;
    for (const AgentProfile& profile : agentProfiles()) kinds.append(profile.kind);
    return kinds;
}

QList<AgentKind> codingAgents() {
    QList<AgentKind> kinds = allCases();
    kinds.removeAll(AgentKind::shell);
    return kinds;
}

QStringList schemaValues() {
    QStringList values;
    for (const AgentProfile& profile : agentProfiles()) values.append(QString::fromLatin1(profile.rawValue));
    return values;
}

QString semanticPlannerCatalog() {
    QStringList lines;
    for (const AgentProfile& profile : agentProfiles()) lines.append(QString::fromUtf8(profile.plannerLine));
    return lines.join(QStringLiteral("; "));
}

std::optional<AgentKind> fromRawValue(const QString& text) {
    for (const AgentProfile& profile : agentProfiles())
        if (text == QLatin1String(profile.rawValue)) return profile.kind;
    return std::nullopt;
}

std::optional<AgentKind> fromJson(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return fromRawValue(value.toString());
}

std::optional<AgentKind> parse(const QString& text) {
    const QString key = alphanumericsOnly(text.toLower());
    if (key.isEmpty()) return std::nullopt;
    for (const auto& entry : kParseKeys)
        if (key == QLatin1String(entry.key)) return entry.kind;
    return std::nullopt;
}

}  // namespace AgentKinds

}  // namespace qm
