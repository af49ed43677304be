#include "RemoteKit/Protocol/RemoteApproval.h"

using namespace Qt::StringLiterals;

namespace qm {

void RemoteApprovalOption::encode(RemoteObjectWriter& writer) const {
    writer.text("id"_L1, id);
    writer.text("label"_L1, label);
    writer.text("role"_L1, role);
}

RemoteApprovalOption RemoteApprovalOption::decode(RemoteObjectReader& reader) {
    RemoteApprovalOption option;
    option.id = reader.text("id"_L1);
    option.label = reader.text("label"_L1);
    option.role = reader.text("role"_L1);
    return option;
}

void RemoteApproval::encode(RemoteObjectWriter& writer) const {
    writer.text("id"_L1, id);
    writer.text("sessionId"_L1, sessionId);
    writer.enumeration("kind"_L1, kind);
    writer.text("title"_L1, title);
    writer.text("detail"_L1, detail);
    writer.records("options"_L1, options);
}

RemoteApproval RemoteApproval::decode(RemoteObjectReader& reader) {
    RemoteApproval approval;
    approval.id = reader.text("id"_L1);
    approval.sessionId = reader.text("sessionId"_L1);
    approval.kind = reader.enumeration<RemoteApprovalKind>("kind"_L1);
    approval.title = reader.text("title"_L1);
    approval.detail = reader.optionalText("detail"_L1);
    approval.options = reader.records<RemoteApprovalOption>("options"_L1);
    return approval;
}

}  // namespace qm
