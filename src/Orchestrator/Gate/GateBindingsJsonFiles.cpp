#include "Orchestrator/Gate/GateBindingsJsonParts.h"

#include <charconv>

#include "Orchestrator/Gate/GateKeys.h"

namespace qm::GateBindingsJson::Parts {

namespace {

using namespace GateKeys;

// Device and inode numbers travel as decimal text: a JSON number cannot hold every 64-bit value.
std::optional<std::uint64_t> decimal(const BoundArgs& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isString()) return std::nullopt;
    const QByteArray digits = value.toString().toLatin1();
    if (digits.isEmpty()) return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.constData(), digits.constData() + digits.size(), number);
    if (error != std::errc() || end != digits.constData() + digits.size()) return std::nullopt;
    return number;
}

}  // namespace

void readFileTarget(const BoundArgs& args, GateBindings& bindings) {
    const QJsonValue path = args.value(kFsPath);
    const QJsonValue kindText = args.value(kFsKind);
    const std::optional<std::uint64_t> device = decimal(args, kFsDevice);
    const std::optional<std::uint64_t> inode = decimal(args, kFsInode);
    const std::optional<BoundFilesystemEntry::Kind> kind =
        kindText.isString() ? BoundFilesystemEntry::kindFromRawValue(kindText.toString()) : std::nullopt;
    if (!path.isString() || path.toString().isEmpty() || !device || !inode || !kind) return;
    bindings.fileEntry = BoundFilesystemEntry{path.toString(), *device, *inode, *kind};
}

void writeFileTarget(QJsonObject& args, const GateBindings& bindings) {
    const std::optional<BoundFilesystemEntry>& entry = bindings.fileEntry;
    if (!entry) return;
    args.insert(kFsPath, entry->canonicalPath);
    args.insert(kFsDevice, QString::number(entry->device));
    args.insert(kFsInode, QString::number(entry->inode));
    args.insert(kFsKind, BoundFilesystemEntry::rawValue(entry->kind));
}

const QStringList& fileTargetKeys() {
    static const QStringList keys{kFsPath, kFsDevice, kFsInode, kFsKind};
    return keys;
}

}  // namespace qm::GateBindingsJson::Parts
