#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "Core/ClassBodies.h"
#include "Core/SourceLexer.h"
#include "Core/SourceTree.h"

// A class past a thousand lines or forty data members is split by ownership. These tests read
// the tree and measure each class: a file's lines count toward the classes it defines or
// whose members it defines, each by its share, the lines of its own definitions (a class's
// body, a member function's head and body) over the lines of all the file's attributed
// definitions. So a header with one class and its small enums counts whole toward it, and a
// file that also defines a helper class's members gives that class its part. A policy
// namespace (`XxxPolicy.h` and every `XxxPolicy….cpp` beside it) is one unit, whole files.
namespace qm::sizeruletests {
namespace {

constexpr int kMaximumLines = 1000;
constexpr int kMaximumDataMembers = 40;

// One definition at namespace level: a class's body, or a function's (`owners` are the
// qualifiers before its name, `Host::Inner::run` reads Host, Inner; `function` is its
// qualified name; `body` is the code between a function's or a class's braces).
struct Definition {
    QString className;
    QStringList owners;
    int lines = 0;
    QString function;
    QString body;
};

// The code with preprocessor lines blanked, lines kept.
QString withoutDirectives(const QString& code) {
    QStringList lines = code.split(u'\n');
    bool continued = false;
    for (QString& line : lines) {
        const bool directive = continued || line.trimmed().startsWith(u'#');
        continued = directive && line.endsWith(u'\\');
        if (directive) line.fill(u' ');
    }
    return lines.join(u'\n');
}

qsizetype matching(const QString& code, qsizetype open, QChar opening, QChar closing) {
    int depth = 0;
    for (qsizetype i = open; i < code.size(); ++i) {
        if (code[i] == opening) ++depth;
        if (code[i] == closing && --depth == 0) return i;
    }
    return code.size() - 1;
}

Definition classify(const QString& head, int lines) {
    static const QRegularExpression classHead(QStringLiteral(R"(\b(class|struct|union)\s+([^:]*))"));
    static const QRegularExpression qualifiedName(QStringLiteral(R"(((?:\w+::)+)(?:~?\w+|operator\W+)\s*\()"));
    static const QRegularExpression anEnum(QStringLiteral(R"(\benum\b)"));
    const QString plain = test::withoutTemplateArguments(head).simplified();
    if (anEnum.match(plain).hasMatch()) return {};
    if (!plain.contains(u'(')) {
        const auto klass = classHead.match(plain);
        if (!klass.hasMatch()) return {};
        QStringList words = klass.captured(2).split(u' ', Qt::SkipEmptyParts);
        words.removeAll(QStringLiteral("final"));
        return words.isEmpty() ? Definition{} : Definition{words.constLast(), {}, lines};
    }
    static const QRegularExpression functionName(QStringLiteral(R"(((?:\w+::)*(?:~?\w+|operator\W+))\s*\()"));
    const auto name = functionName.match(plain);
    const auto function = qualifiedName.match(plain);
    Definition found;
    if (function.hasMatch()) found = {{}, function.captured(1).split(QStringLiteral("::"), Qt::SkipEmptyParts), lines};
    if (name.hasMatch()) found.function = name.captured(1);
    return found;
}

// The definitions at namespace level of lexed `code`, in order.
QList<Definition> definitionsIn(const QString& code) {
    // A macro without its `;` may stand before it.
    static const QRegularExpression namespaceHead(
        QStringLiteral(R"((^|[\s)])((inline\s+)?namespace(\s+[\w:]+)?|extern)\s*$)"));
    static const QRegularExpression initializers(QStringLiteral(R"(\)\s*(noexcept\s*)?:(?!:))"));
    QList<qsizetype> newlines;
    for (qsizetype i = code.indexOf(u'\n'); i >= 0; i = code.indexOf(u'\n', i + 1)) newlines.append(i);
    auto lineAt = [&](qsizetype at) {
        return int(std::lower_bound(newlines.cbegin(), newlines.cend(), at) - newlines.cbegin());
    };
    QList<Definition> found;
    qsizetype headStart = -1;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c.isSpace()) continue;
        if (c == u';' || c == u'}') {
            headStart = -1;
            continue;
        }
        if (headStart < 0) headStart = i;
        if (c == u'(') {
            i = matching(code, i, u'(', u')');
            continue;
        }
        if (c != u'{') continue;
        const QString head = code.mid(headStart, i - headStart);
        if (namespaceHead.match(head).hasMatch()) {
            headStart = -1;
            continue;
        }
        // In a constructor's initializers, `m_list{}` initialises a member; the body's brace
        // follows a parenthesis or a brace.
        qsizetype before = i - 1;
        while (before >= 0 && code[before].isSpace()) --before;
        if (initializers.match(head).hasMatch() && before >= 0 &&
            (test::isIdentifierChar(code[before]) || code[before] == u'>')) {
            i = matching(code, i, u'{', u'}');
            continue;
        }
        const qsizetype end = matching(code, i, u'{', u'}');
        Definition definition = classify(head, lineAt(end) - lineAt(headStart) + 1);
        if (!definition.function.isEmpty() || !definition.className.isEmpty())
            definition.body = code.mid(i + 1, end - i - 1);
        found.append(definition);
        i = end;
        headStart = -1;
    }
    return found;
}

