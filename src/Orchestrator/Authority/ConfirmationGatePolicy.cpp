#include "Orchestrator/Authority/ConfirmationGatePolicy.h"

#include <algorithm>

#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include "Agents/Kinds/AgentKind.h"
#include "Core/Tools/ToolActuationSurface.h"
#include "DispatchAuthority/ComputerControl/ComputerControlConsequencePolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlRetrySupervisor.h"
#include "DispatchAuthority/Driver/BackgroundComputerUsePolicy.h"
#include "DispatchAuthority/Driver/DesktopComputerDriverLoopGuard.h"
#include "DispatchAuthority/Driver/DriverConfirmationPolicy.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/Negation.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm::ConfirmationGatePolicy {
namespace {

constexpr qsizetype kGoalDetailCharacters = 160;

// The strings of an array that holds nothing else; none for any other value.
std::optional<QStringList> stringArray(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QStringList strings;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString()) return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

std::optional<Question> forceQuitQuestion(const QJsonObject& args) {
    const std::optional<QString> action = IntentAuthority::stringArgument(args, QStringLiteral("action"));
    const std::optional<QString> name = IntentAuthority::stringArgument(args, QStringLiteral("name"));
    if (!action || action->toLower() != QLatin1String("force_quit") || !name) return std::nullopt;
    return Question{QStringLiteral("Force quit this app?"), *name};
}

std::optional<Question> shortcutQuestion(const QJsonObject& args, const GateBindings& bound) {
    // Keys bound to a menu item were already judged by that item.
    if (bound.menuPath) return std::nullopt;
    const std::optional<QString> keys = IntentAuthority::stringArgument(args, QStringLiteral("keys"));
    if (!keys) return std::nullopt;
    return ComputerControlConsequencePolicy::shortcutQuestion(*keys).transform([&](const QString& question) {
        return Question{question, *keys};
    });
}

std::optional<Question> driverQuestion(const QJsonObject& args) {
    // An alias or a tool named inside the arguments runs as its canonical tool, so the
    // question is chosen for that tool.
    const DriverToolVocabulary::DecodedCall call = DriverToolVocabulary::decodedCall(args);
    // Arguments that are no JSON object count as none.
    return DriverConfirmationPolicy::confirmationQuestion(call.tool, call.arguments.value_or(QJsonObject()), {})
        .transform([&](const QString& question) {
            return Question{question, call.tool};
        });
}

Question delegationQuestion(const QJsonObject& args) {
    const QString agentText =
        IntentAuthority::stringArgument(args, QStringLiteral("agent")).value_or(QStringLiteral("claude"));
    const QString agentName = AgentKinds::parse(agentText)
                                  .transform([](AgentKind kind) { return displayName(kind); })
                                  .value_or(QStringLiteral("the agent"));
    const QStringList apps = stringArray(args.value(QStringLiteral("apps"))).value_or(QStringList());
    const QString goal = IntentAuthority::stringArgument(args, QStringLiteral("goal")).value_or(QString());
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(goal);
    const QString detail =
        boundaries.size() > kGoalDetailCharacters + 1 ? goal.left(boundaries[kGoalDetailCharacters]) : goal;
    return {QStringLiteral("Let ") + agentName + QStringLiteral(" control ") +
                BackgroundComputerUsePolicy::spokenList(apps) + QStringLiteral(" in the background for this task?"),
            detail};
}

// A command read off the screen was never heard by the user: it is read back whole (it fits
// the read-back's length, or the authority refused it) before it runs.
std::optional<Question> screenCommandQuestion(ToolName name, const QJsonObject& args, const GateBindings& bound) {
    if (!bound.screen.commandAuthority) return std::nullopt;
    std::optional<QString> command;
    if (name == ToolName::runShell) {
        command = IntentAuthority::stringArgument(args, QStringLiteral("command"));
    } else if (name == ToolName::sendPrompt && bound.terminal.isShell()) {
        command = IntentAuthority::stringArgument(args, QStringLiteral("text"));
    }
    if (!command) return std::nullopt;
    return Question{QStringLiteral("Run this command from the screen: ") + *command + u'?', *command};
}

const QStringList kContentKeys{"text",  "composer_now", "recent_output", "page_text",     "content",
                               "links", "output",       "answer",        "selected_text", "clipboard"};

}  // namespace

