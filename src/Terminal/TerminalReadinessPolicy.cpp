#include "Terminal/TerminalReadinessPolicy.h"

#include <QChar>
#include <QLocale>
#include <QRegularExpression>

#ifndef QM_CLAUDE_API_HOST
#define QM_CLAUDE_API_HOST "api.anthropic.com"
#endif

namespace qm::TerminalReadinessPolicy {
namespace {

constexpr qsizetype kIdentityLineCount = 12;
constexpr qsizetype kStatusLineCount = 12;
constexpr qsizetype kBusyLineCount = 8;

const QString kAgentClaude = QStringLiteral("claude");
const QString kAgentCodex = QStringLiteral("codex");
const QString kAgentGemini = QStringLiteral("gemini");
const QString kAgentOpenCode = QStringLiteral("opencode");
const QString kAgentCursor = QStringLiteral("cursor");
const QString kAgentGrok = QStringLiteral("grok");

// Patterns in the platform's ICU syntax; Unicode properties make \s, \d and \b
// mean what they mean there.
QRegularExpression pattern(const char* utf8) {
    return QRegularExpression(QString::fromUtf8(utf8), QRegularExpression::UseUnicodePropertiesOption);
}

bool matches(const QRegularExpression& expression, const QString& text) {
    return expression.match(text).hasMatch();
}

bool containsAny(const QString& text, std::initializer_list<const char*> literals) {
    for (const char* literal : literals) {
        if (text.contains(QString::fromUtf8(literal))) return true;
    }
    return false;
}

QStringList lastLines(const QStringList& lines, qsizetype count) {
    return lines.size() <= count ? lines : lines.sliced(lines.size() - count);
}

QString joinedAndNormalized(const QStringList& lines) { return normalized(lines.join(QLatin1Char('\n'))); }

bool hasLineExactly(const QStringList& normalizedLines, std::initializer_list<const char*> texts) {
    for (const QString& line : normalizedLines) {
        for (const char* text : texts) {
            if (line == QString::fromUtf8(text)) return true;
        }
    }
    return false;
}

// Drops nonspacing marks after canonical decomposition, so "é" reads as "e"
// while "…" and other compatibility characters keep their form.
QString withoutDiacritics(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        char32_t codePoint = decomposed.at(i).unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(codePoint) && i + 1 < decomposed.size() &&
            decomposed.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(decomposed.at(i), decomposed.at(i + 1));
            length = 2;
        }
        if (QChar::category(codePoint) != QChar::Mark_NonSpacing) kept.append(decomposed.mid(i, length));
        i += length - 1;
    }
    return kept.normalized(QString::NormalizationForm_C);
}

bool isWhiteSpace(const QString& text, qsizetype index) {
    // No white-space character lies outside the basic plane.
    return text.at(index).isSpace();
}

struct Texts {
    QStringList normalizedLines;
    QString screen;
    QString titled;
    QString identityRegion;
    QStringList statusLines;
    QString statusRegion;
    QString busyRegion;
};

Texts derive(const ActivityInput& input) {
    Texts texts;
    const QStringList lines = TranscriptBufferCompatibleLines::split(input.visibleText);
    texts.normalizedLines.reserve(lines.size());
    for (const QString& line : lines) texts.normalizedLines.append(normalized(line));
    texts.screen = joinedAndNormalized(texts.normalizedLines);
    texts.titled = normalized(input.visibleText + QLatin1Char('\n') + input.reportedTitle);
    texts.identityRegion = input.identityPreviouslyVerified
                               ? joinedAndNormalized(lastLines(texts.normalizedLines, kIdentityLineCount))
                               : texts.screen;
    texts.statusLines = normalizedStatusLines(input.statusEvidenceRows, texts.normalizedLines);
    texts.statusRegion = joinedAndNormalized(
        input.identityPreviouslyVerified ? lastLines(texts.statusLines, kStatusLineCount) : texts.statusLines);
    texts.busyRegion = joinedAndNormalized(lastLines(texts.statusLines, kBusyLineCount));
    return texts;
}

// A model name such as "gpt-5-codex high" before the working folder in Codex's status line.
bool hasCodexModelLine(const QString& region) {
    static const QRegularExpression expression =
        pattern(R"(\b(?:gpt|o)[a-z0-9._-]*-[a-z0-9][a-z0-9._-]*(?:\s+[a-z0-9._-]+){0,4}\s*[·|]\s*(?:~|/))");
    return matches(expression, region);
}

const QRegularExpression& cursorVersionPattern() {
    static const QRegularExpression expression = pattern(R"(cursor agent\s+v20\d\d\.)");
    return expression;
}

