#pragma once

#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include <QByteArray>
#include <QHash>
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
Question whichApp(const QString& utterance, const QList<App>& apps);
// Whether the user asks for Enter, as two yes/no questions: to press Enter, to send it.
QList<Question> submitQuestions(const QString& utterance);

// Each question form's scores of its options over a content-free utterance, kept per form:
// weighed alone, the model leans to one option whatever was said ("yes" to sending for nearly
// every plain request to type), and an option is read by how far the utterance moves it from
// there. Belongs to one model; any thread.
class Priors {
public:
    std::optional<std::vector<double>> find(const QString& form) const;
    void keep(const QString& form, const std::vector<double>& scores);

private:
    mutable std::mutex m_mutex;
    QHash<QString, std::vector<double>> m_scores;
};

// A member's value as read, and its share of the options' probability.
struct Reading {
    QString value;
    double share = 0;
};
// "submit" when either submit question's answer, weighed against its prior, is yes, with the
// larger yes's share; else "insert_only" with the smaller no's share. None when stopped.
std::optional<Reading> submitMode(const T5Chat& chat, Priors& priors, const QString& utterance,
                                  std::stop_token stop = {});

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
// the utterance (so only words the user said), its submit mode from `submitMode` and its
// layouts the schema's default, which the model does not read; the which-app question too, a
// delivery's routing words and submit mode read as the payload's, its confidence that of the
// least sure of the choices it rests on. None also when stopped.
std::optional<QByteArray> answer(const T5Chat& chat, Priors& priors, const QString& prompt,
                                 const OnDeviceGenerationSchema& schema, std::stop_token stop = {});

}  // namespace ShortQuestions
}  // namespace qm