std::optional<Question> confirmationGate(ToolName name, const QJsonObject& args) {
    return confirmationGate(name, args, GateBindingsJson::readForRules(args));
}

std::optional<Question> confirmationGate(ToolName name, const QJsonObject& args, const GateBindings& bound) {
    switch (name) {
    case ToolName::appAction: return forceQuitQuestion(args);
    case ToolName::pressKeys: return shortcutQuestion(args, bound);
    case ToolName::computerDriver: return driverQuestion(args);
    case ToolName::delegateComputerUse: return delegationQuestion(args);
    default: return screenCommandQuestion(name, args, bound);
    }
}

std::optional<Question> uncertainWideningQuestion(ToolName name, const QJsonObject& args,
                                                  const ToolExecutionContext& context, qsizetype affected) {
    if (name != ToolName::closeAllTerminals) return std::nullopt;
    const QStringList heard = IntentAuthority::normalizedWords(IntentAuthority::foldedText(context.userIntent));
    const auto differs = [&](const QString& other) {
        return IntentAuthority::normalizedWords(IntentAuthority::foldedText(other)) != heard;
    };
    if (std::ranges::none_of(context.alternateAuthorityIntents, differs) &&
        std::ranges::none_of(context.unalignedTranscripts, differs))
        return std::nullopt;
    const QString scope = IntentAuthority::stringArgument(args, QStringLiteral("scope")).value_or(QString()).toLower();
    const QString cards = scope == u"terminals" ? QStringLiteral("terminal") : QStringLiteral("agent terminal");
    const QString noun = affected == 1 ? cards : cards + u's';
    const QString title = QStringLiteral("Close all %1 %2?").arg(affected).arg(noun);
    return Question{title, QStringLiteral("Every %1 on this canvas closes.").arg(cards)};
}

namespace {

// The numbers a hearing holds, in order: digits and number words alike ("3", "three").
QList<qint64> spokenNumbers(const QStringList& words) {
    static const QHash<QString, qint64> named{
        {QStringLiteral("zero"), 0},      {QStringLiteral("one"), 1},       {QStringLiteral("two"), 2},
        {QStringLiteral("three"), 3},     {QStringLiteral("four"), 4},      {QStringLiteral("five"), 5},
        {QStringLiteral("six"), 6},       {QStringLiteral("seven"), 7},     {QStringLiteral("eight"), 8},
        {QStringLiteral("nine"), 9},      {QStringLiteral("ten"), 10},      {QStringLiteral("eleven"), 11},
        {QStringLiteral("twelve"), 12},   {QStringLiteral("thirteen"), 13}, {QStringLiteral("fourteen"), 14},
        {QStringLiteral("fifteen"), 15},  {QStringLiteral("sixteen"), 16},  {QStringLiteral("seventeen"), 17},
        {QStringLiteral("eighteen"), 18}, {QStringLiteral("nineteen"), 19}, {QStringLiteral("twenty"), 20},
        {QStringLiteral("thirty"), 30},   {QStringLiteral("forty"), 40},    {QStringLiteral("fifty"), 50},
        {QStringLiteral("sixty"), 60},    {QStringLiteral("seventy"), 70},  {QStringLiteral("eighty"), 80},
        {QStringLiteral("ninety"), 90},   {QStringLiteral("hundred"), 100}, {QStringLiteral("thousand"), 1000}};
    QList<qint64> numbers;
    for (const QString& word : words) {
        bool digits = false;
        const qint64 value = word.toLongLong(&digits);
        if (digits)
            numbers.append(value);
        else if (const auto found = named.constFind(word); found != named.cend())
            numbers.append(*found);
    }
    return numbers;
}

// Whether `words` holds `phrase`'s words one after another.
bool says(const QStringList& words, const QStringList& phrase) {
    if (phrase.isEmpty() || phrase.size() > words.size()) return false;
    for (qsizetype start = 0; start + phrase.size() <= words.size(); ++start)
        if (std::equal(phrase.cbegin(), phrase.cend(), words.cbegin() + start)) return true;
    return false;
}

// The call's names the words said: its short string arguments (a card, an agent, an app),
// as words.
QList<QStringList> namesSaid(const QJsonObject& args, const QStringList& words) {
    QList<QStringList> names;
    for (auto it = args.constBegin(); it != args.constEnd(); ++it) {
        // The action and scope say what kind of effect, not what it acts on.
        if (!it->isString() || it.key().startsWith(u'_') || it.key() == u"action" || it.key() == u"scope") continue;
        const QStringList name = IntentAuthority::normalizedWords(IntentAuthority::foldedText(it->toString()));
        if (!name.isEmpty() && name.size() <= 2 && says(words, name)) names.append(name);
    }
    return names;
}

}  // namespace