// The definitions at namespace level of `source`, in order.
QList<Definition> definitions(const QString& source) {
    return definitionsIn(withoutDirectives(test::lex(source, false).code));
}

int lineCount(const QString& text) { return int(text.count(u'\n')) + (text.endsWith(u'\n') || text.isEmpty() ? 0 : 1); }

// The policy a file belongs to, or none: `Reading/TerminalReadinessPolicy`.
QString policyOf(const QString& path, const QSet<QString>& policyHeaders) {
    const QFileInfo info(path);
    QString stem = info.path() + u'/' + info.completeBaseName();
    for (qsizetype cut = stem.lastIndexOf(QLatin1String("Policy")); cut > 0;
         cut = stem.lastIndexOf(QLatin1String("Policy"), cut - 1)) {
        const QString policy = stem.left(cut + 6);
        if (policyHeaders.contains(policy)) return policy;
    }
    return {};
}

struct File {
    QString path;
    QString text;
};

// Each class's or policy's lines, keyed by its name (a class defined in a source file only by
// its path too, so that two files' private helpers stay apart).
QMap<QString, double> unitSizes(const QList<File>& files) {
    QSet<QString> policyHeaders;
    for (const File& file : files) {
        if (file.path.endsWith(QLatin1String("Policy.h"))) policyHeaders.insert(file.path.chopped(2));
    }
    QMap<QString, double> sizes;
    QHash<QString, QList<Definition>> defined;
    QSet<QString> headerClasses;
    for (const File& file : files) {
        const QString policy = policyOf(file.path, policyHeaders);
        if (!policy.isEmpty()) {
            sizes[policy] += lineCount(file.text);
            continue;
        }
        defined[file.path] = definitions(file.text);
        if (!file.path.endsWith(QLatin1String(".h"))) continue;
        for (const Definition& definition : defined[file.path]) {
            if (!definition.className.isEmpty()) headerClasses.insert(definition.className);
        }
    }
    for (const File& file : files) {
        if (!defined.contains(file.path)) continue;
        const bool header = file.path.endsWith(QLatin1String(".h"));
        QSet<QString> localClasses;
        for (const Definition& definition : defined[file.path]) {
            if (!header && !definition.className.isEmpty() && !headerClasses.contains(definition.className))
                localClasses.insert(definition.className);
        }
        auto unitOf = [&](const QString& name) -> QString {
            if (localClasses.contains(name)) return file.path + u':' + name;
            return headerClasses.contains(name) ? name : QString();
        };
        QHash<QString, int> owned;
        int attributed = 0;
        for (const Definition& definition : defined[file.path]) {
            QString unit = unitOf(definition.className);
            for (qsizetype i = 0; unit.isEmpty() && i < definition.owners.size(); ++i)
                unit = unitOf(definition.owners[i]);
            if (unit.isEmpty()) continue;
            owned[unit] += definition.lines;
            attributed += definition.lines;
        }
        for (auto it = owned.cbegin(); it != owned.cend(); ++it)
            sizes[it.key()] += double(lineCount(file.text)) * it.value() / attributed;
    }
    return sizes;
}

QStringList unitsOverTheBar(const QList<File>& files) {
    QStringList over;
    const QMap<QString, double> sizes = unitSizes(files);
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        const int lines = int(std::lround(it.value()));
        if (lines > kMaximumLines) over.append(it.key() + QStringLiteral(": ") + QString::number(lines) + " lines");
    }
    return over;
}

