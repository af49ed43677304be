#include "Cognition/OnDevice/ShortQuestions.h"

#include <algorithm>
#include <cmath>
#include <ranges>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "LocalModels/T5/T5Chat.h"

namespace qm::ShortQuestions {

namespace {

QString said(const QString& utterance) {
    return QStringLiteral("The user said to the voice assistant: \"%1\"\n").arg(utterance);
}

const OnDeviceGenerationSchema::Property* member(const OnDeviceGenerationSchema& schema, const QString& name) {
    const auto found = std::ranges::find(schema.properties, name, &OnDeviceGenerationSchema::Property::name);
    return found == schema.properties.end() ? nullptr : &*found;
}

bool offers(const OnDeviceGenerationSchema& schema, const QString& name, const QStringList& values) {
    const OnDeviceGenerationSchema::Property* property = member(schema, name);
    return property && property->schema.kind == OnDeviceGenerationSchema::Kind::choice &&
           property->schema.choices == values;
}

bool membersAre(const OnDeviceGenerationSchema& schema, const QStringList& names) {
    return schema.kind == OnDeviceGenerationSchema::Kind::object &&
           std::ranges::equal(schema.properties, names, {}, &OnDeviceGenerationSchema::Property::name);
}

// The utterance a prompt closes with, after `open` and before `close`: the first `open` after
// the fixed instructions, so that one the user said is part of the utterance.
std::optional<QString> closingUtterance(const QString& prompt, const QString& open, const QString& close) {
    const qsizetype begin = prompt.indexOf(open);
    if (begin < 0 || !prompt.endsWith(close)) return std::nullopt;
    const qsizetype start = begin + open.size();
    if (start > prompt.size() - close.size()) return std::nullopt;
    return prompt.mid(start, prompt.size() - close.size() - start);
}

std::optional<QString> taggedUtterance(const QString& prompt) {
    return closingUtterance(prompt, QStringLiteral("\n\n<utterance>"), QStringLiteral("</utterance>"));
}

// One JSON value as the JSON writer writes it.
QByteArray written(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The members in the schema's order, as the grammar of the instruct models' answers writes them.
QByteArray inSchemaOrder(const QJsonObject& answer, const OnDeviceGenerationSchema& schema) {
    QByteArray text = "{";
    for (const OnDeviceGenerationSchema::Property& property : schema.properties) {
        if (text.size() > 1) text += ',';
        text += written(property.name) + ':' + written(answer.value(property.name));
    }
    return text + '}';
}

}  // namespace

QString Question::prompt() const {
    QString text = asked + QStringLiteral("\n\nOPTIONS:");
    for (const Option& option : options) text += QStringLiteral("\n- ") + option.words;
    return text;
}

QStringList Question::words() const {
    QStringList all;
    for (const Option& option : options) all.append(option.words);
    return all;
}

Question intent(const QString& utterance) {
    return {said(utterance) + QStringLiteral("What does the user want the assistant to do?"),
            QStringLiteral("mode"),
            {{QStringLiteral("stop listening and end the voice session"), QStringLiteral("deactivate")},
             {QStringLiteral("stop talking but keep listening"), QStringLiteral("interrupt_speech")},
             {QStringLiteral("keep listening: the request is about something else"), QStringLiteral("keep_active")},
             {QStringLiteral("unclear"), QStringLiteral("ambiguous")}}};
}

QList<Question> submitQuestions(const QString& utterance) {
    // Asked as one choice between sending and typing, the model took sending for most plain
    // requests to type, its leaning taken out or not; asked as these two, it read every plain
    // request of the benchmark as typing.
    QList<Question> questions;
    for (const QString& asked :
         {QStringLiteral("Does the user ask to press Enter?"), QStringLiteral("Does the user ask to send it?")})
        questions.append({said(utterance) + asked,
                          QStringLiteral("submit_mode"),
                          {{QStringLiteral("yes"), QStringLiteral("submit")},
                           {QStringLiteral("no"), QStringLiteral("insert_only")}}});
    return questions;
}

std::optional<std::vector<double>> Priors::find(const QString& form) const {
    std::lock_guard lock(m_mutex);
    const auto kept = m_scores.constFind(form);
    return kept == m_scores.cend() ? std::nullopt : std::optional(*kept);
}

void Priors::keep(const QString& form, const std::vector<double>& scores) {
    std::lock_guard lock(m_mutex);
    m_scores.insert(form, scores);
}

Question whichApp(const QString& utterance, const QList<App>& apps) {
    // Asked without the word "text", which one app's name holds.
    Question question{
        said(utterance) + QStringLiteral("Which of these apps is the request for?"), QStringLiteral("target_key"), {}};
    for (const App& app : apps) question.options.append({app.name, app.key});
    question.options.append({QStringLiteral("none of them"), QStringLiteral("none")});
    return question;
}

QString confidence(double share) {
    if (share >= 0.8) return QStringLiteral("high");
    if (share >= 0.5) return QStringLiteral("medium");
    return QStringLiteral("low");
}

namespace {

// Each word's start and end, and the cuts of a payload among them as its first and last word.
struct Words {
    QList<std::pair<qsizetype, qsizetype>> bounds;
    QList<std::pair<qsizetype, qsizetype>> cuts;
};

Words wordsOf(const QString& utterance) {
    Words words;
    for (qsizetype i = 0; i < utterance.size();) {
        while (i < utterance.size() && utterance[i].isSpace()) ++i;
        if (i == utterance.size()) break;
        const qsizetype start = i;
        while (i < utterance.size() && !utterance[i].isSpace()) ++i;
        words.bounds.append({start, i});
    }
    const qsizetype n = words.bounds.size();
    if (n == 0 || n > kUtteranceWords) return words;
    for (qsizetype first = 0; first < n && first <= kRoutingWords; ++first)
        for (qsizetype last = std::max(first, n - 1 - kRoutingWords); last < n; ++last)
            words.cuts.append({first, last});
    return words;
}

const QStringList kLayouts = {QStringLiteral("unchanged"), QStringLiteral("space"), QStringLiteral("newline"),
                              QStringLiteral("blank_line"), QStringLiteral("tab")};

QStringList closed(std::initializer_list<const char*> values) {
    QStringList list;
    for (const char* value : values) list.append(QString::fromLatin1(value));
    return list;
}

bool isText(const OnDeviceGenerationSchema& schema, const QString& name) {
    const OnDeviceGenerationSchema::Property* property = member(schema, name);
    return property && property->schema.kind == OnDeviceGenerationSchema::Kind::string;
}

Question operation(const QString& utterance) {
    return {said(utterance) + QStringLiteral("What should be done in the app?"),
            QStringLiteral("operation"),
            {{QStringLiteral("put text into it: type, write, paste or send it"), QStringLiteral("deliver")},
             {QStringLiteral("control it: open, close, switch or press something"), QStringLiteral("control")},
             {QStringLiteral("a task of several steps"), QStringLiteral("workflow")}}};
}

Question surface(const QString& utterance) {
    return {said(utterance) + QStringLiteral("Who should carry out the request?"),
            QStringLiteral("intent_surface"),
            {{QStringLiteral("the assistant, by answering the user"), QStringLiteral("assistant_response")},
             {QStringLiteral("the assistant's own windows or settings"), QStringLiteral("quillmere_surface")},
             {QStringLiteral("no one: it is not a request"), QStringLiteral("none")}}};
}

// The softmax of the best of `scores`, log-probabilities of whole answers: the model's doubt
// among them.
double shareOf(const std::vector<double>& scores, double best) {
    double total = 0;
    for (const double score : scores) total += std::exp(score - best);
    return 1.0 / total;
}

// The option `scores` rank first (the earlier on a tie) and its share.
std::optional<Reading> likeliest(const Question& question, const std::vector<double>& scores) {
    if (scores.empty() || scores.size() != std::size_t(question.options.size())) return std::nullopt;
    const auto best = std::ranges::max_element(scores);
    if (!std::isfinite(*best)) return std::nullopt;
    return Reading{question.options[std::distance(scores.begin(), best)].value, shareOf(scores, *best)};
}

// Short questions put to one model, each option weighed whole; none once stopped.
class Asker {
public:
    Asker(const T5Chat& chat, Priors& priors, std::stop_token stop)
        : m_chat(chat), m_priors(priors), m_stop(std::move(stop)) {}

