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

// An utterance cut at two of its word boundaries: the routing words before and after the
// payload, each an exact piece of what the user said.
struct Split {
    QString prefix;
    QString payload;
    QString suffix;
    bool operator==(const Split&) const = default;
};
// The cuts a payload's routing words are chosen among: up to `kRoutingWords` words before and
// after a payload of at least one word, whitespace at the cuts left out. None for an utterance
// of more than `kUtteranceWords` words, whose cuts would be too many to weigh in time.
inline constexpr int kRoutingWords = 8;
inline constexpr int kUtteranceWords = 64;
QList<Split> splits(const QString& utterance);

// The confidence a value's share of the options' probability earns: "high", "medium" or "low".
QString confidence(double share);

// The JSON answer to an application question, or none where its schema asks for what these
// questions cannot give soundly: the caller's deterministic path decides then. The ending
// question is answered; the payload question with its routing words chosen among `splits` of
// the utterance (so only words the user said), its submit mode "unclear" and its layouts the
// schema's default, since the model reads neither; the which-app question where no text is
// delivered (a request for no app, or one controlling the app). None also when stopped.
std::optional<QByteArray> answer(const T5Chat& chat, const QString& prompt, const OnDeviceGenerationSchema& schema,
                                 std::stop_token stop = {});

}  // namespace ShortQuestions
}  // namespace qm