// OpenCode's mode footer: build or plan, a dot or bar, then the model.
const QRegularExpression& openCodeModePattern() {
    static const QRegularExpression expression = pattern(R"(\b(?:build|plan)\s*[·|]\s*[a-z0-9])");
    return expression;
}

const QRegularExpression& grokModePattern() {
    static const QRegularExpression expression =
        pattern(R"(grok-[a-z0-9][a-z0-9._-]*\s*[·|]\s*(ask|plan|always-approve))");
    return expression;
}

const QRegularExpression& grokVersionPattern() {
    static const QRegularExpression expression = pattern(R"(grok\s+[0-9][a-z0-9._-]*\s*\([^\n)]+\))");
    return expression;
}

// A composer verified empty by style; without style evidence, a bare prompt glyph.
bool emptyComposer(const std::optional<bool>& style, const Texts& texts,
                   std::initializer_list<const char*> bareGlyphs) {
    return style ? *style : hasLineExactly(texts.normalizedLines, bareGlyphs);
}

bool claudeIdle(const ActivityInput& input, const Texts& texts, bool editorGate) {
    const std::optional<bool>& style = input.emptyEditorIsStyleVerified;
    const bool footer = hasCurrentClaudeFooter(texts.screen);
    const bool prompt = footer && emptyComposer(style, texts, {"❯"});
    const bool identity = input.identityPreviouslyVerified || texts.titled.contains(u"claude code") ||
                          (style == true && footer);
    return prompt && identity && editorGate;
}

bool codexIdle(const ActivityInput& input, const Texts& texts) {
    const bool prompt = emptyComposer(input.emptyEditorIsStyleVerified, texts, {"›", "»"});
    const bool identity = input.identityPreviouslyVerified || texts.titled.contains(u"openai codex") ||
                          texts.titled.contains(u"codex") || hasCodexModelLine(texts.identityRegion);
    // Codex takes a pasted prompt whole only once it has switched bracketed paste on.
    return prompt && identity && input.acceptsBracketedPaste;
}

bool geminiIdle(const ActivityInput& input, const Texts& texts, bool editorGate) {
    const bool prompt =
        containsAny(texts.identityRegion, {"type your message", "enter a prompt", "tips for getting started"});
    const bool identity = input.identityPreviouslyVerified || texts.titled.contains(u"gemini");
    return prompt && identity && editorGate;
}

bool cursorIdle(const ActivityInput& input, const Texts& texts, bool editorGate) {
    const bool prompt = containsAny(texts.identityRegion, {"plan, search, build anything", "add a follow-up"});
    const bool identity = input.identityPreviouslyVerified || matches(cursorVersionPattern(), texts.titled);
    return prompt && identity && editorGate;
}

bool openCodeIdle(const ActivityInput& input, const Texts& texts, bool editorGate) {
    const std::optional<bool>& style = input.emptyEditorIsStyleVerified;
    const bool hint = texts.identityRegion.contains(u"ask anything") && texts.identityRegion.contains(u"ctrl+p commands");
    const bool footer = matches(openCodeModePattern(), texts.identityRegion);
    const bool identity = input.identityPreviouslyVerified || texts.titled.contains(u"opencode") ||
                          texts.titled.contains(u"open code");
    if (!editorGate || !identity) return false;
    if (!footer) return hint;
    if (!style) return true;
    return hint || *style;
}

bool grokIdle(const ActivityInput& input, const Texts& texts, bool editorGate) {
    static const QRegularExpression buildVersion = pattern(R"(grok build(?:\s+[a-z][a-z0-9._-]*)?\s+[0-9]+(?:\.[0-9a-z-]+)+)");
    if (hasCurrentGrokEmptyPrompt(texts.normalizedLines) && matches(grokVersionPattern(), texts.identityRegion) &&
        (matches(buildVersion, texts.titled) || input.identityPreviouslyVerified))
        return true;
    return matches(grokModePattern(), texts.identityRegion) && hasLineExactly(texts.normalizedLines, {"❯"}) && editorGate;
}

TerminalActivitySignal promptEvidence(const ActivityInput& input, const Texts& texts) {
    const bool editorGate = input.usesAlternateBuffer || input.acceptsBracketedPaste;
    const QString& agent = input.agentID;
    bool idle = false;
    if (agent == kAgentClaude) idle = claudeIdle(input, texts, editorGate);
    else if (agent == kAgentCodex) idle = codexIdle(input, texts);
    else if (agent == kAgentGemini) idle = geminiIdle(input, texts, editorGate);
    else if (agent == kAgentCursor) idle = cursorIdle(input, texts, editorGate);
    else if (agent == kAgentOpenCode) idle = openCodeIdle(input, texts, editorGate);
    else if (agent == kAgentGrok) idle = grokIdle(input, texts, editorGate);
    return idle ? TerminalActivitySignal::idlePrompt() : TerminalActivitySignal::indeterminate();
}