    std::optional<Reading> take(const Question& question) const {
        const std::optional<std::vector<double>> weighed = scores(question);
        return weighed ? likeliest(question, *weighed) : std::nullopt;
    }

    // Each option's score less its score over a content-free utterance (`blank`, the same
    // question about ""), so that the model's leaning toward an option whatever was said does
    // not choose it.
    std::optional<Reading> takeCalibrated(const Question& question, const Question& blank) const {
        std::optional<std::vector<double>> prior = m_priors.find(blank.prompt());
        if (!prior) {
            prior = scores(blank);
            if (!prior) return std::nullopt;
            m_priors.keep(blank.prompt(), *prior);
        }
        std::optional<std::vector<double>> weighed = scores(question);
        if (!weighed || weighed->size() != prior->size()) return std::nullopt;
        for (std::size_t i = 0; i < weighed->size(); ++i) (*weighed)[i] -= (*prior)[i];
        return likeliest(question, *weighed);
    }

    // The log-probability of each option, written whole as the answer.
    std::optional<std::vector<double>> scores(const Question& question) const {
        if (question.options.isEmpty()) return std::nullopt;
        const std::optional<T5Model::Encoded> read = m_chat.read(question.prompt(), m_stop);
        if (!read) return std::nullopt;
        return m_chat.weigh(*read, question.words(), m_stop);
    }

