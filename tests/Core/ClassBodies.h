#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

// Class bodies and their member declarations, read from code the lexer has blanked, for the
// house's rule tests.
namespace qm::test {

// `std::function<void(int)> on` reads as `std::function on`, so a parenthesis left is a call's.
inline QString withoutTemplateArguments(const QString& text) {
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

// Whether a member declaration (access labels and its `;` aside) declares data: static
// members, types, friends and functions do not.
inline bool declaresData(const QString& statement) {
    static const QRegularExpression notData(QStringLiteral(
        R"(^(using|typedef|friend|static|enum|struct|class|union|template|virtual|explicit|inline|constexpr|operator|Q_[A-Z_]+|QML_[A-Z_]+)\b|^~)"));
    static const QRegularExpression anOperator(QStringLiteral(R"(\boperator\b)"));
    if (statement.isEmpty() || notData.match(statement).hasMatch() || anOperator.match(statement).hasMatch())
        return false;
    // A declaration before any initialiser that has a parenthesis is a function's.
    const QString head = withoutTemplateArguments(statement).section(u'=', 0, 0).section(u'{', 0, 0);
    return !head.contains(u'(');
}

struct ClassBody {
    QString keyword;  // class, struct or union
    QString name;
    QString body;  // between its braces
};

// Every class, struct and union defined in `code`, nested ones too, each with its body (a
// template's `class T` parameter and an `enum class` are neither).
inline QList<ClassBody> classBodies(const QString& code) {
    static const QRegularExpression head(
        QStringLiteral(R"((?<!enum\s)(?<![<,]\s)(?<![<,])\b(class|struct|union)\s+(\w+)\b[^;{()]*\{)"));
    QList<ClassBody> found;
    for (auto it = head.globalMatch(code); it.hasNext();) {
        const auto match = it.next();
        qsizetype end = match.capturedEnd();
        for (int depth = 1; end < code.size() && depth > 0; ++end) {
            if (code[end] == u'{') ++depth;
            if (code[end] == u'}') --depth;
        }
        found.append(
            {match.captured(1), match.captured(2), code.mid(match.capturedEnd(), end - match.capturedEnd() - 1)});
    }
    return found;
}

struct MemberDeclaration {
    bool isPublic = false;
    QString declaration;  // simplified, its `;` dropped
};

// The declarations that stand directly in a class body, nested types' and inline
// functions' bodies aside.
inline QList<MemberDeclaration> memberDeclarations(const ClassBody& klass) {
    static const QRegularExpression access(
        QStringLiteral(R"(\b(public|protected|private|Q_SIGNALS|signals)\s*(Q_SLOTS|slots)?\s*:\s*$)"));
    QList<MemberDeclaration> found;
    bool isPublic = klass.keyword != QLatin1String("class");
    int depth = 0;
    QString statement;
    for (const QChar c : klass.body) {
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
            found.append({isPublic, statement.chopped(1).simplified()});
            statement.clear();
        }
    }
    return found;
}

}  // namespace qm::test