QStringList classesWithTooMuchData(const QList<File>& files) {
    QStringList over;
    for (const File& file : files) {
        for (const test::ClassBody& klass : test::classBodies(test::lex(file.text, false).code)) {
            const auto members = test::memberDeclarations(klass);
            const auto data = std::count_if(members.cbegin(), members.cend(), [](const test::MemberDeclaration& m) {
                return test::declaresData(m.declaration);
            });
            if (data > kMaximumDataMembers)
                over.append(file.path + QStringLiteral(": ") + klass.name + QStringLiteral(": ") +
                            QString::number(data) + " data members");
        }
    }
    return over;
}

constexpr int kMaximumFunctionLines = 120;

int linesOf(const QString& code, qsizetype from, qsizetype to) {
    return int(code.mid(from, to - from).count(u'\n')) + 1;
}

// Whether the braces opening at `open` hold a list (a table's rows) rather than a block: no
// statement ends directly inside them and they do not follow a block's head.
bool isBracedList(const QString& code, qsizetype open, qsizetype close) {
    static const QRegularExpression blockHead(QStringLiteral(R"((\)|\belse|\bdo|\btry|[;{}:])\s*$)"));
    if (blockHead.match(code.left(open)).hasMatch()) return false;
    int depth = 0;
    for (qsizetype i = open + 1; i < close; ++i) {
        const QChar c = code[i];
        if (c == u'{' || c == u'(' || c == u'[') ++depth;
        if (c == u'}' || c == u')' || c == u']') --depth;
        if (c == u';' && depth == 0) return false;
    }
    return true;
}

// The lines of the largest part of `body` that is a table: a `switch`'s block, a
// `std::visit` call (its arms are the table), or a braced list of rows.
int largestTable(const QString& body) {
    static const QRegularExpression dispatch(QStringLiteral(R"(\b(switch|std::visit)\s*\()"));
    int largest = 0;
    for (auto it = dispatch.globalMatch(body); it.hasNext();) {
        const auto found = it.next();
        qsizetype end = matching(body, found.capturedEnd() - 1, u'(', u')');
        if (found.captured(1) == QLatin1String("switch")) {
            const qsizetype open = body.indexOf(u'{', end);
            if (open < 0) continue;
            end = matching(body, open, u'{', u'}');
        }
        largest = std::max(largest, linesOf(body, found.capturedStart(), end));
    }
    for (qsizetype open = body.indexOf(u'{'); open >= 0; open = body.indexOf(u'{', open + 1)) {
        const qsizetype close = matching(body, open, u'{', u'}');
        if (isBracedList(body, open, close)) largest = std::max(largest, linesOf(body, open, close));
    }
    return largest;
}

// A function past the bar is split into named steps, unless it is a table: a function whose
// largest table (above) holds at least three quarters of its lines reads as that table.
// Functions defined in a class's body count too, nested classes' as well.
void addFunctionsOverTheBar(const QString& path, const QList<Definition>& found, QStringList& over) {
    for (const Definition& definition : found) {
        if (!definition.className.isEmpty()) addFunctionsOverTheBar(path, definitionsIn(definition.body), over);
        if (definition.function.isEmpty()) continue;
        const int lines = int(definition.body.count(u'\n')) + 1;
        if (lines <= kMaximumFunctionLines || largestTable(definition.body) * 4 >= lines * 3) continue;
        over.append(path + QStringLiteral(": ") + definition.function + QStringLiteral(": ") + QString::number(lines) +
                    QStringLiteral(" lines"));
    }
}

QStringList functionsOverTheBar(const QList<File>& files) {
    QStringList over;
    for (const File& file : files) addFunctionsOverTheBar(file.path, definitions(file.text), over);
    return over;
}

QString repeated(const char* line, int times) {
    QString text;
    for (int i = 0; i < times; ++i) text += QString::fromUtf8(line);
    return text;
}