    // The routing words around the payload, chosen among the utterance's own cuts, with the
    // chosen cut's share: the payloads beginning at one word weighed in one pass.
    std::optional<std::pair<Split, double>> split(const QString& utterance) const {
        const Words words = wordsOf(utterance);
        if (words.cuts.isEmpty()) return std::nullopt;
        const std::optional<T5Model::Encoded> read = m_chat.read(
            said(utterance) + QStringLiteral("What is the text to be typed or sent, word for word?"), m_stop);
        if (!read) return std::nullopt;
        std::vector<double> scores;
        for (qsizetype i = 0; i < words.cuts.size();) {
            const qsizetype first = words.cuts[i].first;
            const qsizetype begin = words.bounds[first].first;
            std::vector<qsizetype> ends;
            for (; i < words.cuts.size() && words.cuts[i].first == first; ++i)
                ends.push_back(words.bounds[words.cuts[i].second].second - begin);
            const std::optional<std::vector<double>> weighed =
                m_chat.weighBeginnings(*read, utterance.mid(begin, ends.back()), ends, m_stop);
            if (!weighed) return std::nullopt;
            // Each token lowers a payload's log-probability, so the whole sum takes the shortest
            // payloads and the mean the longest: the sum over the root of the tokens (the end's
            // among them) weighs them between.
            for (std::size_t k = 0; k < ends.size(); ++k)
                scores.push_back(
                    (*weighed)[k] /
                    std::sqrt(double(m_chat.tokenizer().encode(utterance.mid(begin, ends[k])).size() + 1)));
        }
        const auto best = std::ranges::max_element(scores);  // the earlier on a tie
        if (!std::isfinite(*best)) return std::nullopt;
        return std::pair{splits(utterance)[std::distance(scores.begin(), best)], shareOf(scores, *best)};
    }

