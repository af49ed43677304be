#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <memory>

#include <QChar>
#include <QLocale>
#include <QRegularExpression>
#include <QVarLengthArray>

#include "Agents/Kinds/AgentProfile.h"
#include "Terminal/Sessions/Reading/AgentScreenRules.h"
#include "Terminal/Sessions/Reading/ScreenTextFold.h"

#ifndef QM_CLAUDE_API_HOST
#define QM_CLAUDE_API_HOST "api.anthropic.com"
#endif

namespace qm::TerminalReadinessPolicy {
namespace {

constexpr qsizetype kIdentityLineCount = 12;
constexpr qsizetype kStatusLineCount = 12;
constexpr qsizetype kBusyLineCount = 8;

// Patterns in the platform's ICU syntax; Unicode properties make \s, \d and \b
// mean what they mean there.
QRegularExpression pattern(const char* utf8) {
    return QRegularExpression(QString::fromUtf8(utf8), QRegularExpression::UseUnicodePropertiesOption);
}

bool matches(const QRegularExpression& expression, const QString& text) { return expression.match(text).hasMatch(); }

bool containsAny(QStringView text, std::initializer_list<QStringView> needles) {
    return std::any_of(needles.begin(), needles.end(), [text](QStringView needle) { return text.contains(needle); });
}

// The busy markers every agent prints.
bool hasSharedBusyMarker(QStringView region) {
    return containsAny(region, {u"starting mcp servers", u"esc to interrupt", u"press esc to interrupt", u"responding…",
                                u"responding..."});
}

// Which pairs of neighbouring units a text holds, hashed: a needle with a pair
// the text lacks cannot occur in it, so most markers are ruled out unsearched.
class UnitPairs {
public:
    explicit UnitPairs(QStringView text) {
        for (qsizetype index = 1; index < text.size(); ++index) m_pairs.set(slot(text[index - 1], text[index]));
    }
    bool mayContain(QStringView needle) const {
        for (qsizetype index = 1; index < needle.size(); ++index) {
            if (!m_pairs.test(slot(needle[index - 1], needle[index]))) return false;
        }
        return true;
    }

private:
    static std::size_t slot(QChar first, QChar second) {
        return (std::size_t(first.unicode()) * 31u + second.unicode()) % 4096u;
    }
    std::bitset<4096> m_pairs;
};

QStringList lastLines(const QStringList& lines, qsizetype count) {
    return lines.size() <= count ? lines : lines.sliced(lines.size() - count);
}

bool hasThinkingLine(const QStringList& lines) {
    static const QRegularExpression thinking = pattern(R"(^(?:[^a-z0-9]+\s*)?thinking(?:…|\.\.\.)?$)");
    for (const QString& line : lastLines(lines, kBusyLineCount)) {
        if (matches(thinking, normalized(line))) return true;
    }
    return false;
}

bool hasLineExactly(const QStringList& normalizedLines, std::initializer_list<const char*> texts) {
    for (const QString& line : normalizedLines) {
        for (const char* text : texts) {
            if (line == QString::fromUtf8(text)) return true;
        }
    }
    return false;
}

using UnitFold = ScreenTextFold::UnitFold;

QString joinedAndNormalized(const QStringList& lines, ScreenTextFold& table) {
    return table.normalized(lines.join(QLatin1Char('\n')));
}

}  // namespace

// The texts of one screen reading that do not depend on what the session knows.
// The activity and composer readings of a screen usually follow each other, so
// the last one is kept per thread. Not file-local: Texts, declared in the header, holds one.
struct ScreenTexts {
    QStringList normalizedLines;
    QString screen;
    QString titled;
    QStringList statusLines;
    QString busyRegion;
    QString lastLinesRegion;        // last identity lines
    QString lastStatusLinesRegion;  // last status lines
    std::optional<QString> allStatusLinesRegion;
    bool statusLinesAreQuick = false;
    // Found on first use; both readings of a screen ask.
    std::optional<bool> busyRegionHasSharedMarker;
    std::optional<std::optional<qsizetype>> lastStatusLinesBlockedMarker;
    std::optional<std::optional<qsizetype>> allStatusLinesBlockedMarker;
};

struct Texts {
    QStringList normalizedLines;
    QString screen;
    QString titled;
    QString identityRegion;
    QStringList statusLines;
    QString statusRegion;
    QString busyRegion;
    std::shared_ptr<ScreenTexts> shared;
    // statusRegion is all status lines rather than the last ones.
    bool statusRegionIsAllLines = false;
};

namespace {

struct ScreenTextsKey {
    QString visibleText;
    std::optional<QStringList> statusEvidenceRows;
    QString reportedTitle;
    QLocale locale;

