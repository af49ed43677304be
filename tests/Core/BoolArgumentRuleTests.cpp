#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "Core/SourceLexer.h"
#include "Core/SourceTree.h"

// `open(true, false)` says nothing of what the caller chose: where callers pass literals for
// several bool parameters of one call, the parameters are enums whose cases say it. These
// tests read the tree and list each call that passes two or more `true`/`false` literals.
namespace qm::boolargumentruletests {
namespace {

// Calls whose signature is not ours to change.
const QSet<QString>& notOurs() {
    static const QSet<QString> callees{
        // Qt's dynamic properties take a QVariant; the bool is the value stored.
        QStringLiteral("setProperty"),
        // Qt's test macros compare values; the literals are the expected results.
        QStringLiteral("QCOMPARE"),
    };
    return callees;
}

qsizetype closingParenthesis(const QString& code, qsizetype open) {
    int depth = 0;
    for (qsizetype i = open; i < code.size(); ++i) {
        if (code[i] == u'(') ++depth;
        if (code[i] == u')' && --depth == 0) return i;
    }
    return code.size();
}

// The arguments of the call whose parenthesis opens at `open`, each simplified.
QStringList argumentsOf(const QString& code, qsizetype open, qsizetype close) {
    QStringList arguments;
    QString current;
    int depth = 0;
    for (qsizetype i = open + 1; i < close; ++i) {
        const QChar c = code[i];
        if (c == u'(' || c == u'[' || c == u'{') ++depth;
        if (c == u')' || c == u']' || c == u'}') --depth;
        if (c == u',' && depth == 0) {
            arguments.append(current.simplified());
            current.clear();
        } else {
            current.append(c);
        }
    }
    arguments.append(current.simplified());
    return arguments;
}

// Each call in `source` passing two or more bool literals, as "line: callee".
QStringList callsWithBoolLiterals(const QString& source) {
    static const QRegularExpression call(QStringLiteral(R"(\b(\w+)\s*(?:<[^;(){}]*>)?\s*\()"));
    static const QSet<QString> keywords{QStringLiteral("if"), QStringLiteral("while"), QStringLiteral("for"),
                                        QStringLiteral("switch"), QStringLiteral("return")};
    const QString code = test::lex(source, false).code;
    QStringList found;
    for (auto it = call.globalMatch(code); it.hasNext();) {
        const auto match = it.next();
        const QString callee = match.captured(1);
        if (keywords.contains(callee) || notOurs().contains(callee)) continue;
        const qsizetype open = match.capturedEnd() - 1;
        const QStringList arguments = argumentsOf(code, open, closingParenthesis(code, open));
        const auto literals = std::count_if(arguments.cbegin(), arguments.cend(), [](const QString& argument) {
            return argument == QLatin1String("true") || argument == QLatin1String("false");
        });
        if (literals >= 2)
            found.append(QString::number(code.left(open).count(u'\n') + 1) + QStringLiteral(": ") + callee);
    }
    return found;
}

TEST(BoolArgumentRule, FindsCallsPassingSeveralBoolLiterals) {
    const struct {
        const char* source;
        QStringList found;
    } cases[] = {
        {"void f() {\n  finish(error, true, false);\n}", {"2: finish"}},
        {"auto r = outcome(QStringLiteral(\"a, true\"), false, /* true */ true);", {"1: outcome"}},
        {"x = std::make_pair<bool, bool>(true, true);\ny = load<Kind>(a,\n true, false);", {"1: make_pair", "2: load"}},
        {"void f(bool a = true, bool b = false); g(true); h(Redraw::now, Focus::keep); k(a && true, !false);", {}},
        {"open(tab(true, false), true);", {"1: tab"}},
        {"open(tab(true), true);", {}},
        {"if (ready(true, true)) {}", {"1: ready"}},
        {"item->setProperty(\"x\", true, false); QCOMPARE(true, false);", {}},
        {"// run(true, true);\nconst char* s = \"run(true, true)\";", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(callsWithBoolLiterals(QString::fromUtf8(c.source)).join(u'|').toStdString(),
                  c.found.join(u'|').toStdString())
            << c.source;
}

// Calls awaiting their enums ("File.cpp: callee"). The list only shrinks: an entry no call
// matches any more fails too.
const QStringList kAwaitingTheirEnums{
    QStringLiteral("Orchestrator/Authority/TerminalPayloadGrounding.cpp: transcriptAuthoritativeTerminalPayload"),
    QStringLiteral("Orchestrator/Binding/TerminalBindingStages.cpp: transcriptAuthoritativeTerminalPayload"),
    QStringLiteral("Orchestrator/BrowserTools/BrowserOpening.cpp: addBrowserCommitted"),
    QStringLiteral("Orchestrator/ScreenTools/MediaPlaybackTools.cpp: addBrowserCommitted"),
    QStringLiteral("UI/Canvas/CanvasToolbarModel.cpp: addBrowserCommitted"),
    QStringLiteral("Voice/Audio/AudioPipeline.cpp: processCapture"),
    QStringLiteral("Voice/Dispatch/BrowserLinkChoice.h: authorizes"),
    QStringLiteral("Voice/Dispatch/LocalActionReceipts.cpp: flushPlayback"),
    QStringLiteral("Voice/Dispatch/ToolBatch.cpp: authorizes"),
    QStringLiteral("Voice/Dispatch/VoiceToolCalls.cpp: flushPlayback"),
    QStringLiteral("Voice/Session/AssistantSpeech.cpp: flushPlayback"),
    QStringLiteral("Voice/Session/LocalSpeechTurns.cpp: advanceUserIntentEpoch"),
    QStringLiteral("Voice/Session/LocalSpeechTurns.cpp: persistUserTranscript"),
    QStringLiteral("Voice/Session/VoiceBargeIn.cpp: flushPlayback"),
    QStringLiteral("Voice/Session/VoiceDirectActions.cpp: flushPlayback"),
    QStringLiteral("Voice/Session/VoiceSession.cpp: flushPlayback"),
    QStringLiteral("Voice/Session/VoiceSessionWiring.cpp: advanceUserIntentEpoch"),
    QStringLiteral("Voice/Session/VoiceSessionWiring.cpp: flushPlayback"),
    QStringLiteral("Voice/Session/VoiceTurns.cpp: advanceUserIntentEpoch"),
    QStringLiteral("Voice/Session/VoiceTurns.cpp: persistUserTranscript"),
};

TEST(BoolArgumentRule, NoCallInTheTreePassesSeveralBoolLiterals) {
    QStringList found;
    QSet<QString> seen;
    for (const test::SourceFile& file : test::readSourceTree({QStringLiteral("*.h"), QStringLiteral("*.cpp")})) {
        for (const QString& call : callsWithBoolLiterals(file.text)) {
            const QString callee = call.section(QStringLiteral(": "), 1);
            const QString awaiting = file.path + QStringLiteral(": ") + callee;
            if (kAwaitingTheirEnums.contains(awaiting)) {
                seen.insert(awaiting);
                continue;
            }
            found.append(file.path + u':' + call);
        }
    }
    EXPECT_TRUE(found.isEmpty()) << "calls passing two or more bool literals:\n" << found.join(u'\n').toStdString();
    QStringList gone;
    for (const QString& awaiting : kAwaitingTheirEnums)
        if (!seen.contains(awaiting)) gone.append(awaiting);
    EXPECT_TRUE(gone.isEmpty()) << "converted, to leave the list of those awaiting their enums:\n"
                                << gone.join(u'\n').toStdString();
}

}  // namespace
}  // namespace qm::boolargumentruletests
