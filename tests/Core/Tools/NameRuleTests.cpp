#include <gtest/gtest.h>

#include <algorithm>

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include "Core/SourceLexer.h"
#include "Core/SourceTree.h"
#include "Core/Tools/ToolName.h"

// A tool is a `ToolName` and its row, an agent an `AgentProfile` row: these tests read the
// source tree and refuse a tool's wire name written as a string literal, a set of tools
// spelled out as a chain of comparisons, a switch over the agent kinds and one of the gate's
// "_" keys written as text, outside the few places that own them.
namespace qm::nameruletests {
namespace {

// Where the wire names may be written: the rows themselves, the model's declarations and
// the desktop driver's own vocabulary. The driver's peer names its actions itself, and some
// of its names ("type_text", "open_app") happen to be ours too.
bool toolLiteralsBelongIn(const QString& path) {
    return path.startsWith(QLatin1String("Core/Tools/")) ||
           path == QLatin1String("Orchestrator/Tools/ToolSurfaceTable.cpp") ||
           path.startsWith(QLatin1String("DispatchAuthority/Driver/"));
}

// Where a switch over the agent kinds may stand: the profile table, the choice of chat
// adapter and the saved conversations' formats.
bool agentSwitchesBelongIn(const QString& path) {
    return path.startsWith(QLatin1String("Agents/Kinds/AgentProfile.")) ||
           path == QLatin1String("Agents/Chat/Adapters/AgentChatAdapterFactory.cpp") ||
           path == QLatin1String("Agents/Catalog/AgentConversationCatalog.cpp") ||
           // Each agent keeps its chat history in its own place and format, read by its own
           // parser: what differs is code, which a row cannot hold.
           path == QLatin1String("Agents/Chat/Session/AgentChatHistoryReaders.cpp");
}

using test::lex;
using test::Lexed;
using test::Literal;

// Every row's wire name and every facade's.
const QSet<QString>& toolWireNames() {
    static const QSet<QString> names = [] {
        QSet<QString> all;
        for (const ToolRow& row : toolRows()) all.insert(wireName(row.name));
        for (std::size_t facade = 0; facade < toolFacadeCount; ++facade) all.insert(wireName(ToolFacade(facade)));
        return all;
    }();
    return names;
}

// A literal that is a wire name, whole. A name of one plain word ("remember", "timer") is
// also a word a person says: in a list of such words (braces holding only expressions, one
// of them a literal that names no tool) it is the word, and anywhere else the tool.
QStringList toolNameLiterals(const QString& path, const QString& source) {
    if (toolLiteralsBelongIn(path)) return {};
    const QSet<QString>& names = toolWireNames();
    const Lexed lexed = lex(source, !path.endsWith(QLatin1String(".cpp")) && !path.endsWith(QLatin1String(".h")));
    QSet<int> wordLists;
    for (const Literal& literal : lexed.literals) {
        if (literal.braces >= 0 && !lexed.bracesAreBlock[literal.braces] && !names.contains(literal.text))
            wordLists.insert(literal.braces);
    }
    QStringList found;
    for (const Literal& literal : lexed.literals) {
        if (!names.contains(literal.text)) continue;
        if (!literal.text.contains(u'_') && wordLists.contains(literal.braces)) continue;
        found.append(QStringLiteral("%1:%2: \"%3\"").arg(path).arg(literal.line).arg(literal.text));
    }
    return found;
}

QStringList agentKindSwitches(const QString& path, const QString& source) {
    if (agentSwitchesBelongIn(path)) return {};
    static const QRegularExpression agentCase(QStringLiteral(R"(\bcase\s+(?:qm\s*::\s*)?AgentKind\s*::)"));
    const QString code = lex(source, false).code;
    QStringList found;
    for (auto it = agentCase.globalMatch(code); it.hasNext();) {
        const qsizetype at = it.next().capturedStart();
        found.append(QStringLiteral("%1:%2: case AgentKind::").arg(path).arg(code.left(at).count(u'\n') + 1));
    }
    return found;
}

// Three or more tools compared one by one and joined by `||` are a set the rows should
// name as a trait. Two may be a pair a rule genuinely singles out; the rows own the rest.
QStringList toolNameChains(const QString& path, const QString& source) {
    if (path.startsWith(QLatin1String("Core/Tools/"))) return {};
    // Each operand ends in one comparison with a tool; no `||` or statement between them.
    static const QRegularExpression chain(QStringLiteral(
        R"(==\s*(?:qm\s*::\s*)?ToolName\s*::\s*\w+(?:[\s)]*\|\|[^|;{}]*?==\s*(?:qm\s*::\s*)?ToolName\s*::\s*\w+){2,})"));
    const QString code = lex(source, false).code;
    QStringList found;
    for (auto it = chain.globalMatch(code); it.hasNext();) {
        const qsizetype at = it.next().capturedStart();
        found.append(QStringLiteral("%1:%2: || chain of ToolName").arg(path).arg(code.left(at).count(u'\n') + 1));
    }
    return found;
}

using test::SourceFile;

// Read once for all the rules.
const QList<SourceFile>& sourceTree() {
    static const QList<SourceFile> files = test::readSourceTree({"*.cpp", "*.h", "*.qml", "*.js"});
    return files;
}

// Where the gate's "_" keys are declared: the keys the layers below the gate read, and the rest.
const QStringList& keyDeclarationHeaders() {
    static const QStringList headers{QStringLiteral("Core/Tools/ToolCallKeys.h"),
                                     QStringLiteral("Orchestrator/Gate/GateKeys.h")};
    return headers;
}

// Each "_" key's text, as often as the declaration headers declare it, read from their
// literals so that a key added there is guarded at once.
QHash<QString, int> keyDeclarations() {
    QHash<QString, int> declared;
    for (const SourceFile& file : sourceTree()) {
        if (!keyDeclarationHeaders().contains(file.path)) continue;
        for (const Literal& literal : lex(file.text, false).literals) {
            if (literal.text.startsWith(u'_')) ++declared[literal.text];
        }
    }
    return declared;
}

const QSet<QString>& declaredKeys() {
    static const QSet<QString> keys = [] {
        const QHash<QString, int> declared = keyDeclarations();
        return QSet<QString>(declared.keyBegin(), declared.keyEnd());
    }();
    return keys;
}

// A literal that is a declared key, whole: the key is then written a second time, and a
// misspelt copy or a renamed declaration would part them without a compile error.
QStringList gateKeyLiterals(const QString& path, const QString& source) {
    if (keyDeclarationHeaders().contains(path)) return {};
    const QSet<QString>& keys = declaredKeys();
    const Lexed lexed = lex(source, !path.endsWith(QLatin1String(".cpp")) && !path.endsWith(QLatin1String(".h")));
    QStringList found;
    for (const Literal& literal : lexed.literals) {
        if (keys.contains(literal.text))
            found.append(QStringLiteral("%1:%2: \"%3\"").arg(path).arg(literal.line).arg(literal.text));
    }
    return found;
}

using Rule = QStringList (*)(const QString&, const QString&);

// The rule's hits over the whole tree, each as "path:line: what".
void expectTreeFollows(Rule rule) {
    const QList<SourceFile>& files = sourceTree();
    ASSERT_FALSE(files.isEmpty()) << "the sources are read from " << QM_SOURCE_TREE_DIR;
    QStringList found;
    for (const SourceFile& file : files) found += rule(file.path, file.text);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

TEST(ToolNameRuleTest, NoToolNameIsWrittenAsTextOutsideItsRows) { expectTreeFollows(&toolNameLiterals); }

TEST(AgentKindRuleTest, NoSwitchOverAgentKindsOutsideTheProfile) { expectTreeFollows(&agentKindSwitches); }

TEST(ToolNameRuleTest, NoChainOfToolComparisonsOutsideTheRows) { expectTreeFollows(&toolNameChains); }

TEST(ToolNameRuleTest, TheRuleFindsNamesInLiteralsOnly) {
    const struct {
        const char* path;
        const char* source;
        QStringList found;
    } cases[] = {
        {"Voice/A.cpp", "auto n = QStringLiteral(\"send_prompt\");", {"Voice/A.cpp:1: \"send_prompt\""}},
        {"Voice/A.cpp", "\n\nif (x == QLatin1String(\"terminal_tool\")) {}", {"Voice/A.cpp:3: \"terminal_tool\""}},
        {"Voice/A.cpp", "auto n = u\"read_terminal\";", {"Voice/A.cpp:1: \"read_terminal\""}},
        {"Voice/A.cpp",
         "auto n = \"read_terminal\"_L1; auto m = u8\"open_app\";",
         {"Voice/A.cpp:1: \"read_terminal\"", "Voice/A.cpp:1: \"open_app\""}},
        {"Voice/A.cpp", "auto n = R\"(open_url)\";", {"Voice/A.cpp:1: \"open_url\""}},
        {"Voice/A.cpp", "auto n = uR\"x(open_url)x\";", {"Voice/A.cpp:1: \"open_url\""}},
        {"Voice/A.cpp", "auto n = R\"(a \"open_url\" b)\";", {}},
        {"Voice/A.cpp", "auto n = R\"(\n)\"; auto m = \"open_url\";", {"Voice/A.cpp:2: \"open_url\""}},
        {"Voice/A.cpp", "// calls \"send_prompt\"\nint x;", {}},
        {"Voice/A.cpp", "/* \"send_prompt\"\n */ auto n = \"type_text\";", {"Voice/A.cpp:2: \"type_text\""}},
        {"Voice/A.cpp", "auto n = \"send_prompt_later\"; auto m = \"send prompt\";", {}},
        {"Voice/A.cpp", "auto n = \"a // b\"; auto m = \"type_text\";", {"Voice/A.cpp:1: \"type_text\""}},
        {"Voice/A.cpp", "auto q = '\"'; auto n = \"type_text\";", {"Voice/A.cpp:1: \"type_text\""}},
        {"Voice/A.cpp", "auto q = u'\"'; int k = 1'000'000; auto n = \"type_text\";", {"Voice/A.cpp:1: \"type_text\""}},
        {"Voice/A.cpp", "auto n = \"with \\\" quote\"; auto m = \"type_text\";", {"Voice/A.cpp:1: \"type_text\""}},
        {"Voice/A.cpp", "auto n = \"timer_done\";", {}},
        {"Voice/A.cpp", "if (tool == \"timer\") return;", {"Voice/A.cpp:1: \"timer\""}},
        {"Voice/A.cpp", "const QSet<QString> nouns{\"timer\", \"timers\"};", {}},
        {"Voice/A.cpp", "void f() { if (t == \"remember\") g(\"forget\"); }", {"Voice/A.cpp:1: \"remember\""}},
        {"Voice/A.cpp", "put({\"timer\"}, {\"label\"});", {"Voice/A.cpp:1: \"timer\""}},
        {"Voice/A.cpp",
         "const QSet<QString> tools{\"remember\", \"timer\"};",
         {"Voice/A.cpp:1: \"remember\"", "Voice/A.cpp:1: \"timer\""}},
        {"Voice/A.cpp",
         "const QSet<QString> mixed{\"remember\", \"note\", \"run_shell\"};",
         {"Voice/A.cpp:1: \"run_shell\""}},
        {"Voice/A.cpp", "const QStringList tools{QStringLiteral(\"open_app\")};", {"Voice/A.cpp:1: \"open_app\""}},
        {"UI/A.qml", "Text { text: 'send_prompt' } // \"open_url\"", {"UI/A.qml:1: \"send_prompt\""}},
        {"UI/A.js", "const n = `open_url`;", {"UI/A.js:1: \"open_url\""}},
        {"Core/Tools/ToolName.cpp", "{ToolName::sendPrompt, \"send_prompt\"},", {}},
        {"Orchestrator/Tools/ToolSurfaceTable.cpp", "auto n = \"terminal_tool\";", {}},
        {"DispatchAuthority/Driver/DriverToolVocabulary.cpp", "auto n = \"computer_driver\";", {}},
        {"Orchestrator/Tools/ToolRouter.cpp",
         "auto n = \"computer_driver\";",
         {"Orchestrator/Tools/ToolRouter.cpp:1: \"computer_driver\""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toolNameLiterals(QString::fromLatin1(c.path), QString::fromUtf8(c.source)), c.found)
            << c.path << ": " << c.source;
    }
}

TEST(ToolNameRuleTest, EveryRowAndFacadeIsGuarded) {
    for (const ToolRow& row : toolRows()) {
        const QString source = QStringLiteral("auto n = \"%1\";").arg(wireName(row.name));
        EXPECT_EQ(toolNameLiterals(QStringLiteral("Voice/A.cpp"), source).size(), 1) << row.wire;
    }
    for (std::size_t facade = 0; facade < toolFacadeCount; ++facade) {
        const QString& name = wireName(ToolFacade(facade));
        EXPECT_EQ(toolNameLiterals(QStringLiteral("Voice/A.cpp"), QStringLiteral("f(\"%1\");").arg(name)).size(), 1)
            << name.toStdString();
    }
}

TEST(ToolNameRuleTest, TheChainRuleFindsThreeComparisonsJoinedByOr) {
    const struct {
        const char* path;
        const char* source;
        QStringList found;
    } cases[] = {
        {"Voice/A.cpp",
         "return n == ToolName::typeText || n == ToolName::pressKeys || n == ToolName::timer;",
         {"Voice/A.cpp:1: || chain of ToolName"}},
        {"Voice/A.cpp",
         "int x;\nif (a.name == ToolName::typeText ||\n    (*t == qm::ToolName::pressKeys) ||\n    b && c.name == "
         "ToolName :: timer) {}",
         {"Voice/A.cpp:2: || chain of ToolName"}},
        {"Voice/A.cpp",
         "return n == ToolName::a || n == ToolName::b || n == ToolName::c || n == ToolName::d;",
         {"Voice/A.cpp:1: || chain of ToolName"}},
        {"Voice/A.cpp", "return n == ToolName::typeText || n == ToolName::pressKeys;", {}},
        {"Voice/A.cpp", "return n == ToolName::typeText || ready || n == ToolName::pressKeys || x;", {}},
        {"Voice/A.cpp", "return n == ToolName::a || k == 3 || n == ToolName::b;", {}},
        {"Voice/A.cpp", "if (n == ToolName::a) f(); if (n == ToolName::b || n == ToolName::c) g();", {}},
        {"Voice/A.cpp", "return row.has(T::a) || row.has(T::b) || row.has(T::c);", {}},
        {"Voice/A.cpp", "// n == ToolName::a || n == ToolName::b || n == ToolName::c", {}},
        {"Voice/A.cpp", "auto s = \"n == ToolName::a || n == ToolName::b || n == ToolName::c\";", {}},
        {"Core/Tools/ToolName.cpp", "return n == ToolName::a || n == ToolName::b || n == ToolName::c;", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toolNameChains(QString::fromLatin1(c.path), QString::fromUtf8(c.source)), c.found)
            << c.path << ": " << c.source;
    }
}

TEST(AgentKindRuleTest, TheRuleFindsCasesInCodeOnly) {
    const struct {
        const char* path;
        const char* source;
        QStringList found;
    } cases[] = {
        {"UI/A.cpp", "switch (k) {\ncase AgentKind::claude: return 1;\n}", {"UI/A.cpp:2: case AgentKind::"}},
        {"UI/A.cpp", "switch (k) { case qm::AgentKind::codex: break; }", {"UI/A.cpp:1: case AgentKind::"}},
        {"UI/A.cpp", "switch (k) { case  AgentKind :: codex: break; }", {"UI/A.cpp:1: case AgentKind::"}},
        {"UI/A.cpp", "// case AgentKind::claude:\n/* case AgentKind::codex: */", {}},
        {"UI/A.cpp", "auto s = \"case AgentKind::claude\";", {}},
        {"UI/A.cpp", "if (k == AgentKind::claude) return; case Other::claude: break;", {}},
        {"UI/A.cpp", "showcase AgentKind::claude;", {}},
        {"Agents/Kinds/AgentProfile.cpp", "case AgentKind::claude:", {}},
        {"Agents/Chat/Adapters/AgentChatAdapterFactory.cpp", "case AgentKind::claude:", {}},
        {"Agents/Catalog/AgentConversationCatalog.cpp", "case AgentKind::claude:", {}},
        {"Agents/Catalog/Other.cpp", "case AgentKind::claude:", {"Agents/Catalog/Other.cpp:1: case AgentKind::"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agentKindSwitches(QString::fromLatin1(c.path), QString::fromUtf8(c.source)), c.found)
            << c.path << ": " << c.source;
    }
}

TEST(GateKeyRuleTest, NoGateKeyIsWrittenAsTextOutsideItsDeclaration) { expectTreeFollows(&gateKeyLiterals); }

TEST(GateKeyRuleTest, EachKeyIsDeclaredOnceInOneOfTheHeaders) {
    const QHash<QString, int> declared = keyDeclarations();
    for (const QString& header : keyDeclarationHeaders()) {
        const auto file = std::ranges::find(sourceTree(), header, &SourceFile::path);
        ASSERT_NE(file, sourceTree().end()) << header.toStdString() << " is where the keys are declared";
        const QList<Literal> literals = lex(file->text, false).literals;
        EXPECT_TRUE(std::ranges::any_of(literals, [](const Literal& l) { return l.text.startsWith(u'_'); }))
            << header.toStdString() << " declares no key";
    }
    QStringList twice;
    for (auto it = declared.cbegin(); it != declared.cend(); ++it) {
        if (it.value() > 1) twice.append(it.key());
    }
    EXPECT_TRUE(twice.isEmpty()) << "declared more than once: " << twice.join(u' ').toStdString();
}

TEST(GateKeyRuleTest, TheRuleFindsDeclaredKeysInLiteralsOnly) {
    const struct {
        const char* path;
        const char* source;
        QStringList found;
    } cases[] = {
        {"Voice/A.cpp",
         "auto k = QStringLiteral(\"_resolved_terminal_id\");",
         {"Voice/A.cpp:1: \"_resolved_terminal_id\""}},
        {"DispatchAuthority/A.cpp",
         "int x;\nif (Fields::isTrue(result, \"_is_error\")) {}",
         {"DispatchAuthority/A.cpp:2: \"_is_error\""}},
        {"Core/Tools/ToolArguments.cpp",
         "put({N::clickBrowserLink}, {\"browser\", \"_resolved_title\", u\"_resolved_href\"_s});",
         {"Core/Tools/ToolArguments.cpp:1: \"_resolved_title\"", "Core/Tools/ToolArguments.cpp:1: \"_resolved_href\""}},
        {"UI/A.qml", "Text { text: '_resolved_app' }", {"UI/A.qml:1: \"_resolved_app\""}},
        {"Voice/A.cpp", "// keeps \"_resolved_app\" as the model sent it\nint x;", {}},
        {"Voice/A.cpp", "/* \"_local_receipt_tool\" */ auto k = GateKeys::kLocalReceiptTool;", {}},
        {"Core/Tools/ToolCallKeys.h", "inline const QString kApp = QStringLiteral(\"_resolved_app\");", {}},
        {"Orchestrator/Gate/GateKeys.h",
         "inline const QString kQuestionID = QStringLiteral(\"_resolved_question_id\");",
         {}},
        {"Orchestrator/Gate/GateKeysTests.h",
         "auto k = QStringLiteral(\"_resolved_question_id\");",
         {"Orchestrator/Gate/GateKeysTests.h:1: \"_resolved_question_id\""}},
        {"Voice/A.cpp", "auto a = \"_resolved_nothing\"; auto b = \"_llm_\"; auto c = \"resolved_app\";", {}},
        {"Voice/A.cpp",
         "auto a = \"_resolved_app \"; auto b = \"see _resolved_app\"; auto c = \"_resolved_app_x\";",
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gateKeyLiterals(QString::fromLatin1(c.path), QString::fromUtf8(c.source)), c.found)
            << c.path << ": " << c.source;
    }
}

}  // namespace
}  // namespace qm::nameruletests