    bool matches(const QString& text, const std::optional<QStringList>& rows, const QString& title,
                 const QLocale& current) const {
        return locale == current && visibleText == text && reportedTitle == title && statusEvidenceRows == rows;
    }
};

// Text that `quicklyNormalized` produced is made of kept units alone, so normalizing
// such lines joined by line feeds only joins the non-empty ones with spaces.
QString joinedQuickLines(const QStringList& lines) {
    QString joined;
    for (const QString& line : lines) {
        if (line.isEmpty()) continue;
        if (!joined.isEmpty()) joined.append(QLatin1Char(' '));
        joined.append(line);
    }
    return joined;
}

QString joinedAndNormalized(const QStringList& lines, ScreenTextFold& table, bool linesAreQuick) {
    return linesAreQuick ? joinedQuickLines(lines) : joinedAndNormalized(lines, table);
}

// The visible text in one pass when every unit folds alone: its lines as the
// transcript splits and normalizes them, the whole text normalized, and each
// stretch between line breaks with its normalized form.
struct QuickScreen {
    struct Segment {
        QStringView text;
        QString normalized;
    };
    QStringList lines;
    QString normalized;
    QList<Segment> segments;
};

std::optional<QuickScreen> quickScreen(const QString& visibleText, ScreenTextFold& table) {
    if (table.at(u'\n') != UnitFold::keptSpace || table.at(u'\r') != UnitFold::keptSpace) return std::nullopt;
    QuickScreen screen;
    // Lines are written one after another into one buffer, then copied out.
    QVarLengthArray<QChar, 4096> buffer(visibleText.size());
    QChar* const out = buffer.data();
    qsizetype length = 0;
    qsizetype lineStart = 0;
    qsizetype segmentStart = 0;
    bool spacePending = false;
    const auto endSegment = [&](qsizetype end) {
        const QString line = length == lineStart ? QString() : QString(out + lineStart, length - lineStart);
        if (!line.isEmpty()) screen.lines.append(line);
        screen.segments.append({QStringView(visibleText).sliced(segmentStart, end - segmentStart), line});
        lineStart = length;
        spacePending = false;
        segmentStart = end + 1;
    };
    const QChar* const text = visibleText.constData();
    for (qsizetype index = 0; index < visibleText.size(); ++index) {
        const char16_t unit = text[index].unicode();
        if (unit == u'\n' || unit == u'\r') {
            endSegment(index);
            continue;
        }
        const UnitFold fold = table.at(unit);
        switch (fold) {
        case UnitFold::keptSpace: spacePending = length > lineStart; continue;
        case UnitFold::kept:
            if (spacePending) out[length++] = QLatin1Char(' ');
            spacePending = false;
            out[length++] = QChar(unit);
            continue;
        case UnitFold::asciiLowered:
            if (spacePending) out[length++] = QLatin1Char(' ');
            spacePending = false;
            out[length++] = QChar(char16_t(unit + 0x20));
            continue;
        case UnitFold::unknown:
        case UnitFold::full: return std::nullopt;
        }
    }
    endSegment(visibleText.size());
    screen.normalized = joinedQuickLines(screen.lines);
    return screen;
}

ScreenTexts computeScreenTexts(const QString& visibleText, const std::optional<QStringList>& statusEvidenceRows,
                               const QString& reportedTitle, ScreenTextFold& table) {
    ScreenTexts texts;
    const std::optional<QuickScreen> quick = quickScreen(visibleText, table);
    if (quick) {
        texts.normalizedLines = quick->lines;
        texts.screen = quick->normalized;
        const std::optional<QString> title = table.quicklyNormalized(reportedTitle);
        if (title)
            texts.titled = joinedQuickLines({texts.screen, *title});
        else
            texts.titled = table.normalized(visibleText + QLatin1Char('\n') + reportedTitle);
    } else {
        const QStringList lines = TranscriptBufferCompatibleLines::split(visibleText);
        texts.normalizedLines.reserve(lines.size());
        for (const QString& line : lines) texts.normalizedLines.append(table.normalized(line));
        texts.screen = joinedAndNormalized(texts.normalizedLines, table);
        texts.titled = table.normalized(visibleText + QLatin1Char('\n') + reportedTitle);
    }
    bool statusLinesAreQuick = quick.has_value();
    if (statusEvidenceRows) {
        texts.statusLines.reserve(statusEvidenceRows->size());
        for (qsizetype index = 0; index < statusEvidenceRows->size(); ++index) {
            const QString& row = statusEvidenceRows->at(index);
            // A status row is most often the screen line it stands for.
            QString line;
            if (quick && index < quick->segments.size() && quick->segments[index].text == row) {
                line = quick->segments[index].normalized;
            } else if (std::optional<QString> quickRow = table.quicklyNormalized(row)) {
                line = *std::move(quickRow);
            } else {
                line = table.normalized(row);
                statusLinesAreQuick = false;
            }
            if (!line.isEmpty()) texts.statusLines.append(std::move(line));
        }
    } else {
        texts.statusLines = texts.normalizedLines;
    }
    const bool linesAreQuick = quick.has_value();
    texts.busyRegion = joinedAndNormalized(lastLines(texts.statusLines, kBusyLineCount), table, statusLinesAreQuick);
    texts.lastLinesRegion =
        joinedAndNormalized(lastLines(texts.normalizedLines, kIdentityLineCount), table, linesAreQuick);
    texts.lastStatusLinesRegion =
        joinedAndNormalized(lastLines(texts.statusLines, kStatusLineCount), table, statusLinesAreQuick);
    texts.statusLinesAreQuick = statusLinesAreQuick;
    return texts;
}

std::shared_ptr<ScreenTexts> screenTexts(const QString& visibleText,
                                         const std::optional<QStringList>& statusEvidenceRows,
                                         const QString& reportedTitle) {
    thread_local std::optional<ScreenTextsKey> key;
    thread_local std::shared_ptr<ScreenTexts> texts;
    ScreenTextFold& table = ScreenTextFold::current();
    if (!key || !key->matches(visibleText, statusEvidenceRows, reportedTitle, table.locale())) {
        key.reset();
        texts =
            std::make_shared<ScreenTexts>(computeScreenTexts(visibleText, statusEvidenceRows, reportedTitle, table));
        key = ScreenTextsKey{visibleText, statusEvidenceRows, reportedTitle, table.locale()};
    }
    return texts;
}

Texts textsOf(std::shared_ptr<ScreenTexts> shared) {
    return {.normalizedLines = shared->normalizedLines,
            .screen = shared->screen,
            .titled = shared->titled,
            .identityRegion = shared->lastLinesRegion,
            .statusLines = shared->statusLines,
            .statusRegion = shared->lastStatusLinesRegion,
            .busyRegion = shared->busyRegion,
            .shared = shared,
            .statusRegionIsAllLines = false};
}

Texts derive(const ActivityInput& input) {
    Texts texts = textsOf(screenTexts(input.visibleText, input.statusEvidenceRows, input.reportedTitle));
    if (!input.identityPreviouslyVerified) {
        ScreenTexts& shared = *texts.shared;
        texts.identityRegion = shared.screen;
        if (!shared.allStatusLinesRegion)
            shared.allStatusLinesRegion =
                joinedAndNormalized(shared.statusLines, ScreenTextFold::current(), shared.statusLinesAreQuick);
        texts.statusRegion = *shared.allStatusLinesRegion;
        texts.statusRegionIsAllLines = true;
    }
    return texts;
}

// The first row of blockedMarkers() that shows in `region`.
std::optional<qsizetype> firstBlockedMarker(const QString& region) {
    const UnitPairs pairs(region);
    const QList<BlockedMarker>& markers = blockedMarkers();
    for (qsizetype index = 0; index < markers.size(); ++index) {
        if (pairs.mayContain(markers[index].marker) && region.contains(markers[index].marker)) return index;
    }
    return std::nullopt;
}

std::optional<qsizetype> firstBlockedMarker(const Texts& texts) {
    auto& found = texts.statusRegionIsAllLines ? texts.shared->allStatusLinesBlockedMarker
                                               : texts.shared->lastStatusLinesBlockedMarker;
    if (!found) found = firstBlockedMarker(texts.statusRegion);
    return *found;
}

bool hasSharedBusyMarker(const Texts& texts) {
    std::optional<bool>& found = texts.shared->busyRegionHasSharedMarker;
    if (!found) found = hasSharedBusyMarker(texts.busyRegion);
    return *found;
}

// A model name such as "gpt-5-codex high" before the working folder in Codex's status line.
bool hasCodexModelLine(const QString& region) {
    static const QRegularExpression expression =
        pattern(R"(\b(?:gpt|o)[a-z0-9._-]*-[a-z0-9][a-z0-9._-]*(?:\s+[a-z0-9._-]+){0,4}\s*[·|]\s*(?:~|/))");
    return matches(expression, region);
}

// Codex's status line under its composer: a model of any name, its effort, the working folder.
bool hasCodexStatusLine(const QStringList& lines) {
    static const QRegularExpression expression = pattern(R"([^\s·|]\s*[·|]\s*(?:~|/))");
    return std::ranges::any_of(lastLines(lines, kIdentityLineCount),
                               [](const QString& line) { return matches(expression, line); });
}

// The footer Codex draws once set up, offering its agents pane, whatever its status line holds.
bool hasCodexAgentsHint(const QStringList& lines) {
    return std::ranges::any_of(lastLines(lines, kIdentityLineCount),
                               [](const QString& line) { return line.contains(u"\u2190 for agents"); });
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
    const bool identity =
        input.identityPreviouslyVerified || texts.titled.contains(u"claude code") || (style == true && footer);
    return prompt && identity && editorGate;
}

bool codexIdle(const ActivityInput& input, const Texts& texts, bool) {
    const bool prompt = emptyComposer(input.emptyEditorIsStyleVerified, texts, {"›", "»"});
    // Codex draws its composer while it sets up, and a choice of its own (a newer model on
    // offer) may come up over it then: it is at its prompt once set up, naming its model in
    // its header (older versions) or status line, or offering its agents pane in its footer
    // (a status line of the user's own may name neither model nor folder).
    const QStringList& lines = texts.normalizedLines;
    const bool settled = texts.titled.contains(u"codex") &&
                         (texts.titled.contains(u"model:") || hasCodexStatusLine(lines) || hasCodexAgentsHint(lines));
    const bool identity = input.identityPreviouslyVerified || settled || hasCodexModelLine(texts.identityRegion);
    // Codex takes a pasted prompt whole only once it has switched bracketed paste on.
    return prompt && identity && input.acceptsBracketedPaste;
}

// Gemini CLI's own composer: its placeholder with its status footer below. The banner
// that names the program scrolls away and its window title names only the folder.
bool hasGeminiReadyComposer(const QString& region) {
    return region.contains(u"type your message or @path/to/file") &&
           containsAny(region, {u"workspace (/directory)", u"? for shortcuts"});
}

bool geminiIdle(const ActivityInput& input, const Texts& texts, bool editorGate) {
    const bool prompt =
        containsAny(texts.identityRegion, {u"type your message", u"enter a prompt", u"tips for getting started"});
    const bool identity = input.identityPreviouslyVerified || texts.titled.contains(u"gemini") ||
                          hasGeminiReadyComposer(texts.identityRegion);
    return prompt && identity && editorGate;
}

bool cursorIdle(const ActivityInput& input, const Texts& texts, bool editorGate) {
    const bool prompt = containsAny(texts.identityRegion, {u"plan, search, build anything", u"add a follow-up"});
    const bool identity = input.identityPreviouslyVerified || matches(cursorVersionPattern(), texts.titled);
    return prompt && identity && editorGate;
}

// OpenCode titles its window "OpenCode" on its home screen and "OC | " and the
// conversation's name once one is open, where nothing on screen may name it.
bool namesOpenCode(const QString& reportedTitle, const Texts& texts) {
    return texts.titled.contains(u"opencode") || texts.titled.contains(u"open code") ||
           normalized(reportedTitle).startsWith(u"oc | ");
}

bool openCodeIdle(const ActivityInput& input, const Texts& texts, bool editorGate) {
    const std::optional<bool>& style = input.emptyEditorIsStyleVerified;
    const bool hint =
        texts.identityRegion.contains(u"ask anything") && texts.identityRegion.contains(u"ctrl+p commands");
    const bool footer = matches(openCodeModePattern(), texts.identityRegion);
    const bool identity = input.identityPreviouslyVerified || namesOpenCode(input.reportedTitle, texts);
    if (!editorGate || !identity) return false;
    if (!footer) return hint;
    if (!style) return true;
    return hint || *style;
}

bool grokIdle(const ActivityInput& input, const Texts& texts, bool editorGate) {
    static const QRegularExpression buildVersion =
        pattern(R"(grok build(?:\s+[a-z][a-z0-9._-]*)?\s+[0-9]+(?:\.[0-9a-z-]+)+)");
    if (hasCurrentGrokEmptyPrompt(texts.normalizedLines) && matches(grokVersionPattern(), texts.identityRegion) &&
        (matches(buildVersion, texts.titled) || input.identityPreviouslyVerified))
        return true;
    return matches(grokModePattern(), texts.identityRegion) && hasLineExactly(texts.normalizedLines, {"❯"}) &&
           editorGate;
}

TerminalActivitySignal promptEvidence(const ActivityInput& input, const Texts& texts) {
    const bool editorGate = input.usesAlternateBuffer || input.acceptsBracketedPaste;
    const AgentPromptRules* rules = agentScreenRules(input.agent).promptRules;
    const bool idle = rules && rules->idle(input, texts, editorGate);
    return idle ? TerminalActivitySignal::idlePrompt() : TerminalActivitySignal::indeterminate();
}

// The first table row on screen decides. Claude Code may leave a terms prompt it
// has already passed above its live prompt; with the live footer and a verified
// empty composer that row is no verdict, and no later row is consulted.
std::optional<TerminalActivitySignal> blockedScan(const ActivityInput& input, const Texts& texts) {
    if (const std::optional<qsizetype> index = firstBlockedMarker(texts)) {
        const BlockedMarker& row = blockedMarkers()[*index];
        const AgentPromptRules* rules = agentScreenRules(input.agent).promptRules;
        const bool staleTerms =
            row.isTermsMarker && rules && rules->keepsPassedTermsOnScreen && input.emptyEditorIsStyleVerified == true &&
            (input.usesAlternateBuffer || input.acceptsBracketedPaste) && hasCurrentClaudeFooter(texts.screen);
        if (staleTerms) return std::nullopt;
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

QString normalized(const QString& text) { return ScreenTextFold::current().normalized(text); }

QString normalizedByFullFold(const QString& text) { return ScreenTextFold::fullyNormalized(text, QLocale()); }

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
    return hasSharedBusyMarker(normalizedRegion) || hasThinkingLine(lines);
}

bool hasCurrentClaudeFooter(const QString& text) {
    if (text.contains(u"? for shortcuts")) return true;
    if (!text.contains(u"(shift+tab to cycle)")) return false;
    return containsAny(
        text, {u"auto mode on", u"accept edits on", u"plan mode on", u"bypass permissions on", u"manual mode on"});
}

bool hasCurrentGrokEmptyPrompt(const QStringList& lines) {
    static const QRegularExpression emptyPrompt = pattern(R"(^[|│┃┆┊╎]?\s*[>❯]\s*[|│┃┆┊╎]?$)");
    for (const QString& line : lines) {
        if (matches(emptyPrompt, line)) return true;
    }
    return false;
}

bool hasAgentOwnedBusyMarker(AgentKind agent, const QStringList& lines) {
    const AgentPromptRules* rules = agentScreenRules(agent).promptRules;
    if (!rules || !rules->ownBusyLine) return false;
    for (const QString& line : lastLines(lines, kBusyLineCount)) {
        if (rules->ownBusyLine(normalized(line))) return true;
    }
    return false;
}

namespace {

// The rows as the session reads them, the composer's cells blanked: a numbered draft is no choice.
std::optional<TerminalModalChoice> choiceOnScreen(const ActivityInput& input) {
    if (input.agent == AgentKind::shell) return std::nullopt;
    return TerminalModalChoicePolicy::read(input.statusEvidenceRows ? *input.statusEvidenceRows
                                                                    : input.visibleText.split(QLatin1Char('\n')));
}

}  // namespace

TerminalActivitySignal activity(const ActivityInput& input) {
    const Texts texts = derive(input);
    if (texts.screen.contains(u"starting mcp server")) return TerminalActivitySignal::busy();
    if (hasAgentOwnedBusyMarker(input.agent, texts.normalizedLines)) return TerminalActivitySignal::busy();
    if (hasSharedBusyMarker(texts) || hasThinkingLine(texts.statusLines)) return TerminalActivitySignal::busy();
    if (std::optional<TerminalActivitySignal> blocked = blockedScan(input, texts)) return *blocked;
    const TerminalActivitySignal prompt = promptEvidence(input, texts);
    if (prompt.kind() == TerminalActivitySignal::Kind::idlePrompt) return prompt;
    if (const std::optional<TerminalModalChoice> choice = choiceOnScreen(input))
        return TerminalActivitySignal::blocked(TerminalModalChoicePolicy::reason(input.agent, *choice));
    return prompt;
}

std::optional<TerminalModalChoice> modalChoice(const ActivityInput& input) {
    if (input.agent == AgentKind::shell) return std::nullopt;
    const std::optional<TerminalModalChoice> choice = choiceOnScreen(input);
    if (!choice) return std::nullopt;
    if (promptEvidence(input, derive(input)).kind() == TerminalActivitySignal::Kind::idlePrompt) return std::nullopt;
    return choice;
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

bool styleRead(const ComposerStateInput& input) {
    return input.editorContentState != TerminalEditorContentState::unavailable;
}

// Each agent positively recognized at its prompt.
bool codexAtPrompt(const ComposerStateInput& input, const Texts& texts, bool) {
    const bool named = texts.titled.contains(u"openai codex") && texts.titled.contains(u"model:") &&
                       texts.titled.contains(u"directory:");
    return (input.identityPreviouslyVerified || named || (styleRead(input) && hasCodexModelLine(texts.statusRegion))) &&
           input.acceptsBracketedPaste;
}

bool geminiAtPrompt(const ComposerStateInput& input, const Texts& texts, bool editorGate) {
    return (input.identityPreviouslyVerified || texts.titled.contains(u"gemini") ||
            hasGeminiReadyComposer(texts.identityRegion)) &&
           editorGate;
}

bool cursorAtPrompt(const ComposerStateInput& input, const Texts& texts, bool editorGate) {
    return (input.identityPreviouslyVerified || matches(cursorVersionPattern(), texts.titled)) && editorGate;
}

bool openCodeAtPrompt(const ComposerStateInput& input, const Texts& texts, bool editorGate) {
    const bool named = namesOpenCode(input.reportedTitle, texts);
    return (input.identityPreviouslyVerified || named) && matches(openCodeModePattern(), texts.statusRegion) &&
           editorGate;
}

bool claudeAtPrompt(const ComposerStateInput& input, const Texts& texts, bool editorGate) {
    if (!hasCurrentClaudeFooter(texts.screen)) return false;
    if (!texts.titled.contains(u"claude code") && !styleRead(input) && !input.identityPreviouslyVerified) return false;
    return editorGate;
}

bool grokAtPrompt(const ComposerStateInput& input, const Texts& texts, bool editorGate) {
    const bool footer =
        matches(grokModePattern(), texts.statusRegion) || matches(grokVersionPattern(), texts.statusRegion);
    return footer && (editorGate || input.identityPreviouslyVerified);
}

bool geminiBusyLine(const QString& line) {
    static const QRegularExpression cancel = pattern(R"(\(esc to cancel, \d)");
    return matches(cancel, line);
}

// OpenCode's footer offers its interrupt key while it works ("again to interrupt" once
// pressed); its composer meanwhile looks as it does at the prompt.
bool openCodeBusyLine(const QString& line) {
    static const QRegularExpression interrupt = pattern(R"(\besc (?:again to )?interrupt\b)");
    return line.contains(u"interrupt") && matches(interrupt, line);
}

// Cursor's composer shows the stop hint beside its own prompt text while it works.
bool cursorBusyLine(const QString& line) {
    return line.contains(u"ctrl+c to stop") &&
           containsAny(line, {u"add a follow-up", u"plan, search, build anything", u"run a command"});
}

// The agent is positively recognized at its prompt.
bool composerAgentAtPrompt(const ComposerStateInput& input, const Texts& texts) {
    const AgentPromptRules* rules = agentScreenRules(input.agent).promptRules;
    return rules && rules->atPrompt(input, texts, input.usesAlternateBuffer || input.acceptsBracketedPaste);
}

// Unlike the activity reading, the composer's status region never widens to the whole screen.
Texts composerTexts(const QString& visibleText, const std::optional<QStringList>& statusEvidenceRows,
                    const QString& reportedTitle) {
    return textsOf(screenTexts(visibleText, statusEvidenceRows, reportedTitle));
}

}  // namespace

TerminalComposerState composerState(const ComposerStateInput& input) {
    constexpr auto unverified = TerminalComposerState::busyOrUnverified;
    if (!input.processIsRunning || input.promptCycleAwaitingFreshPrompt) return unverified;
    const Texts texts = composerTexts(input.visibleText, input.statusEvidenceRows, input.reportedTitle);
    if (texts.screen.contains(u"starting mcp server") || hasAgentOwnedBusyMarker(input.agent, texts.normalizedLines))
        return unverified;
    if (hasSharedBusyMarker(texts)) return unverified;
    if (firstBlockedMarker(texts)) return unverified;
    if (!composerAgentAtPrompt(input, texts)) return unverified;
    return mappedComposerState(input);
}

TerminalComposerState authoredDraftSubmissionState(const QString& visibleText,
                                                   const std::optional<QStringList>& statusEvidenceRows,
                                                   bool hasBoundAuthoredDraftCapability, bool processIsRunning) {
    if (!hasBoundAuthoredDraftCapability || !processIsRunning) return TerminalComposerState::busyOrUnverified;
    const bool blocked = firstBlockedMarker(composerTexts(visibleText, statusEvidenceRows, {})).has_value();
    return blocked ? TerminalComposerState::busyOrUnverified : TerminalComposerState::draft;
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

namespace AgentRules {
const AgentPromptRules claude{.idle = claudeIdle, .atPrompt = claudeAtPrompt, .keepsPassedTermsOnScreen = true};
const AgentPromptRules codex{.idle = codexIdle, .atPrompt = codexAtPrompt};
const AgentPromptRules gemini{.idle = geminiIdle, .atPrompt = geminiAtPrompt, .ownBusyLine = geminiBusyLine};
const AgentPromptRules opencode{.idle = openCodeIdle, .atPrompt = openCodeAtPrompt, .ownBusyLine = openCodeBusyLine};
const AgentPromptRules cursor{.idle = cursorIdle, .atPrompt = cursorAtPrompt, .ownBusyLine = cursorBusyLine};
const AgentPromptRules grok{.idle = grokIdle, .atPrompt = grokAtPrompt};
}  // namespace AgentRules

}  // namespace qm::TerminalReadinessPolicy