    // One yes asks for Enter, with the surest yes's share; typing alone needs every no, and
    // has the least sure one's.
    std::optional<Reading> submitMode(const QString& utterance) const {
        const QList<Question> asked = submitQuestions(utterance);
        const QList<Question> blank = submitQuestions(QString());
        std::optional<Reading> yes;
        std::optional<Reading> no;
        for (qsizetype i = 0; i < asked.size(); ++i) {
            const std::optional<Reading> answer = takeCalibrated(asked[i], blank[i]);
            if (!answer) return std::nullopt;
            if (answer->value == u"submit") {
                if (!yes || answer->share > yes->share) yes = answer;
            } else if (!no || answer->share < no->share) {
                no = answer;
            }
        }
        return yes ? yes : no;
    }

private:
    const T5Chat& m_chat;
    Priors& m_priors;
    std::stop_token m_stop;
};

bool isIntentSchema(const OnDeviceGenerationSchema& schema) {
    return membersAre(schema, {QStringLiteral("mode"), QStringLiteral("confidence")}) &&
           offers(schema, QStringLiteral("mode"),
                  closed({"deactivate", "interrupt_speech", "keep_active", "ambiguous"})) &&
           offers(schema, QStringLiteral("confidence"), closed({"high", "medium", "low"}));
}

// The members that place a payload: its routing words and its layouts.
bool placesPayload(const OnDeviceGenerationSchema& schema) {
    return isText(schema, QStringLiteral("routing_prefix")) && isText(schema, QStringLiteral("routing_suffix")) &&
           offers(schema, QStringLiteral("leading_layout"), kLayouts) &&
           offers(schema, QStringLiteral("trailing_layout"), kLayouts);
}

// The routing words `split` cuts and the layouts' default: weighed, the model put a tab or a
// space around most payloads.
void placePayload(QJsonObject& answer, const Split& split) {
    answer.insert(QStringLiteral("routing_prefix"), split.prefix);
    answer.insert(QStringLiteral("routing_suffix"), split.suffix);
    answer.insert(QStringLiteral("leading_layout"), QStringLiteral("unchanged"));
    answer.insert(QStringLiteral("trailing_layout"), QStringLiteral("unchanged"));
}

bool isPayloadSchema(const OnDeviceGenerationSchema& schema) {
    return membersAre(schema, closed({"routing_prefix", "routing_suffix", "leading_layout", "trailing_layout",
                                      "submit_mode"})) &&
           placesPayload(schema) &&
           offers(schema, QStringLiteral("submit_mode"), closed({"submit", "insert_only", "unclear"}));
}

bool isWhichAppSchema(const OnDeviceGenerationSchema& schema) {
    const OnDeviceGenerationSchema::Property* target = member(schema, QStringLiteral("target_key"));
    return membersAre(schema, closed({"intent_surface", "operation", "target_key", "submit_mode", "confidence",
                                      "routing_prefix", "routing_suffix", "leading_layout", "trailing_layout",
                                      "destination", "repeat_mode"})) &&
           offers(schema, QStringLiteral("intent_surface"),
                  closed({"assistant_response", "external_app", "quillmere_surface", "none"})) &&
           offers(schema, QStringLiteral("operation"),
                  closed({"deliver", "control", "workflow", "continue_workflow", "workflow_status", "quillmere_surface",
                          "none"})) &&
           target && target->schema.kind == OnDeviceGenerationSchema::Kind::choice &&
           !target->schema.choices.isEmpty() && target->schema.choices.last() == u"none" &&
           offers(schema, QStringLiteral("submit_mode"), closed({"submit", "insert_only", "none"})) &&
           offers(schema, QStringLiteral("confidence"), closed({"high", "medium", "low"})) && placesPayload(schema) &&
           isText(schema, QStringLiteral("destination")) &&
           offers(schema, QStringLiteral("repeat_mode"), closed({"deduplicate", "repeat"}));
}

std::optional<QJsonObject> answerIntent(const Asker& asker, const QString& prompt) {
    const std::optional<QString> utterance = taggedUtterance(prompt);
    if (!utterance || utterance->trimmed().isEmpty()) return std::nullopt;
    const std::optional<Reading> mode = asker.take(intent(*utterance));
    if (!mode) return std::nullopt;
    return QJsonObject{{QStringLiteral("mode"), mode->value}, {QStringLiteral("confidence"), confidence(mode->share)}};
}

std::optional<QJsonObject> answerPayload(const Asker& asker, const QString& prompt) {
    const std::optional<QString> utterance =
        closingUtterance(prompt, QStringLiteral("\nVoice command: \""), QStringLiteral("\""));
    if (!utterance || utterance->trimmed().isEmpty()) return std::nullopt;
    const std::optional<std::pair<Split, double>> split = asker.split(*utterance);
    if (!split) return std::nullopt;
    const std::optional<Reading> submit = asker.submitMode(*utterance);
    if (!submit) return std::nullopt;
    QJsonObject answer{{QStringLiteral("submit_mode"), submit->value}};
    placePayload(answer, split->first);
    return answer;
}

// Each candidate's key and the first of its spoken names, from the prompt's candidate lines.
std::optional<QList<App>> candidates(const QString& prompt, const QStringList& keys) {
    QList<App> apps;
    for (const QString& key : keys) {
        if (key == u"none") continue;
        const QString opening = QLatin1Char('\n') + key + QStringLiteral(": ");
        const qsizetype at = prompt.indexOf(opening);
        if (at < 0) return std::nullopt;
        const qsizetype start = at + opening.size();
        const qsizetype end = prompt.indexOf(QLatin1Char('\n'), start);
        const QString names = prompt.mid(start, end < 0 ? -1 : end - start);
        const QString name = names.section(QStringLiteral(" | "), 0, 0).trimmed();
        if (name.isEmpty()) return std::nullopt;
        apps.append({name, key});
    }
    return apps;
}

std::optional<QJsonObject> answerWhichApp(const Asker& asker, const QString& prompt,
                                          const OnDeviceGenerationSchema& schema) {
    const std::optional<QString> utterance = taggedUtterance(prompt);
    if (!utterance || utterance->trimmed().isEmpty()) return std::nullopt;
    const std::optional<QList<App>> apps =
        candidates(prompt, member(schema, QStringLiteral("target_key"))->schema.choices);
    if (!apps) return std::nullopt;
    const std::optional<Reading> target = asker.take(whichApp(*utterance, *apps));
    if (!target) return std::nullopt;
    QJsonObject answer{{QStringLiteral("target_key"), target->value},
                       {QStringLiteral("confidence"), confidence(target->share)},
                       {QStringLiteral("submit_mode"), QStringLiteral("none")},
                       {QStringLiteral("destination"), QString()},
                       // Another copy only when asked for plainly: the schema's default.
                       {QStringLiteral("repeat_mode"), QStringLiteral("deduplicate")}};
    placePayload(answer, {});
    if (target->value == u"none") {
        // For no app: the assistant's reply, its own surface, or nothing to do.
        const std::optional<Reading> who = asker.take(surface(*utterance));
        if (!who) return std::nullopt;
        answer.insert(QStringLiteral("intent_surface"), who->value);
        answer.insert(QStringLiteral("operation"), who->value == u"quillmere_surface"
                                                       ? QStringLiteral("quillmere_surface")
                                                       : QStringLiteral("none"));
        return answer;
    }
    answer.insert(QStringLiteral("intent_surface"), QStringLiteral("external_app"));
    const std::optional<Reading> done = asker.take(operation(*utterance));
    if (!done) return std::nullopt;
    answer.insert(QStringLiteral("operation"), done->value);
    if (done->value != u"deliver") return answer;
    // Text to deliver: its routing words and submit mode as a payload's, the answer as sure as
    // the least sure of the choices it rests on.
    const std::optional<std::pair<Split, double>> split = asker.split(*utterance);
    const std::optional<Reading> submit = split ? asker.submitMode(*utterance) : std::nullopt;
    if (!submit) return std::nullopt;
    placePayload(answer, split->first);
    answer.insert(QStringLiteral("submit_mode"), submit->value);
    answer.insert(QStringLiteral("confidence"),
                  confidence(std::min({target->share, done->share, split->second, submit->share})));
    return answer;
}

}  // namespace

QList<Split> splits(const QString& utterance) {
    const Words words = wordsOf(utterance);
    const qsizetype n = words.bounds.size();
    QList<Split> cuts;
    for (const auto& [first, last] : words.cuts) {
        const qsizetype begin = words.bounds[first].first;
        cuts.append({first == 0 ? QString() : utterance.left(words.bounds[first - 1].second),
                     utterance.mid(begin, words.bounds[last].second - begin),
                     last == n - 1 ? QString() : utterance.mid(words.bounds[last + 1].first)});
    }
    return cuts;
}

std::optional<Reading> submitMode(const T5Chat& chat, Priors& priors, const QString& utterance, std::stop_token stop) {
    return Asker(chat, priors, std::move(stop)).submitMode(utterance);
}

std::optional<QByteArray> answer(const T5Chat& chat, Priors& priors, const QString& prompt,
                                 const OnDeviceGenerationSchema& schema, std::stop_token stop) {
    const Asker asker(chat, priors, std::move(stop));
    std::optional<QJsonObject> answered;
    if (isIntentSchema(schema))
        answered = answerIntent(asker, prompt);
    else if (isPayloadSchema(schema))
        answered = answerPayload(asker, prompt);
    else if (isWhichAppSchema(schema))
        answered = answerWhichApp(asker, prompt, schema);
    // Any other schema asks for what these questions cannot give soundly.
    if (!answered) return std::nullopt;
    return inSchemaOrder(*answered, schema);
}

}  // namespace qm::ShortQuestions
