#pragma once

#include <string>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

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

}  // namespace qm::test::authority
