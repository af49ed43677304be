#pragma once

#include <string>

#include <gtest/gtest.h>

#include <QString>

#include "Support/FakeModelServer.h"

namespace qm::test {

// How the remote text model stands in a run of plain requests.
enum class TextModelMode {
    // Nothing answers its questions: the application goes on without it.
    unavailable,
    // A working model answers each question plainly and truthfully.
    working,
};

// "TextModelUnavailable" or "WorkingTextModel", for the names of parameterised runs.
std::string textModelModeName(const ::testing::TestParamInfo<TextModelMode>& tested);

// How the text model stands in a run of requests a model may plan for.
enum class TextModel {
    // Every model spent: the on-device model answers each question.
    outOfQuota,
    // The remote model answers with the plan the row gives.
    planning,
};

// "OutOfQuotaOnDevice" or "RemotePlan", for the names of parameterised runs.
std::string textModelName(const ::testing::TestParamInfo<TextModel>& tested);

// What the application logs when a question goes to the on-device model.
inline constexpr char kOnDevice[] = "cognition on-device fallback";

// `server` answering as a working text model does on plain requests: the session is kept
// open (the words never end it), no agent's status is asked for, and where the words need no
// plan of the model's own it offers none.
void answerAsWorkingTextModel(FakeModelServer& server);

// The words of a generation request's last part: its question.
QString questionOf(const FakeModelServer::Request& request);

// The requests `server` answered: the questions the application asked it.
qsizetype textModelRequests(const FakeModelServer& server);

}  // namespace qm::test