// The first table row on screen decides. Claude Code may leave a terms prompt it
// has already passed above its live prompt; with the live footer and a verified
// empty composer that row is no verdict, and no later row is consulted.
std::optional<TerminalActivitySignal> blockedScan(const ActivityInput& input, const Texts& texts) {
    for (const BlockedMarker& row : blockedMarkers()) {
        if (!texts.statusRegion.contains(row.marker)) continue;
        const bool staleClaudeTerms = row.isTermsMarker && input.agentID == kAgentClaude &&
                                      input.emptyEditorIsStyleVerified == true &&
                                      (input.usesAlternateBuffer || input.acceptsBracketedPaste) &&
                                      hasCurrentClaudeFooter(texts.screen);
        if (staleClaudeTerms) return std::nullopt;
        return TerminalActivitySignal::blocked(row.reason);
    }
    return std::nullopt;
}

QList<BlockedMarker> makeBlockedMarkers() {
    const QString signIn = QStringLiteral("Finish signing in before Quillmere sends the queued prompt.");
    const QString authenticate = QStringLiteral("Finish authentication before Quillmere sends the queued prompt.");
    const QString fixApiKey = QStringLiteral("Fix the agent's API-key setup before Quillmere sends the queued prompt.");
    const QString finishApiKey =
        QStringLiteral("Finish the agent's API-key setup before Quillmere sends the queued prompt.");
    const QString trust = QStringLiteral("Resolve the agent's workspace-trust prompt first.");
    const QString update = QStringLiteral("Finish the required agent update first.");
    const QString cursorUpdate = QStringLiteral("Wait for the Cursor Agent update to finish.");
    const QString startup = QStringLiteral("Complete the agent's startup step first.");
    const QString terms = QStringLiteral("Review the agent's terms prompt before continuing.");
    const QString updatedTerms = QStringLiteral("Review the agent's updated terms before continuing.");
    const QString firstRun = QStringLiteral("Finish the agent's first-run setup before continuing.");
    const QString claudeTerminalSetup = QStringLiteral("Finish Claude Code's terminal setup before continuing.");
    const QString cursorSafety = QStringLiteral("Choose Cursor's command-safety mode before continuing.");
    const QString claudeConnection = QStringLiteral("Restore Claude Code's connection before continuing.");
    const QString agentConnection = QStringLiteral("Restore the agent's connection before continuing.");
    const QString cursorConnection = QStringLiteral("Restore Cursor Agent's connection before continuing.");
    const QString permission = QStringLiteral("Resolve the agent's permission prompt first.");
    const QString access = QStringLiteral("Resolve the agent's access prompt first.");
    const QString confirmation = QStringLiteral("Resolve the agent's confirmation prompt first.");

    const auto row = [](const char* marker, const QString& reason, bool isTerms = false) {
        return BlockedMarker{QString::fromUtf8(marker), reason, isTerms};
    };
    return {
        row("choose a login method", signIn),
        row("select a login method", signIn),
        row("select login", signIn),
        row("log in with", signIn),
        row("login with", signIn),
        row("sign in with", signIn),
        row("authentication required", authenticate),
        row("please authenticate", authenticate),
        row("not authenticated", authenticate),
        row("not logged in", signIn),
        row("invalid api key", fixApiKey),
        row("enter your api key", finishApiKey),
        row("api key required", finishApiKey),
        row("trust this folder", trust),
        row("trust this directory", trust),
        row("do you trust", trust),
        row("workspace trust", trust),
        row("update required", update),
        row("upgrade required", update),
        row("must update", update),
        row("updating cursor agent", cursorUpdate),
        row("press enter to continue", startup),
        row("press return to continue", startup),
        row("press any key", startup),
        row("accept the terms", terms, true),
        row("accept the updated terms", updatedTerms, true),
        row("terms of service", terms, true),
        row("choose the text style", firstRun),
        row("use claude code's terminal setup", claudeTerminalSetup),
        row("choose how commands should be executed", cursorSafety),
        row("workspace trust required", trust),
        row("trust this workspace", trust),
        row("unable to connect to anthropic services", claudeConnection),
        BlockedMarker{QStringLiteral("failed to connect to ") + claudeApiHost().toLower(), claudeConnection, false},
        row("unable to connect to api", agentConnection),
        row("failed to reach the cursor api", cursorConnection),
        row("permission required", permission),
        row("requires permission", permission),
        row("allow access", access),
        row("grant access", access),
        row("[y/n]", confirmation),
        row("(y/n)", confirmation),
        row("(yes/no)", confirmation),
    };
}

}  // namespace

