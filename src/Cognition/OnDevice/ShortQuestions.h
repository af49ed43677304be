#pragma once

#include <optional>
#include <stop_token>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "Platform/OnDeviceLanguageModel.h"

namespace qm {

class T5Chat;

// What an instruction-tuned encoder-decoder (the flan kin) reads well in place of the long
// prompts: what the user said, one question about it and its options in words, each option
// weighed whole. Its vocabulary cannot write the JSON answer and its context is a fraction of
// the long prompts, so an application question is answered member by member from these and
// assembled into the same JSON the instruct models give.
namespace ShortQuestions {

struct Option {
    QString words;  // as the model reads it
    QString value;  // the member's value it stands for
};

struct Question {
    QString asked;  // the utterance and the question
    QString member;
    QList<Option> options;

    // The prompt in the model's own form: the question, then "OPTIONS:" and each option.
    QString prompt() const;
    QStringList words() const;
};

struct App {
    QString name;
    QString key;
};

Question intent(const QString& utterance);
Question submitMode(const QString& utterance);
Question whichApp(const QString& utterance, const QList<App>& apps);

// The confidence a value's share of the options' probability earns: "high", "medium" or "low".
QString confidence(double share);

// The JSON answer to an application question, or none where its schema asks for what these
// questions cannot give soundly (free text such as a payload's routing words, the members of
// a delivery besides its target): the caller's deterministic path decides then. None also when
// stopped.
std::optional<QByteArray> answer(const T5Chat& chat, const QString& prompt, const OnDeviceGenerationSchema& schema,
                                 std::stop_token stop = {});

}  // namespace ShortQuestions
}  // namespace qm
