#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "Orchestrator/Authority/ExplicitMediaRoutingDecision.h"

// How the authority tests write and print a call's arguments.
namespace qm::test::authority {

// One line of JSON, for a failing case's message.
inline std::string show(const QJsonObject& args) {
    return QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)).toStdString();
}

// The arguments with `more` written over them.
inline QJsonObject merged(QJsonObject args, const QJsonObject& more) {
    for (auto it = more.begin(); it != more.end(); ++it) args.insert(it.key(), it.value());
    return args;
}

// One explicit routing decision: the user's words and the model's call, and what must
// come of them.
struct RouteCase {
    const char* intent;
    const char* tool;
    QJsonObject args;
    IntentAuthority::ExplicitMediaRoutingDecision expected;
};

inline std::string describe(const IntentAuthority::ExplicitMediaRoutingDecision& decision) {
    if (const auto* proceeding = decision.proceeding())
        return "proceed " + proceeding->name.toStdString() + " " + show(proceeding->args);
    return "reject \"" + decision.rejection()->message.toStdString() + "\"";
}

using Router = std::function<IntentAuthority::ExplicitMediaRoutingDecision(const QString& name, const QJsonObject& args,
                                                                           const QString& userIntent)>;

inline void expectRoutes(const Router& route, std::initializer_list<RouteCase> cases) {
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + show(c.args) + " / \"" + c.intent + "\"");
        const auto decision = route(QString::fromUtf8(c.tool), c.args, QString::fromUtf8(c.intent));
        EXPECT_EQ(decision, c.expected) << "gave " << describe(decision) << ", expected " << describe(c.expected);
    }
}

}  // namespace qm::test::authority
