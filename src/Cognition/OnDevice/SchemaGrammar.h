#pragma once

#include "LocalModels/Llama/LlamaChat.h"
#include "Platform/OnDeviceLanguageModel.h"

namespace qm {

// The JSON texts that are instances of a generation schema, as a constraint on each step of a
// local model's answer: objects with their members in the schema's order (an optional one may
// be left out), choices among their strings, integers within their range, numbers, Booleans,
// strings, and arrays within their bounds. No white space but one space after a colon or a
// comma, so every accepted answer parses and the model cannot pad it forever.
class SchemaGrammar final : public TextConstraint {
public:
    explicit SchemaGrammar(OnDeviceGenerationSchema root) : m_root(std::move(root)) {}

    Verdict judge(QByteArrayView text) const override;
    // Each choice still open as the rest of its JSON form, with the one space a value may
    // start with where the text ends before it.
    std::vector<QByteArray> closedChoices(QByteArrayView text) const override;
    // Where the text ends between an object's members and the next is required (or none is
    // left), its name and colon (or the closing brace).
    QByteArray forcedText(QByteArrayView text) const override;
    // The form an answer takes, written for the model to read: {"mode": "stop" | "start", …}.
    static QString outline(const OnDeviceGenerationSchema& node);

private:
    OnDeviceGenerationSchema m_root;
};

}  // namespace qm