std::optional<Question> doubtfulHearingQuestion(ToolName name, const QJsonObject& args,
                                                const ToolExecutionContext& context) {
    if (!toolRow(name).has(ToolTrait::alwaysEffectful) || context.userIntent.trimmed().isEmpty()) return std::nullopt;
    const QStringList heard = IntentAuthority::normalizedWords(IntentAuthority::foldedText(context.userIntent));
    const bool negated = IntentAuthority::containsExplicitNegation(context.userIntent);
    const QList<qint64> numbers = spokenNumbers(heard);
    const QList<QStringList> names = namesSaid(args, heard);
    const auto decidesOtherwise = [&](const QString& other) {
        const QStringList words = IntentAuthority::normalizedWords(IntentAuthority::foldedText(other));
        if (words.isEmpty() || words == heard) return false;
        return IntentAuthority::containsExplicitNegation(other) != negated || spokenNumbers(words) != numbers ||
               std::ranges::any_of(names, [&](const QStringList& said) { return !says(words, said); });
    };
    // A word heard in doubt decides where it is a negation, a number, a word of a name the
    // call acts on, or the first word, where a "don't" would stand ("then" for it).
    const auto decides = [&](const QString& unsure) {
        const QStringList words = IntentAuthority::normalizedWords(IntentAuthority::foldedText(unsure));
        return std::ranges::any_of(words, [&](const QString& word) {
            if (!heard.contains(word)) return false;
            return heard.first() == word || IntentAuthority::isNegationWord(word) || !spokenNumbers({word}).isEmpty() ||
                   std::ranges::any_of(names, [&](const QStringList& said) { return said.contains(word); });
        });
    };
    const bool heardTwoWays = std::ranges::any_of(context.alternateAuthorityIntents, decidesOtherwise) ||
                              std::ranges::any_of(context.unalignedTranscripts, decidesOtherwise);
    if (!heardTwoWays && std::ranges::none_of(context.unsureHeardWords, decides)) return std::nullopt;
    QString said = context.userIntent.trimmed();
    while (!said.isEmpty() && (said.back() == u'.' || said.back() == u'!' || said.back() == u'?')) said.chop(1);
    return Question{
        QStringLiteral("Did you mean \u201c%1\u201d?").arg(said),
        heardTwoWays ? QStringLiteral("It was heard two ways.") : QStringLiteral("It was not heard clearly.")};
}

