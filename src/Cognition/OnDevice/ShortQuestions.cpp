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

// The utterance the deactivation question closes with, inside its tags.
std::optional<QString> taggedUtterance(const QString& prompt) {
    static const QString open = QStringLiteral("<utterance>");
    static const QString close = QStringLiteral("</utterance>");
    const qsizetype begin = prompt.lastIndexOf(open);
    if (begin < 0 || !prompt.endsWith(close)) return std::nullopt;
    const qsizetype start = begin + open.size();
    return prompt.mid(start, prompt.size() - close.size() - start);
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

Question submitMode(const QString& utterance) {
    return {said(utterance) + QStringLiteral("Does the user want the text sent (typed, then Enter pressed), or only "
                                             "typed without sending?"),
            QStringLiteral("submit_mode"),
            {{QStringLiteral("sent"), QStringLiteral("submit")},
             {QStringLiteral("only typed"), QStringLiteral("insert_only")},
             {QStringLiteral("unclear"), QStringLiteral("unclear")}}};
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

std::optional<QByteArray> answer(const T5Chat& chat, const QString& prompt, const OnDeviceGenerationSchema& schema,
                                 std::stop_token stop) {
    // Only the deactivation question is whole from its closed members; the others require
    // free text (routing words) a short question cannot give soundly.
    const bool isIntent = membersAre(schema, {QStringLiteral("mode"), QStringLiteral("confidence")}) &&
                          offers(schema, QStringLiteral("mode"),
                                 {QStringLiteral("deactivate"), QStringLiteral("interrupt_speech"),
                                  QStringLiteral("keep_active"), QStringLiteral("ambiguous")}) &&
                          offers(schema, QStringLiteral("confidence"),
                                 {QStringLiteral("high"), QStringLiteral("medium"), QStringLiteral("low")});
    if (!isIntent) return std::nullopt;
    const std::optional<QString> utterance = taggedUtterance(prompt);
    if (!utterance || utterance->trimmed().isEmpty()) return std::nullopt;
    const Question question = intent(*utterance);
    const std::optional<T5Model::Encoded> read = chat.read(question.prompt(), stop);
    if (!read) return std::nullopt;
    const std::optional<std::vector<double>> scores = chat.weigh(*read, question.words(), stop);
    if (!scores || scores->empty()) return std::nullopt;
    const auto best = std::ranges::max_element(*scores);  // the earlier on a tie
    if (!std::isfinite(*best)) return std::nullopt;
    // The confidence is the chosen value's share of the options' probability: the softmax of
    // their whole-value log-probabilities, so that it reads the model's doubt among them.
    double total = 0;
    for (const double score : *scores) total += std::exp(score - *best);
    const QJsonObject answered{
        {question.member, question.options[std::distance(scores->begin(), best)].value},
        {QStringLiteral("confidence"), confidence(1.0 / total)},
    };
    return inSchemaOrder(answered, schema);
}

}  // namespace qm::ShortQuestions