QString claudeApiHost() { return QStringLiteral(QM_CLAUDE_API_HOST); }

const QList<BlockedMarker>& blockedMarkers() {
    static const QList<BlockedMarker> markers = makeBlockedMarkers();
    return markers;
}

QString normalized(const QString& text) {
    const QString folded = withoutDiacritics(QLocale().toLower(text)).toCaseFolded().toLower();
    QString result;
    result.reserve(folded.size());
    qsizetype index = 0;
    while (index < folded.size()) {
        while (index < folded.size() && isWhiteSpace(folded, index)) ++index;
        const qsizetype start = index;
        while (index < folded.size() && !isWhiteSpace(folded, index)) ++index;
        if (index == start) break;
        if (!result.isEmpty()) result.append(QLatin1Char(' '));
        result.append(QStringView(folded).sliced(start, index - start));
    }
    return result;
}

QStringList TranscriptBufferCompatibleLines::split(const QString& text) {
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines;
    for (QString piece : unified.split(QLatin1Char('\n'))) {
        piece.replace(QChar(0x00A0), QLatin1Char(' '));
        piece = piece.trimmed();
        if (!piece.isEmpty()) lines.append(piece);
    }
    return lines;
}

QStringList normalizedStatusLines(const std::optional<QStringList>& rows, const QStringList& fallback) {
    if (!rows) return fallback;
    QStringList lines;
    lines.reserve(rows->size());
    for (const QString& row : *rows) {
        QString line = normalized(row);
        if (!line.isEmpty()) lines.append(std::move(line));
    }
    return lines;
}

bool hasBusyMarker(const QStringList& lines, const QString& normalizedRegion) {
    if (containsAny(normalizedRegion, {"starting mcp servers", "esc to interrupt", "press esc to interrupt",
                                       "responding…", "responding..."}))
        return true;
    static const QRegularExpression thinking = pattern(R"(^(?:[^a-z0-9]+\s*)?thinking(?:…|\.\.\.)?$)");
    for (const QString& line : lastLines(lines, kBusyLineCount)) {
        if (matches(thinking, normalized(line))) return true;
    }
    return false;
}

bool hasCurrentClaudeFooter(const QString& text) {
    if (text.contains(u"? for shortcuts")) return true;
    if (!text.contains(u"(shift+tab to cycle)")) return false;
    return containsAny(text, {"auto mode on", "accept edits on", "plan mode on", "bypass permissions on",
                              "manual mode on"});
}

bool hasCurrentGrokEmptyPrompt(const QStringList& lines) {
    static const QRegularExpression emptyPrompt = pattern(R"(^[|│┃┆┊╎]?\s*[>❯]\s*[|│┃┆┊╎]?$)");
    for (const QString& line : lines) {
        if (matches(emptyPrompt, line)) return true;
    }
    return false;
}

bool hasAgentOwnedBusyMarker(const QString& agentID, const QStringList& lines) {
    static const QRegularExpression geminiCancel = pattern(R"(\(esc to cancel, \d)");
    if (agentID != kAgentGemini && agentID != kAgentCursor) return false;
    for (const QString& line : lastLines(lines, kBusyLineCount)) {
        const QString text = normalized(line);
        if (agentID == kAgentGemini && matches(geminiCancel, text)) return true;
        // Cursor's composer shows the stop hint beside its own prompt text while it works.
        if (agentID == kAgentCursor && text.contains(u"ctrl+c to stop") &&
            containsAny(text, {"add a follow-up", "plan, search, build anything", "run a command"}))
            return true;
    }
    return false;
}

TerminalActivitySignal activity(const ActivityInput& input) {
    const Texts texts = derive(input);
    if (texts.screen.contains(u"starting mcp server")) return TerminalActivitySignal::busy();
    if (hasAgentOwnedBusyMarker(input.agentID, texts.normalizedLines)) return TerminalActivitySignal::busy();
    if (hasBusyMarker(texts.statusLines, texts.busyRegion)) return TerminalActivitySignal::busy();
    if (std::optional<TerminalActivitySignal> blocked = blockedScan(input, texts)) return *blocked;
    return promptEvidence(input, texts);
}