namespace {

bool isVowelLetter(QChar letter) { return QStringLiteral("aeiouy").contains(letter); }

// A coarse key of how a word sounds, so that a folder name misheard ("London") still meets the
// name it sounds like ("lantern"): voiced and voiceless pairs are one, vowels after the first
// letter drop, and so does an "r" that closes a vowel, as many speakers say it.
QString soundKey(const QString& word) {
    QString spelled = word;
    spelled.replace(QStringLiteral("ph"), QStringLiteral("f"));
    spelled.replace(QStringLiteral("ck"), QStringLiteral("k"));
    spelled.replace(QLatin1Char('x'), QStringLiteral("ks"));
    QString key;
    for (qsizetype at = 0; at < spelled.size(); ++at) {
        QChar letter = spelled.at(at);
        if (!letter.isLetter()) continue;
        const bool afterVowel = at > 0 && isVowelLetter(spelled.at(at - 1));
        const bool beforeVowel = at + 1 < spelled.size() && isVowelLetter(spelled.at(at + 1));
        if (at > 0 && isVowelLetter(letter)) continue;
        if (letter == u'r' && afterVowel && !beforeVowel) continue;
        if (letter == u'h' && at > 0 && !afterVowel) continue;
        static const QHash<QChar, QChar> same{{u'd', u't'}, {u'b', u'p'}, {u'g', u'k'}, {u'v', u'f'},
                                              {u'c', u'k'}, {u'q', u'k'}, {u'z', u's'}};
        letter = same.value(letter, letter);
        if (!key.isEmpty() && key.back() == letter) continue;
        key.append(letter);
    }
    return key;
}

// The folder's own name as one word ("my-app" gives "myapp"); empty when it has none.
QString folderName(const QJsonObject& args) {
    const std::optional<QString> directory = IntentAuthority::stringArgument(args, QStringLiteral("directory"));
    if (!directory) return {};
    const QString last = QDir::cleanPath(directory->trimmed()).section(u'/', -1);
    return IntentAuthority::normalizedWords(IntentAuthority::foldedText(last)).join(QString());
}

}  // namespace

std::optional<Question> misheardFolderQuestion(ToolName name, const QJsonObject& args, const QString& heard) {
    if (name != ToolName::createTerminal) return std::nullopt;
    const QString folder = folderName(args);
    const QString folded = IntentAuthority::foldedText(heard);
    if (folder.isEmpty() || IntentAuthority::strictPathIsBound(QStringLiteral("directory"), args, folded, false))
        return std::nullopt;
    const QString wanted = soundKey(folder);
    // Short keys meet too many words to say anything.
    if (wanted.size() < 3) return std::nullopt;
    const QStringList words = IntentAuthority::normalizedWords(folded);
    for (qsizetype at = 0; at < words.size(); ++at) {
        const bool alone = soundKey(words[at]) == wanted;
        const bool joined = at + 1 < words.size() && soundKey(words[at] + words[at + 1]) == wanted;
        if (alone || joined)
            return Question{QStringLiteral("Did you mean \u201c%1\u201d?").arg(folder),
                            IntentAuthority::stringArgument(args, QStringLiteral("directory")).value_or(QString())};
    }
    return std::nullopt;
}

QString unsaidFolderMessage(const QJsonObject& args) {
    return QStringLiteral(
               "The folder \u201c%1\u201d was not in what you said, so no terminal was opened. Name the "
               "folder to open one there.")
        .arg(folderName(args));
}

std::optional<Question> confirmationGate(const QString& name, const QJsonObject& args) {
    const std::optional<ToolName> tool = toolName(name);
    if (!tool) return std::nullopt;
    return confirmationGate(*tool, args);
}

std::optional<QString> confirmationActuationSurface(ToolName name) {
    return actuationSurface(name).transform([](ToolActuationSurface surface) { return wireName(surface); });
}

std::optional<QString> confirmationActuationSurface(const QString& toolName) {
    const std::optional<ToolName> tool = qm::toolName(toolName);
    if (!tool) return std::nullopt;
    return confirmationActuationSurface(*tool);
}

bool isComputerControlOperation(ToolName tool, const QJsonObject& args) {
    const auto has = [&](const char* key) { return args.value(QLatin1String(key)).isString(); };
    switch (tool) {
    case ToolName::computerDriver: return true;
    case ToolName::listScreenElements: return has("name") || has("task_token");
    case ToolName::openApp:
    case ToolName::finishComputerUse: return has("task_token");
    case ToolName::clickScreenPoint: return has("visual_snapshot_token");
    default: break;
    }
    if (!toolRow(tool).has(ToolTrait::snapshotControl)) return false;
    if (has("snapshot_token")) return true;
    const QJsonValue task = args.value(GateKeys::kComputerControlTask);
    return task.isBool() && task.toBool();
}

