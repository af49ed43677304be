#include "RemoteKit/Protocol/RemoteRequest.h"

using namespace Qt::StringLiterals;

namespace qm {

namespace {

struct KeyBytes {
    std::string_view name;
    std::string_view bytes;
};

constexpr std::array<KeyBytes, 21> kKeyBytes{{
    {"enter", "\r"},     {"esc", "\x1b"},
    {"tab", "\t"},       {"shift-tab", "\x1b[Z"},
    {"up", "\x1b[A"},    {"down", "\x1b[B"},
    {"right", "\x1b[C"}, {"left", "\x1b[D"},
    {"ctrl-c", "\x03"},  {"backspace", "\x7f"},
    {"y", "y"},          {"n", "n"},
    {"1", "1"},          {"2", "2"},
    {"3", "3"},          {"4", "4"},
    {"5", "5"},          {"6", "6"},
    {"7", "7"},          {"8", "8"},
    {"9", "9"},
}};

}  // namespace

std::optional<QByteArray> remoteKeyBytes(QStringView name) {
    for (const KeyBytes& key : kKeyBytes)
        if (name == QLatin1StringView(key.name.data(), qsizetype(key.name.size())))
            return QByteArray(key.bytes.data(), qsizetype(key.bytes.size()));
    return std::nullopt;
}

void RemoteArgs::encode(RemoteObjectWriter& writer) const {
    writer.text("sessionId"_L1, sessionId);
    writer.text("workspaceId"_L1, workspaceId);
    writer.text("text"_L1, text);
    writer.boolean("submit"_L1, submit);
    writer.enumeration("agent"_L1, agent);
    writer.text("approvalId"_L1, approvalId);
    writer.text("optionId"_L1, optionId);
    writer.text("uploadId"_L1, uploadId);
    writer.text("fileName"_L1, fileName);
    writer.text("mimeType"_L1, mimeType);
    writer.integer("chunkIndex"_L1, chunkIndex);
    writer.integer("chunkCount"_L1, chunkCount);
    writer.text("data"_L1, data);
    writer.texts("attachmentIds"_L1, attachmentIds);
    writer.boolean("voiceMessage"_L1, voiceMessage);
    writer.text("queueId"_L1, queueId);
    writer.enumeration("presentation"_L1, presentation);
    writer.texts("features"_L1, features);
    writer.enumeration("view"_L1, view);
}

RemoteArgs RemoteArgs::decode(RemoteObjectReader& reader) {
    RemoteArgs args;
    args.sessionId = reader.optionalText("sessionId"_L1);
    args.workspaceId = reader.optionalText("workspaceId"_L1);
    args.text = reader.optionalText("text"_L1);
    args.submit = reader.optionalBoolean("submit"_L1);
    args.agent = reader.optionalEnumeration<RemoteAgentKind>("agent"_L1);
    args.approvalId = reader.optionalText("approvalId"_L1);
    args.optionId = reader.optionalText("optionId"_L1);
    args.uploadId = reader.optionalText("uploadId"_L1);
    args.fileName = reader.optionalText("fileName"_L1);
    args.mimeType = reader.optionalText("mimeType"_L1);
    args.chunkIndex = reader.optionalInteger("chunkIndex"_L1);
    args.chunkCount = reader.optionalInteger("chunkCount"_L1);
    args.data = reader.optionalText("data"_L1);
    args.attachmentIds = reader.optionalTexts("attachmentIds"_L1);
    args.voiceMessage = reader.optionalBoolean("voiceMessage"_L1);
    args.queueId = reader.optionalText("queueId"_L1);
    args.presentation = reader.optionalEnumeration<RemotePresentation>("presentation"_L1);
    args.features = reader.optionalTexts("features"_L1);
    args.view = reader.optionalEnumeration<RemotePresentation>("view"_L1);
    return args;
}

void RemoteRequest::encode(RemoteObjectWriter& writer) const {
    writer.integer("id"_L1, id);
    writer.enumeration("op"_L1, op);
    writer.record("args"_L1, args);
}

RemoteRequest RemoteRequest::decode(RemoteObjectReader& reader) {
    RemoteRequest request;
    request.id = reader.integer("id"_L1);
    request.op = reader.enumeration<RemoteOp>("op"_L1);
    request.args = reader.record<RemoteArgs>("args"_L1);
    return request;
}

}  // namespace qm
