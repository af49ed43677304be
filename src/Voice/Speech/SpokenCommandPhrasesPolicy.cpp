#include "Voice/Speech/SpokenCommandPhrasesPolicy.h"

#include <QSet>

#include "Agents/Kinds/AgentProfile.h"
#include "Terminal/Sessions/TerminalSessionNamingPolicy.h"

namespace qm::SpokenCommandPhrasesPolicy {

namespace {

// What an agent is told to do most often; any other task is dictation.
const QStringList kTasks{
    "run the tests",
    "fix the failing tests",
    "fix the build",
    "fix the bug",
    "commit the changes",
    "push the branch",
    "review the code",
    "write the tests",
    "explain the error",
    "keep going",
    "continue",
    "open a pull request",
    "update the readme",
    "add a test",
    "refactor the parser",
    "summarize the changes",
};

// Said of an agent or a card by name.
const QStringList kNamedCommands{
    "tell %1 to %2", "ask %1 to %2", "have %1 %2", "send %1 %2", "%1 %2",
};
const QStringList kCardCommands{
    "what is %1 doing",
    "how is %1 doing",
    "what did %1 say",
    "stop %1",
    "interrupt %1",
    "close %1",
    "focus %1",
    "switch to %1",
    "go to %1",
    "show me %1",
    "read %1's output",
    "is %1 done",
    "reset %1",
    "make %1 the main card",
    "close the %1 terminal",
    "switch %1 to chat",
    "switch %1 to the terminal",
    "start a new conversation in %1",
    "set %1 to high effort",
};
const QStringList kAgentCommands{
    "open %1",
    "start %1",
    "launch %1",
    "open a %1 terminal",
    "open an %1 terminal",
    "open a new %1 terminal",
    "close the %1 terminal",
    "open two %1 terminals",
    "open three %1 terminals",
    "close all the %1 terminals",
    "close all the %1 agents",
};
const QStringList kPlainCommands{
    "hey quillmere",
    "stop",
    "pause",
    "play",
    "resume",
    "cancel",
    "never mind",
    "next",
    "previous",
    "next track",
    "stop the music",
    "pause the music",
    "play the music",
    "mute",
    "volume up",
    "volume down",
    "close all terminals",
    "close all agents",
    "open all my agents",
    "what's on my canvas",
    "yes",
    "no",
    "send it",
    "go ahead",
    "open a terminal",
    "new terminal",
    "thank you",
};

// The commands that begin with their verb, which a user may also say not to do.
const QStringList kVerbs{"tell", "ask",  "have",  "send", "stop",  "interrupt", "close", "focus",  "switch", "go",
                         "show", "read", "reset", "make", "start", "set",       "open",  "launch", "pause",  "play"};

void addOne(QStringList& phrases, QSet<QString>& seen, const QString& phrase) {
    if (!seen.contains(phrase)) {
        seen.insert(phrase);
        phrases.append(phrase);
    }
}

// A command, and its negations as often as the command itself: a model that knew only the
// bare command would pull a quickly said "do not" into it.
void addAll(QStringList& phrases, QSet<QString>& seen, const QString& phrase) {
    const QString lowered = phrase.toLower();
    addOne(phrases, seen, lowered);
    if (!lowered.contains(QLatin1Char(' ')) || !kVerbs.contains(lowered.section(QLatin1Char(' '), 0, 0))) return;
    addOne(phrases, seen, QStringLiteral("don't ") + lowered);
    addOne(phrases, seen, QStringLiteral("do not ") + lowered);
}

}  // namespace

QStringList phrases(const QStringList& canvasNames) {
    QStringList names;
    QStringList agents;
    for (const AgentProfile& profile : agentProfiles()) {
        if (!profile.spokenAliases.isEmpty()) agents.append(profile.spokenAliases.first());
        for (const QString& alias : profile.spokenAliases)
            if (!alias.contains(QLatin1Char('('))) names.append(alias);
    }
    names += TerminalSessionNamingPolicy::codenames();
    for (const QString& name : canvasNames)
        if (!name.trimmed().isEmpty()) names.append(name.trimmed());

    QStringList phrases;
    QSet<QString> seen;
    addAll(phrases, seen, QStringLiteral("quillmere"));
    for (const QString& name : names) addAll(phrases, seen, name);
    for (const QString& plain : kPlainCommands) addAll(phrases, seen, plain);
    for (const QString& name : names) {
        for (const QString& command : kCardCommands) addAll(phrases, seen, command.arg(name));
        for (const QString& command : kNamedCommands)
            for (const QString& task : kTasks) addAll(phrases, seen, command.arg(name, task));
    }
    for (const QString& agent : agents) {
        for (const QString& command : kAgentCommands) addAll(phrases, seen, command.arg(agent));
        // Where to open it: a workspace, or a folder the canvas names.
        for (const QString& name : canvasNames) addAll(phrases, seen, QStringLiteral("open %1 in %2").arg(agent, name));
    }
    return phrases;
}

QString productName() { return QStringLiteral("Quillmere"); }

QStringList writtenNames(const QStringList& canvasNames) {
    QStringList names{productName()};
    for (const AgentProfile& profile : agentProfiles()) {
        // "Cursor (Composer)" is said "Cursor".
        const QString name = QString::fromUtf8(profile.displayName).section(QLatin1String(" ("), 0, 0);
        if (!name.isEmpty() && !names.contains(name)) names.append(name);
    }
    // A code name no card has is no name the user can mean, and the model would hear it in
    // other words ("Dodo", "Sage"): only the canvas's own are told.
    for (const QString& name : canvasNames)
        if (!name.trimmed().isEmpty() && !names.contains(name.trimmed())) names.append(name.trimmed());
    return names;
}

}  // namespace qm::SpokenCommandPhrasesPolicy
