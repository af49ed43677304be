#pragma once

#include <optional>

#include <QList>
#include <QString>

namespace qm {

// One field of an agent's structured question (a form the user fills in).
struct AgentChatQuestionField {
    struct Option {
        QString id;
        QString label;
        QString detail;

        friend bool operator==(const Option&, const Option&) = default;
    };

    QString id;
    QString title;
    QString detail;
    QList<Option> options;
    bool allowsOther = false;
    bool secret = false;
    bool multiple = false;
    bool required = false;
    QString type;

    friend bool operator==(const AgentChatQuestionField&, const AgentChatQuestionField&) = default;
};

// A structured question an agent waits on; `method` is the agent's request it answers.
struct AgentChatQuestionRequest {
    QString id;
    QString title;
    QList<AgentChatQuestionField> fields;
    QString method;
    std::optional<QString> url;
    std::optional<QString> schemaJSON;

    friend bool operator==(const AgentChatQuestionRequest&, const AgentChatQuestionRequest&) = default;
};

}  // namespace qm
