#include "LocalModels/Llama/ChatTemplate.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace qm {

std::expected<ChatTemplate, ModelFileError> ChatTemplate::load(const QString& modelDirectory,
                                                               const ByteLevelTokenizer& tokenizer) {
    const QString path = QDir(modelDirectory).filePath(QStringLiteral("tokenizer_config.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(ModelFileError{path, "cannot be opened"});
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    const QString source = object.value("chat_template").toString();
    const bool markers = source.contains(QLatin1String("'<|im_start|>' + message['role'] + '\n'")) &&
                         source.contains(QLatin1String("message['content'] + '<|im_end|>' + '\n'")) &&
                         source.contains(QLatin1String("'<|im_start|>assistant\n'"));
    if (!markers)
        return std::unexpected(ModelFileError{path, "holds a chat template of a form this reader does not know"});
    ChatTemplate chat;
    const std::optional<int> start = tokenizer.id(QStringLiteral("<|im_start|>"));
    const std::optional<int> end = tokenizer.id(QStringLiteral("<|im_end|>"));
    if (!start || !end) return std::unexpected(ModelFileError{path, "names message markers the vocabulary lacks"});
    chat.m_start = *start;
    chat.m_end = *end;
    // The system message the template writes when a conversation brings none.
    static const QRegularExpression defaultSystem(QStringLiteral(R"('<\|im_start\|>system\n(.*?)<\|im_end\|>\n')"));
    const QRegularExpressionMatch match = defaultSystem.match(source);
    if (match.hasMatch()) chat.m_defaultSystem = match.captured(1);
    return chat;
}

std::size_t ChatTemplate::closingLength(const ByteLevelTokenizer& tokenizer) const {
    // The end marker, its line break, the start marker and the answer's opening.
    return 2 + tokenizer.encode(QStringLiteral("\n")).size() + tokenizer.encode(QStringLiteral("assistant\n")).size();
}

std::vector<int> ChatTemplate::prompt(const std::vector<Message>& messages, const ByteLevelTokenizer& tokenizer) const {
    std::vector<int> tokens;
    const auto add = [&](const QString& role, const QString& content) {
        tokens.push_back(m_start);
        const std::vector<int> body = tokenizer.encode(role + QLatin1Char('\n') + content);
        tokens.insert(tokens.end(), body.begin(), body.end());
        tokens.push_back(m_end);
        const std::vector<int> lineBreak = tokenizer.encode(QStringLiteral("\n"));
        tokens.insert(tokens.end(), lineBreak.begin(), lineBreak.end());
    };
    if (!m_defaultSystem.isEmpty() && (messages.empty() || messages.front().role != QLatin1String("system")))
        add(QStringLiteral("system"), m_defaultSystem);
    for (const Message& message : messages) add(message.role, message.content);
    tokens.push_back(m_start);
    const std::vector<int> opening = tokenizer.encode(QStringLiteral("assistant\n"));
    tokens.insert(tokens.end(), opening.begin(), opening.end());
    return tokens;
}

}  // namespace qm
