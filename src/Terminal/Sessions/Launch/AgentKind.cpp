#include "Terminal/Sessions/Launch/AgentKind.h"

#include <QChar>
#include <QJsonArray>
#include <QStringView>

#include "Foundation/Text/UnicodeCategories.h"
#include "Terminal/Sessions/Launch/TerminalPresentationPolicy.h"

namespace qm {
namespace {

struct KindFacts {
    AgentKind kind;
    const char* raw;
    const char* display;
    const char* executable;  // null for the shell
    AgentTint tint;
    const char* plannerLine;
};

const KindFacts kFacts[] = {
    {AgentKind::shell,
     "shell",
     "Terminal",
     nullptr,
     {0.62, 0.68, 0.76, 1},
     "shell = a plain command-line terminal with no coding agent"},
    {AgentKind::claude,
     "claude",
     "Claude Code",
     "claude",
     {0.91, 0.51, 0.28, 1},
     "claude = Anthropic's Claude Code terminal coding agent"},
    {AgentKind::codex,
     "codex",
     "Codex",
     "codex",
     {0.42, 0.78, 0.65, 1},
     "codex = OpenAI's Codex command-line coding agent"},
    {AgentKind::gemini,
     "gemini",
     "Gemini CLI",
     "gemini",
     {0.48, 0.62, 0.94, 1},
     "gemini = Google's Gemini CLI coding agent"},
    {AgentKind::opencode,
     "opencode",
     "OpenCode",
     "opencode",
     {0.78, 0.62, 0.92, 1},
     "opencode = the provider-neutral open-source OpenCode coding agent"},
    {AgentKind::cursor,
     "cursor",
     "Cursor (Composer)",
     "cursor-agent",
     {0.92, 0.55, 0.75, 1},
     "cursor = Cursor's Composer command-line coding agent"},
    {AgentKind::grok,
     "grok",
     "Grok Build",
     "grok",
     {0.86, 0.88, 0.92, 1},
     "grok = xAI's Grok Build command-line coding agent"},
};

const KindFacts& facts(AgentKind kind) {
    for (const KindFacts& entry : kFacts)
        if (entry.kind == kind) return entry;
    return kFacts[0];
}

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

QString rawValue(AgentKind kind) { return QString::fromLatin1(facts(kind).raw); }

QString displayName(AgentKind kind) { return QString::fromLatin1(facts(kind).display); }

std::optional<QString> executableName(AgentKind kind) {
    const char* executable = facts(kind).executable;
    if (!executable) return std::nullopt;
    return QString::fromLatin1(executable);
}

AgentTint tint(AgentKind kind) { return facts(kind).tint; }

QStringList spokenTargetAliases(AgentKind kind) {
    switch (kind) {
    case AgentKind::shell: return {"shell", "terminal", "zsh"};
    case AgentKind::claude: return {"claude", "claude code", "cloud code"};
    case AgentKind::codex:
        return {"codex", "kodex", "openai codex", "openai code", "code x", "cortex agent", "cortex terminal"};
    case AgentKind::gemini: return {"gemini", "gemini cli"};
    case AgentKind::opencode: return {"opencode", "open code"};
    case AgentKind::cursor: return {"cursor", "cursor agent", "cursor composer", "cursor (composer)"};
    case AgentKind::grok: return {"grok", "grok build", "xai grok", "spacex ai grok"};
    }
    return {};
}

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
    for (const KindFacts& entry : kFacts) kinds.append(entry.kind);
    return kinds;
}

QList<AgentKind> codingAgents() {
    QList<AgentKind> kinds = allCases();
    kinds.removeAll(AgentKind::shell);
    return kinds;
}

QStringList schemaValues() {
    QStringList values;
    for (const KindFacts& entry : kFacts) values.append(QString::fromLatin1(entry.raw));
    return values;
}

QString semanticPlannerCatalog() {
    QStringList lines;
    for (const KindFacts& entry : kFacts) lines.append(QString::fromUtf8(entry.plannerLine));
    return lines.join(QStringLiteral("; "));
}

std::optional<AgentKind> fromRawValue(const QString& text) {
    for (const KindFacts& entry : kFacts)
        if (text == QLatin1String(entry.raw)) return entry.kind;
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