TEST(SizeRule, MeasuresEachClassByItsShareOfEachFile) {
    const QString body = repeated("    int step();\n", 8);
    const QString function = repeated("    step();\n", 8);
    const struct {
        const char* what;
        QList<File> files;
        QMap<QString, double> sizes;
    } cases[] = {
        {"a header and its sources count whole toward their one class",
         {{"A/Host.h", "#pragma once\nnamespace qm {\nenum class Kind { a, b };\nclass Host {\n" + body + "};\n}\n"},
          {"A/Host.cpp",
           "#include \"A/Host.h\"\nnamespace qm {\nnamespace {\nint helper() { return 1; }\n}\n"
           "Host::Host(int a) : m_a(a), m_list{1, 2} {\n" +
               function +
               "}\n"
               "QCoro::Task<std::expected<int, E>> Host::run() {\n" +
               function + "}\n}\n"},
          {"A/HostParts.cpp",
           "QM_LOGGING_CATEGORY(lcHost, \"host\")\nnamespace qm {\n"
           "auto Host::Inner::go() -> int {\n" +
               function + "}\n}\n"}},
         {{"Host", 14 + 26 + 13}}},
        {"a file that defines two classes' members splits its lines by their definitions",
         {{"A/One.h", "class One {\n int a;\n};\n"},
          {"A/Two.h", "class Two {\n int a;\n};\n"},
          {"A/Both.cpp", "void One::a() {\n}\nvoid Two::a() {\n" + function + "}\nvoid free() {\n}\n"}},
         {{"One", 3 + 14.0 * 2 / 12}, {"Two", 3 + 14.0 * 10 / 12}}},
        {"a source file's own helper class is its own unit",
         {{"A/Host.h", "class Host {\n int a;\n};\n"},
          {"A/Host.cpp",
           "namespace {\nclass Parser {\n int a;\n};\n}\nint Parser::parse() {\n}\nvoid Host::a() {\n}\n"}},
         {{"Host", 3 + 9.0 * 2 / 7}, {"A/Host.cpp:Parser", 9.0 * 5 / 7}}},
        {"a policy namespace is one unit of whole files, its value types with it",
         {{"T/ReadyPolicy.h", "namespace qm::ReadyPolicy {\nstruct Rules {\n int a;\n};\n}\n"},
          {"T/ReadyPolicy.cpp", "namespace qm::ReadyPolicy {\nbool ready() {\n}\n}\n"},
          {"T/ReadyPolicyScreen.cpp", "namespace qm::ReadyPolicy {\nbool screen() {\n}\n}\n"}},
         {{"T/ReadyPolicy", 5 + 4 + 4}}},
    };
    for (const auto& c : cases) {
        const QMap<QString, double> sizes = unitSizes(c.files);
        EXPECT_EQ(sizes.keys(), c.sizes.keys()) << c.what;
        for (auto it = c.sizes.cbegin(); it != c.sizes.cend(); ++it)
            EXPECT_NEAR(sizes.value(it.key()), it.value(), 0.001) << c.what << ": " << it.key().toStdString();
    }
}

TEST(SizeRule, CountsTheDataMembersOfEachClass) {
    QString many = QStringLiteral(
        "class Big : public QObject {\n Q_OBJECT\npublic:\n Big();\n"
        " static constexpr int limit = 3;\n struct Row { int a; int b; };\n"
        " void run() { int local = 0; }\nprivate:\n");
    for (int i = 0; i < kMaximumDataMembers; ++i) many += QStringLiteral(" QString m_field%1;\n").arg(i);
    const QString atTheBar = many + QStringLiteral("};\n");
    const QString overTheBar = many + QStringLiteral(" const QUuid m_id;\n};\n");
    EXPECT_EQ(classesWithTooMuchData({{"A/Big.h", atTheBar}}), QStringList{});
    EXPECT_EQ(classesWithTooMuchData({{"A/Big.h", overTheBar}}), QStringList{"A/Big.h: Big: 41 data members"});
}

TEST(FunctionSizeRule, ReportsLongFunctionsButNotTables) {
    const QString statements = repeated("    step();\n", 125);
    const QString arms = repeated("    case 1: return 2;\n", 120);
    const QString rows = repeated("        {\"a\", 1},\n", 120);
    const QString lambdas = repeated("        [&](const A& a) { use(a); },\n", 120);
    const QString blocks = repeated("        if (a) { step(); }\n", 120);
    const struct {
        const char* what;
        QString text;
        QStringList over;
    } cases[] = {
        {"a long member function",
         "namespace qm {\nQCoro::Task<std::expected<int, E>> Host::run(int a) {\n" + statements + "}\n}\n",
         {"A/F.cpp: Host::run: 127 lines"}},
        {"a long free function in an anonymous namespace",
         "namespace {\nint helper() {\n" + statements + "}\n}\n",
         {"A/F.cpp: helper: 127 lines"}},
        {"a long constructor with initializers",
         "Host::Host() : m_a{1}, m_b(2) {\n" + statements + "}\n",
         {"A/F.cpp: Host::Host: 127 lines"}},
        {"a function at the bar", "void Host::run() {\n" + repeated("    step();\n", 118) + "}\n", {}},
        {"a switch whose arms are the table",
         "int kindOf(Kind k) {\n    using K = Kind;\n    switch (k) {\n" + arms + "    }\n    return 0;\n}\n",
         {}},
        {"a std::visit over events",
         "void T::apply(const E& e) {\n    std::visit(Overloaded{\n" + lambdas + "    }, e);\n}\n",
         {}},
        {"a function returning its rows", "QHash<QString, int> rows() {\n    return {\n" + rows + "    };\n}\n", {}},
        {"blocks are statements, not rows",
         "void T::run() {\n    if (x) {\n" + blocks + "    }\n}\n",
         {"A/F.cpp: T::run: 124 lines"}},
        {"a short table beside a long body",
         "int T::run() {\n    switch (k) {\n" + repeated("    case 1: return 2;\n", 30) + "    }\n" + statements +
             "}\n",
         {"A/F.cpp: T::run: 159 lines"}},
        {"a class body is no function", "class Host {\n" + repeated("    int step();\n", 130) + "};\n", {}},
        {"a long function defined in a nested class's body",
         "struct Stages {\npublic:\n    int a = 0;\n    struct Inner {\n        static void run(Call& c) {\n" +
             statements + "        }\n    };\n};\n",
         {"A/F.cpp: run: 127 lines"}},
    };
    for (const auto& c : cases) EXPECT_EQ(functionsOverTheBar({{"A/F.cpp", c.text}}), c.over) << c.what;
}

