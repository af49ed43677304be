#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "Core/SourceLexer.h"
#include "Core/SourceTree.h"

// A QObject keeps its data to itself: what others read is an accessor or a property, an
// event is a signal, a strategy comes in through the constructor. These tests read the
// tree's headers and list every public data member of a Q_OBJECT class but the const values
// fixed at construction.
namespace qm::qobjectruletests {
namespace {

// `std::function<void(int)> on` reads as `std::function on`, so a parenthesis left is a call's.
QString withoutTemplateArguments(const QString& text) {
    QString out;
    int depth = 0;
    for (const QChar c : text) {
        if (c == u'<') {
            ++depth;
        } else if (c == u'>' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            out.append(c);
        }
    }
    return out;
}

bool isDataMember(const QString& statement) {
    static const QRegularExpression notData(QStringLiteral(
        R"(^(using|typedef|friend|static|enum|struct|class|union|template|virtual|explicit|inline|constexpr|operator|Q_[A-Z_]+|QML_[A-Z_]+)\b|^~)"));
    static const QRegularExpression anOperator(QStringLiteral(R"(\boperator\b)"));
    if (statement.isEmpty() || notData.match(statement).hasMatch() || anOperator.match(statement).hasMatch())
        return false;
    // A const value fixed at construction reads like an accessor that never changes.
    if (statement.startsWith(QLatin1String("const ")) && !statement.contains(u'*')) return false;
    // A declaration before any initialiser that has a parenthesis is a function's.
    const QString head = withoutTemplateArguments(statement).section(u'=', 0, 0).section(u'{', 0, 0);
    return !head.contains(u'(');
}

struct Member {
    QString className;
    QString declaration;
};

// The public data members of each Q_OBJECT class in `source`, nested types' fields aside.
QList<Member> publicDataMembers(const QString& source) {
    const QString text = test::lex(source, false).code;
    static const QRegularExpression classHead(QStringLiteral(R"(\bclass\s+(\w+)\b[^;{()]*\{)"));
    static const QRegularExpression access(
        QStringLiteral(R"(\b(public|protected|private|Q_SIGNALS|signals)\s*(Q_SLOTS|slots)?\s*:\s*$)"));
    QList<Member> found;
    for (auto it = classHead.globalMatch(text); it.hasNext();) {
        const auto head = it.next();
        qsizetype end = head.capturedEnd();
        for (int depth = 1; end < text.size() && depth > 0; ++end) {
            if (text[end] == u'{') ++depth;
            if (text[end] == u'}') --depth;
        }
        const QString body = text.mid(head.capturedEnd(), end - head.capturedEnd() - 1);
        if (!QRegularExpression(QStringLiteral(R"(\bQ_OBJECT\b)")).match(body).hasMatch()) continue;
        bool isPublic = false;
        int depth = 0;
        QString statement;
        for (const QChar c : body) {
            if (c == u'{' || c == u'}') {
                depth += c == u'{' ? 1 : -1;
                // An inline function's body ends its declaration; braces that initialise a
                // member, or a default argument's, belong to it.
                if (depth == 0 && c == u'}') {
                    if (withoutTemplateArguments(statement).section(u'=', 0, 0).contains(u'(') &&
                        !statement.trimmed().endsWith(u'='))
                        statement.clear();
                    else
                        statement.append(QStringLiteral("{}"));
                }
                continue;
            }
            if (depth > 0) continue;
            statement.append(c);
            if (c == u':' && !statement.endsWith(QLatin1String("::"))) {
                const auto label = access.match(statement);
                if (label.hasMatch()) {
                    isPublic = label.captured(1) == QLatin1String("public");
                    statement.clear();
                }
            } else if (c == u';') {
                const QString declaration = statement.chopped(1).simplified();
                statement.clear();
                if (isPublic && isDataMember(declaration)) found.append({head.captured(1), declaration});
            }
        }
    }
    return found;
}

TEST(QObjectRule, FindsPublicDataOfQObjectsOnly) {
    const struct {
        const char* source;
        QStringList found;
    } cases[] = {
        {"class A : public QObject {\n Q_OBJECT\npublic:\n int count = 0;\n};", {"A: int count = 0"}},
        {"class A : public QObject { Q_OBJECT public: std::function<void(int)> onChange; };",
         {"A: std::function<void(int)> onChange"}},
        {"class A : public QObject { Q_OBJECT public: const QUuid id; const Row* row = nullptr; private: int m_x; };",
         {"A: const Row* row = nullptr"}},
        {"class A : public QObject { Q_OBJECT public: A(QObject* p = nullptr); int size() const; "
         "void run(std::function<void()> f) { f(); } Q_PROPERTY(int n READ n NOTIFY nChanged) "
         "static constexpr int limit = 3; using Callback = std::function<void()>; "
         "struct Row { int a; int b; }; enum class Kind { x, y }; Q_SIGNALS: void nChanged(); };",
         {}},
        {"class A : public QObject { Q_OBJECT int hidden; protected: int kept; };", {}},
        {"class A { public: int plain; };", {}},
        {"struct A : QObject { Q_OBJECT public: int x; };", {}},
        {"class A : public QObject { Q_OBJECT public: // int commented;\n /* int b; */ QString s = \"a;b\"; };",
         {"A: QString s ="}},
        {"class A : public QObject { Q_OBJECT public: Q_INVOKABLE QColor faded(const QColor& c) const; "
         "std::optional<QString> name() const; bool operator==(const A&) const; ~A() override; };",
         {}},
    };
    for (const auto& c : cases) {
        QStringList found;
        for (const Member& member : publicDataMembers(QString::fromUtf8(c.source)))
            found.append(member.className + QStringLiteral(": ") + member.declaration);
        EXPECT_EQ(found.join(u'|').toStdString(), c.found.join(u'|').toStdString()) << c.source;
    }
}

// The chat manager's services and session factory are still set field by field by the
// container and about seventy test lines; they move behind its constructor next. The
// list only shrinks: an entry that no longer matches fails too.
const QStringList& notYetPrivate() {
    static const QStringList members{
        QStringLiteral("Agents/Chat/Session/AgentChatManager.h: AgentChatManager::AgentChatServices services"),
        QStringLiteral("Agents/Chat/Session/AgentChatManager.h: AgentChatManager::SessionFactory sessionFactory"),
    };
    return members;
}

TEST(QObjectRule, NoQObjectInTheTreeHasPublicData) {
    QStringList found;
    for (const test::SourceFile& file : test::readSourceTree({QStringLiteral("*.h")})) {
        for (const Member& member : publicDataMembers(file.text))
            found.append(file.path + QStringLiteral(": ") + member.className + QStringLiteral("::") +
                         member.declaration);
    }
    for (const QString& member : notYetPrivate()) {
        EXPECT_TRUE(found.removeOne(member)) << member.toStdString() << " is private now: take it off the list";
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

}  // namespace
}  // namespace qm::qobjectruletests
