#pragma once

#include <cstdint>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

#include "Agents/Chat/Transcript/AgentChatTime.h"

namespace qm::chattest {

inline QString s(const char* text) { return QString::fromUtf8(text); }

inline AgentChatTimestamp at(std::int64_t micros) { return AgentChatTimestamp{std::chrono::microseconds{micros}}; }

// A JSON value as the reader gives it (so integers are stored as integers).
inline QJsonValue json(const char* text) { return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0); }

}  // namespace qm::chattest