bool isComputerControlOperation(const QString& name, const QJsonObject& args) {
    const std::optional<ToolSurface::ResolvedToolCall> call = ToolSurface::resolveLiveToolCall(name, args);
    return call && isComputerControlOperation(call->name, call->args);
}

namespace {

// The key of a call that neither drives the desktop nor controls the computer: the epoch, the
// name the call came under, its action and its target.
QString plainRetryBrakeKey(const QString& name, const QJsonObject& args, const ToolExecutionContext& context) {
    QString target;
    for (const char* key : {"terminal", "reference", "browser", "name", "app"}) {
        if (const std::optional<QString> value = IntentAuthority::stringArgument(args, QString::fromLatin1(key))) {
            target = *value;
            break;
        }
    }
    return QStringList{QString::number(context.userIntentEpoch.value_or(0)), name,
                       IntentAuthority::stringArgument(args, QStringLiteral("action")).value_or(QString()).toLower(),
                       target.toLower()}
        .join(QLatin1Char('|'));
}

}  // namespace

std::optional<QString> retryBrakeKey(ToolName name, const QJsonObject& args, const ToolExecutionContext& context) {
    if (name == ToolName::computerDriver)
        return DesktopComputerDriverLoopGuard::retryBrakeKey(args, context.userIntentEpoch);
    if (isComputerControlOperation(name, args))
        return ComputerControlRetrySupervisor::actionIdentity(name, args, context.userIntentEpoch);
    return plainRetryBrakeKey(wireName(name), args, context);
}

std::optional<QString> retryBrakeKey(const QString& name, const QJsonObject& args,
                                     const ToolExecutionContext& context) {
    // A facade keeps its own name in the key; only its resolved call decides whether it
    // controls the computer.
    if (!ToolSurface::isLiveFacadeName(name)) {
        if (const std::optional<ToolName> tool = toolName(name)) return retryBrakeKey(*tool, args, context);
        return plainRetryBrakeKey(name, args, context);
    }
    if (isComputerControlOperation(name, args))
        return ComputerControlRetrySupervisor::actionIdentity(name, args, context.userIntentEpoch);
    return plainRetryBrakeKey(name, args, context);
}

bool retryFailureCountsTowardBrake(ToolName name, const QJsonObject& args, const QJsonObject& result) {
    if (isComputerControlOperation(name, args))
        return ComputerControlRetrySupervisor::failureCountsTowardBrake(name, result);
    return result.contains(QStringLiteral("error"));
}

bool retryFailureCountsTowardBrake(const QString& name, const QJsonObject& args, const QJsonObject& result) {
    if (isComputerControlOperation(name, args))
        return ComputerControlRetrySupervisor::failureCountsTowardBrake(name, result);
    return result.contains(QStringLiteral("error"));
}

bool toolResultMayContainUntrustedContent(const QString& name, const QJsonObject& args, const QJsonObject& result) {
    for (const QString& key : kContentKeys) {
        if (result.contains(key)) return true;
    }
    const QJsonValue observed = result.value(QStringLiteral("observation_succeeded"));
    if (observed.isBool() && observed.toBool()) return true;
    if (result.contains(QStringLiteral("error"))) {
        const std::optional<QString> code = IntentAuthority::stringArgument(result, QStringLiteral("failure_code"));
        if (!code) return true;
        // Codes the system writes itself carry no outside text.
        return !ToolSurface::selfAuthoredFailureCodes().contains(*code) &&
               !code->startsWith(QLatin1String("computer_control_"));
    }
    return ToolSurface::riskProfile(name, args).untrustedContentResult;
}

}  // namespace qm::ConfirmationGatePolicy