QList<File> tree() {
    QList<File> files;
    for (const test::SourceFile& file : test::readSourceTree({QStringLiteral("*.h"), QStringLiteral("*.cpp")}))
        files.append({file.path, file.text});
    return files;
}

// Functions still past the bar, each until its split into named steps lands. The list only
// shrinks: one back under the bar fails until it leaves the list.
const QStringList kAwaitingTheirSteps{
    QStringLiteral("App/AppDelegate.cpp: AppDelegate::openMainWindow"),
    QStringLiteral("AudioDSP/Audio/AcousticEchoSuppressor.cpp: AcousticEchoSuppressor::processCapture"),
    QStringLiteral("Orchestrator/Toolkit/ApplicationTools.cpp: ApplicationTools::appAction"),
    QStringLiteral("Orchestrator/Toolkit/ApplicationTools.cpp: ApplicationTools::openApp"),
};

TEST(FunctionSizeRule, NoFunctionInTheTreeIsOverTheBar) {
    QStringList over;
    QStringList notOver = kAwaitingTheirSteps;
    for (const QString& entry : functionsOverTheBar(tree())) {
        const QString function = entry.left(entry.lastIndexOf(QStringLiteral(": ")));
        if (!notOver.removeOne(function) && !kAwaitingTheirSteps.contains(function)) over.append(entry);
    }
    EXPECT_TRUE(over.isEmpty()) << "over " << kMaximumFunctionLines << " lines:\n" << over.join(u'\n').toStdString();
    EXPECT_TRUE(notOver.isEmpty()) << "back under the bar, to leave the list of those awaiting their steps:\n"
                                   << notOver.join(u'\n').toStdString();
}

// Classes still past the bar, each until its split by ownership lands. One back under the
// bar fails here until it leaves the list, so the list only shrinks.
const QStringList kAwaitingTheirSplit{};

// The entries of `over` ("Name: 1200 lines") not awaiting their split, and the awaiting
// ones no longer among them.
QStringList unexpected(const QStringList& over, QStringList& stillAwaiting) {
    QStringList found;
    for (const QString& entry : over) {
        const QString unit = entry.left(entry.lastIndexOf(QStringLiteral(": ")));
        if (kAwaitingTheirSplit.contains(unit))
            stillAwaiting.removeAll(unit);
        else
            found.append(entry);
    }
    return found;
}

TEST(SizeRule, NoClassInTheTreeIsOverTheBar) {
    const QList<File> files = tree();
    QStringList notOver = kAwaitingTheirSplit;
    const QStringList lines = unexpected(unitsOverTheBar(files), notOver);
    EXPECT_TRUE(lines.isEmpty()) << "over " << kMaximumLines << " lines:\n" << lines.join(u'\n').toStdString();
    const QStringList data = unexpected(classesWithTooMuchData(files), notOver);
    EXPECT_TRUE(data.isEmpty()) << "over " << kMaximumDataMembers << " data members:\n"
                                << data.join(u'\n').toStdString();
    EXPECT_TRUE(notOver.isEmpty()) << "back under the bar, to leave the list of those awaiting their split:\n"
                                   << notOver.join(u'\n').toStdString();
}

}  // namespace
}  // namespace qm::sizeruletests
