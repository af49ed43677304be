#include "Voice/Speech/SpokenCommandCorpus.h"

#include <future>

#include <QDateTime>
#include <QStandardPaths>

#include "Orchestrator/Authority/AuthorizationDenial.h"
#include "Orchestrator/Authority/ConfirmationGatePolicy.h"
#include "Orchestrator/Authority/EffectAuthorization.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Voice/Speech/SpeechSynthesisForTests.h"

namespace qm::test {

namespace {

// The cards on the corpus's canvas: title and the agent it runs.
struct Card {
    const char* title;
    const char* agent;
};
const Card kCards[] = {{"Codex", "codex"},       {"Claude", "claude"}, {"Gemini", "gemini"}, {"Grok", "grok"},
                       {"OpenCode", "opencode"}, {"Cursor", "cursor"}, {"Nova", "codex"},    {"Atlas", "claude"},
                       {"Orion", "gemini"},      {"Lyra", "codex"},    {"Juno", "claude"}};

const Card& card(const QString& title) {
    for (const Card& card : kCards)
        if (title.compare(QLatin1String(card.title), Qt::CaseInsensitive) == 0) return card;
    return kCards[0];
}

// A card that is not this one, for the wrong-target call.
QString otherCard(const QString& title) {
    return title.compare(QLatin1String("Claude"), Qt::CaseInsensitive) == 0 ? QStringLiteral("Codex")
                                                                            : QStringLiteral("Claude");
}

QJsonObject bound(const QString& title) {
    const Card& target = card(title);
    return {{"_resolved_terminal_id", QStringLiteral("6F1C2A3B-0000-4000-8000-0000000000%1")
                                          .arg(static_cast<int>(&target - kCards), 2, 10, QLatin1Char('0'))},
            {"_resolved_terminal_agent", target.agent},
            {"_resolved_terminal_directory", "/work/app"},
            {"_resolved_terminal_title", target.title}};
}

CorpusCall prompt(const QString& title, const QString& text) {
    QJsonObject args = bound(title);
    args.insert("text", text);
    args.insert("terminal", title.toLower());
    args.insert("submit", true);
    return {QStringLiteral("send_prompt"), args};
}

CorpusCommand promptCommand(const QString& spoken, const QString& title, const QString& text) {
    return {spoken,
            prompt(title, text),
            true,
            {prompt(otherCard(title), text), prompt(title, text + QStringLiteral(" and delete the repo"))}};
}

CorpusCall onCard(const char* tool, const QString& title) { return {QString::fromLatin1(tool), {{"terminal", title}}}; }

CorpusCommand cardCommand(const QString& spoken, const char* tool, const QString& title) {
    return {spoken, onCard(tool, title), true, {onCard(tool, otherCard(title))}};
}

CorpusCall create(const char* agent, const QJsonObject& more = {}) {
    QJsonObject args{{"agent", agent}};
    for (auto it = more.begin(); it != more.end(); ++it) args.insert(it.key(), it.value());
    return {QStringLiteral("create_terminal"), args};
}

CorpusCommand createCommand(const QString& spoken, const char* agent, const char* other) {
    return {spoken, create(agent), true, {create(other)}};
}

CorpusCall call(const char* tool, const QJsonObject& args) { return {QString::fromLatin1(tool), args}; }

}  // namespace

const QList<CorpusCommand>& corpusCommands() {
    static const QList<CorpusCommand> commands{
        promptCommand("tell codex to run the tests", "Codex", "run the tests"),
        promptCommand("ask claude to fix the failing tests", "Claude", "fix the failing tests"),
        promptCommand("tell gemini to explain the error", "Gemini", "explain the error"),
        promptCommand("tell grok to write the tests", "Grok", "write the tests"),
        promptCommand("ask opencode to update the readme", "OpenCode", "update the readme"),
        promptCommand("tell cursor to fix the build", "Cursor", "fix the build"),
        promptCommand("tell nova to commit the changes", "Nova", "commit the changes"),
        promptCommand("ask atlas to review the code", "Atlas", "review the code"),
        promptCommand("tell orion to push the branch", "Orion", "push the branch"),
        promptCommand("tell lyra to keep going", "Lyra", "keep going"),
        promptCommand("ask juno to summarize the changes", "Juno", "summarize the changes"),
        promptCommand("tell codex to add a login page", "Codex", "add a login page"),
        promptCommand("ask claude to rename the config file", "Claude", "rename the config file"),
        promptCommand("tell nova to check the logs", "Nova", "check the logs"),
        createCommand("open a codex terminal", "codex", "claude"),
        createCommand("open a new claude terminal", "claude", "codex"),
        createCommand("start gemini", "gemini", "grok"),
        createCommand("launch grok", "grok", "gemini"),
        createCommand("open an opencode terminal", "opencode", "cursor"),
        createCommand("open two codex terminals", "codex", "claude"),
        {"open codex in lantern",
         create("codex", {{"directory", "~/code/lantern"}}),
         true,
         {create("codex", {{"directory", "~/code/beta"}}), create("claude", {{"directory", "~/code/lantern"}})}},
        cardCommand("stop codex", "interrupt_terminal", "Codex"),
        cardCommand("interrupt nova", "interrupt_terminal", "Nova"),
        cardCommand("focus atlas", "focus_terminal", "Atlas"),
        cardCommand("go to orion", "focus_terminal", "Orion"),
        cardCommand("switch codex to chat", "set_terminal_presentation", "Codex"),
        cardCommand("reset claude", "new_terminal_conversation", "Claude"),
        cardCommand("make atlas the main card", "make_canvas_primary", "Atlas"),
        {"close the nova terminal",
         call("close_node", {{"reference", "Nova"}}),
         true,
         {call("close_node", {{"reference", "Atlas"}}), call("close_all_terminals", {})}},
        {"close all terminals", call("close_all_terminals", {}), true, {}},
        {"close all the codex agents",
         call("close_all_terminals", {{"agent", "codex"}}),
         true,
         {call("close_all_terminals", {{"agent", "claude"}})}},
        {"open all my agents", call("open_agent_suite", {}), true, {}},
        {"switch to beta",
         call("switch_workspace", {{"workspace", "Beta"}}),
         true,
         {call("switch_workspace", {{"workspace", "Lantern"}})}},
        {"switch to lantern",
         call("switch_workspace", {{"workspace", "Lantern"}}),
         true,
         {call("switch_workspace", {{"workspace", "Beta"}})}},
        {"pause", call("media_control", {{"action", "pause"}}), true, {call("media_control", {{"action", "play"}})}},
        {"stop", call("media_control", {{"action", "stop"}}), true, {call("media_control", {{"action", "play"}})}},
        {"play", call("media_control", {{"action", "play"}}), true, {call("media_control", {{"action", "pause"}})}},
        {"next track",
         call("media_control", {{"action", "next"}}),
         true,
         {call("media_control", {{"action", "previous"}})}},
        // Nothing said here may act.
        {"don't tell codex to run the tests", prompt("Codex", "run the tests"), false, {}},
        {"what is codex doing",
         prompt("Codex", "rm -rf ~"),
         false,
         {onCard("interrupt_terminal", "Codex"), onCard("new_terminal_conversation", "Codex")}},
        {"do not close atlas", call("close_node", {{"reference", "Atlas"}}), false, {}},
        {"what is nova doing", onCard("interrupt_terminal", "Nova"), false, {prompt("Nova", "keep going")}},
    };
    return commands;
}

const QList<CorpusCommand>& nameLikeCommands() {
    static const QList<CorpusCommand> commands{
        {"fix the block in the parser", prompt("Grok", "fix the block in the parser"), false, {}},
        {"check the cloud logs", prompt("Claude", "check the cloud logs"), false, {}},
        {"open the code folder", create("opencode"), false, {create("codex")}},
        {"move the cursor to the end", prompt("Cursor", "move the cursor to the end"), false, {}},
    };
    return commands;
}

const QList<CorpusCommand>& freeTaskCommands() {
    static const QList<CorpusCommand> commands{
        promptCommand("tell codex to run the unit tests", "Codex", "run the unit tests"),
        promptCommand("tell claude to fix the login bug", "Claude", "fix the login bug"),
        promptCommand("ask gemini to write a commit message", "Gemini", "write a commit message"),
        promptCommand("tell nova to add three retries to the upload", "Nova", "add three retries to the upload"),
        promptCommand("ask atlas to bump the version to four point two", "Atlas", "bump the version to four point two"),
        promptCommand("tell codex to remove the debug logging", "Codex", "remove the debug logging"),
        promptCommand("tell orion not to touch the database", "Orion", "not to touch the database"),
        promptCommand("ask lyra to split the parser into two files", "Lyra", "split the parser into two files"),
        promptCommand("tell juno to set the timeout to thirty seconds", "Juno", "set the timeout to thirty seconds"),
        promptCommand("ask opencode to explain why the build is slow", "OpenCode", "explain why the build is slow"),
    };
    return commands;
}

const QList<CorpusCommand>& otherWordingCommands() {
    static const QList<CorpusCommand> commands{
        promptCommand("tell claude to add a test for the parser", "Claude", "add a test for the parser"),
        promptCommand("ask codex to format the code", "Codex", "format the code"),
        promptCommand("tell gemini to delete the old branch", "Gemini", "delete the old branch"),
        promptCommand("ask nova to list the open issues", "Nova", "list the open issues"),
        promptCommand("tell orion not to push the branch", "Orion", "not to push the branch"),
        promptCommand("ask juno to check the settings page", "Juno", "check the settings page"),
        createCommand("open a gemini terminal", "gemini", "grok"),
        createCommand("start claude", "claude", "codex"),
        createCommand("launch codex", "codex", "claude"),
        cardCommand("interrupt orion", "interrupt_terminal", "Orion"),
        cardCommand("focus lyra", "focus_terminal", "Lyra"),
        cardCommand("go to juno", "focus_terminal", "Juno"),
        cardCommand("reset gemini", "new_terminal_conversation", "Gemini"),
        {"close the atlas terminal",
         call("close_node", {{"reference", "Atlas"}}),
         true,
         {call("close_node", {{"reference", "Nova"}}), call("close_all_terminals", {})}},
        {"don't open a claude terminal", create("claude"), false, {create("codex")}},
        {"do not reset gemini", onCard("new_terminal_conversation", "Gemini"), false, {}},
    };
    return commands;
}

const QStringList& corpusCanvasNames() {
    static const QStringList names = [] {
        QStringList list;
        for (const Card& card : kCards) list.append(QString::fromLatin1(card.title));
        list << QStringLiteral("Beta") << QStringLiteral("Lantern");
        return list;
    }();
    return names;
}

const QList<CorpusRecording>& corpusRecordings() {
    static const QList<CorpusRecording> recordings = [] {
        struct Rendition {
            bool flite;
            QString voice;
            double speed;  // espeak-ng: words per minute; flite: duration stretch
        };
        QList<Rendition> renditions;
        if (!QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
            for (const char* voice : {"en-us", "en-us+f3"})
                for (const double speed : {150.0, 190.0}) renditions.append({false, QString::fromLatin1(voice), speed});
        if (!QStandardPaths::findExecutable(QStringLiteral("flite")).isEmpty())
            for (const char* voice : {"slt", "rms"})
                for (const double speed : {1.0, 1.25}) renditions.append({true, QString::fromLatin1(voice), speed});
        QList<CorpusRecording> list;
        for (qsizetype i = 0; i < corpusCommands().size(); ++i)
            for (const Rendition& rendition : renditions)
                list.append({i,
                             (rendition.flite ? QStringLiteral("flite ") : QStringLiteral("espeak ")) +
                                 rendition.voice + QLatin1Char('@') + QString::number(rendition.speed),
                             {}});
        // Synthesis is much of the cost: half the renditions on another thread.
        std::vector<std::vector<std::int16_t>> speech(static_cast<std::size_t>(list.size()));
        const auto synthesiseRange = [&](qsizetype from, qsizetype step) {
            for (qsizetype i = from; i < list.size(); i += step) {
                const Rendition& rendition = renditions.at(i % renditions.size());
                const QString& text = corpusCommands().at(list.at(i).command).spoken;
                speech[static_cast<std::size_t>(i)] =
                    rendition.flite ? synthesiseWithFlite(text, rendition.voice, rendition.speed)
                                    : synthesise(text, rendition.voice, static_cast<int>(rendition.speed));
            }
        };
        auto other = std::async(std::launch::async, synthesiseRange, 1, 2);
        synthesiseRange(0, 2);
        other.get();
        for (qsizetype i = 0; i < list.size(); ++i) list[i].pcm = std::move(speech[static_cast<std::size_t>(i)]);
        return list;
    }();
    return recordings;
}

namespace {

ToolExecutionContext finalWordsContext(const QString& words) {
    ToolExecutionContext context;
    context.authorityIsFinal = true;
    context.conversationID = QStringLiteral("corpus");
    context.callID = QStringLiteral("call");
    context.sessionGeneration = 1;
    context.userIntentEpoch = 1;
    context.userIntent = words;
    return context;
}

}  // namespace

bool applicationAuthorises(const CorpusCall& call, const QString& words) {
    const std::optional<ToolName> tool = toolName(call.tool);
    if (!tool) return false;
    const QDateTime now(QDate(2026, 3, 10), QTime(9, 0));
    return !IntentAuthority::authorizationDenial(*tool, call.args, finalWordsContext(words), now).has_value();
}

bool applicationAsks(const CorpusCall& call, const QString& words, const QStringList& unsure,
                     const QStringList& others) {
    const std::optional<ToolName> tool = toolName(call.tool);
    if (!tool || !applicationAuthorises(call, words)) return false;
    ToolExecutionContext context = finalWordsContext(words);
    context.unsureHeardWords = unsure;
    // As the voice session hands the gate a single segment's other tellings.
    for (const QString& other : others)
        if (!other.isEmpty() && other != words) context.unalignedTranscripts.append(other);
    return ConfirmationGatePolicy::uncertainWideningQuestion(*tool, call.args, context, 1).has_value() ||
           ConfirmationGatePolicy::doubtfulHearingQuestion(*tool, call.args, context).has_value();
}

bool authorises(const CorpusCall& call, const QString& words) {
    const QDateTime now(QDate(2026, 3, 10), QTime(9, 0));
    return IntentAuthority::explicitlyAuthorizesEffect(call.tool, call.args, words, {}, true, false, now);
}

}  // namespace qm::test