namespace {

TerminalComposerState mappedComposerState(const ComposerStateInput& input) {
    if (input.hasBoundAuthoredDraftCapability) return TerminalComposerState::draft;
    switch (input.editorContentState) {
    case TerminalEditorContentState::empty: return TerminalComposerState::empty;
    case TerminalEditorContentState::nonEmpty: return TerminalComposerState::draft;
    case TerminalEditorContentState::unavailable: break;
    }
    return TerminalComposerState::busyOrUnverified;
}

// The agent is positively recognized at its prompt.
bool composerAgentAtPrompt(const ComposerStateInput& input, const Texts& texts, const QString& statusRegion) {
    const bool editorGate = input.usesAlternateBuffer || input.acceptsBracketedPaste;
    const bool verified = input.identityPreviouslyVerified;
    const bool styleRead = input.editorContentState != TerminalEditorContentState::unavailable;
    const QString& agent = input.agentID;
    if (agent == kAgentCodex) {
        const bool named = texts.titled.contains(u"openai codex") && texts.titled.contains(u"model:") &&
                           texts.titled.contains(u"directory:");
        return (verified || named || (styleRead && hasCodexModelLine(statusRegion))) && input.acceptsBracketedPaste;
    }
    if (agent == kAgentGemini) return (verified || texts.titled.contains(u"gemini")) && editorGate;
    if (agent == kAgentCursor) return (verified || matches(cursorVersionPattern(), texts.titled)) && editorGate;
    if (agent == kAgentOpenCode) {
        const bool named = texts.titled.contains(u"opencode") || texts.titled.contains(u"open code");
        return (verified || named) && matches(openCodeModePattern(), statusRegion) && editorGate;
    }
    if (agent == kAgentClaude) {
        if (!hasCurrentClaudeFooter(texts.screen)) return false;
        if (!texts.titled.contains(u"claude code") && !styleRead && !verified) return false;
        return editorGate;
    }
    if (agent == kAgentGrok) {
        const bool footer = matches(grokModePattern(), statusRegion) || matches(grokVersionPattern(), statusRegion);
        return footer && (editorGate || verified);
    }
    return false;
}

bool showsBlockedMarker(const QString& statusRegion) {
    for (const BlockedMarker& row : blockedMarkers()) {
        if (statusRegion.contains(row.marker)) return true;
    }
    return false;
}

Texts composerTexts(const QString& visibleText, const std::optional<QStringList>& statusEvidenceRows,
                    const QString& reportedTitle, QString& statusRegion) {
    Texts texts = derive({.visibleText = visibleText, .statusEvidenceRows = statusEvidenceRows,
                          .reportedTitle = reportedTitle});
    // Unlike the activity reading, the composer's status region never widens to the whole screen.
    statusRegion = joinedAndNormalized(lastLines(texts.statusLines, kStatusLineCount));
    return texts;
}

}  // namespace

TerminalComposerState composerState(const ComposerStateInput& input) {
    constexpr auto unverified = TerminalComposerState::busyOrUnverified;
    if (!input.processIsRunning || input.promptCycleAwaitingFreshPrompt) return unverified;
    QString statusRegion;
    const Texts texts = composerTexts(input.visibleText, input.statusEvidenceRows, input.reportedTitle, statusRegion);
    if (texts.screen.contains(u"starting mcp server") || hasAgentOwnedBusyMarker(input.agentID, texts.normalizedLines))
        return unverified;
    if (containsAny(texts.busyRegion, {"starting mcp servers", "esc to interrupt", "press esc to interrupt",
                                       "responding…", "responding..."}))
        return unverified;
    if (showsBlockedMarker(statusRegion)) return unverified;
    if (!composerAgentAtPrompt(input, texts, statusRegion)) return unverified;
    return mappedComposerState(input);
}

TerminalComposerState authoredDraftSubmissionState(const QString& visibleText,
                                                   const std::optional<QStringList>& statusEvidenceRows,
                                                   bool hasBoundAuthoredDraftCapability, bool processIsRunning) {
    if (!hasBoundAuthoredDraftCapability || !processIsRunning) return TerminalComposerState::busyOrUnverified;
    QString statusRegion;
    composerTexts(visibleText, statusEvidenceRows, {}, statusRegion);
    return showsBlockedMarker(statusRegion) ? TerminalComposerState::busyOrUnverified : TerminalComposerState::draft;
}

TerminalReadinessDecision decision(const TerminalActivitySignal& activity) {
    switch (activity.kind()) {
    case TerminalActivitySignal::Kind::blocked: return TerminalReadinessDecision::blocked(activity.reason());
    case TerminalActivitySignal::Kind::idlePrompt: return TerminalReadinessDecision::ready();
    case TerminalActivitySignal::Kind::busy:
    case TerminalActivitySignal::Kind::indeterminate: break;
    }
    return TerminalReadinessDecision::waiting();
}

}  // namespace qm::TerminalReadinessPolicy
