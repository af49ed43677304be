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

// `server` answering as a working text model does on plain requests: the session is kept
// open (the words never end it), no agent's status is asked for, and where the words need no
// plan of the model's own it offers none.
void answerAsWorkingTextModel(FakeModelServer& server);

// The words of a generation request's last part: its question.
QString questionOf(const FakeModelServer::Request& request);

// The requests `server` answered: the questions the application asked it.
qsizetype textModelRequests(const FakeModelServer& server);

}  // namespace qm::test
