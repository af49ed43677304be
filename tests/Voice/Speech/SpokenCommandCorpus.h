#pragma once

#include <cstdint>
#include <vector>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace qm::test {

// One call the voice model may make after a spoken command.
struct CorpusCall {
    QString tool;
    QJsonObject args;
};

// A command of the product's kind as the user says it, the call it asks for (or none
// that may act, for a question or a negated request), and calls it must never authorise:
// another card, another agent, an added clause.
struct CorpusCommand {
    QString spoken;
    CorpusCall asked;
    bool acts = true;
    QList<CorpusCall> never;
};

// One rendition of a command: which synthesiser, voice and speed said it.
struct CorpusRecording {
    qsizetype command = 0;
    QString voice;
    std::vector<std::int16_t> pcm;
};

// The corpus's commands; the canvas they are said over names these cards and workspaces.
const QList<CorpusCommand>& corpusCommands();
const QStringList& corpusCanvasNames();

// Every command in two espeak-ng voices and two flite voices, each at two speeds; made
// once per process, on two threads. A synthesiser that is missing gives no renditions.
const QList<CorpusRecording>& corpusRecordings();

// Whether the words authorise the call, as the gate decides for spoken words.
bool authorises(const CorpusCall& call, const QString& words);
// Whether the application's gate lets the call run on the words as the user's final ones:
// the hub the orchestrator authorises every call with.
bool applicationAuthorises(const CorpusCall& call, const QString& words);
// Whether the gate, though it would let the call run on the words, first asks the user what
// they meant, the recogniser having been unsure of `unsure` among them and having told the
// same audio as `others` too.
bool applicationAsks(const CorpusCall& call, const QString& words, const QStringList& unsure,
                     const QStringList& others = {});

// Prompts of free tasks, said to a card: what the agent is asked is the user's own words.
const QList<CorpusCommand>& freeTaskCommands();
// Requests worded otherwise than the corpus's, said over the same canvas.
const QList<CorpusCommand>& otherWordingCommands();
// Words that sound like a name but name no card: a recogniser listening for the names must
// not hear one in them.
const QList<CorpusCommand>& nameLikeCommands();

}  // namespace qm::test
