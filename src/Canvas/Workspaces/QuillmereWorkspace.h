#pragma once

#include <optional>

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QUuid>

namespace qm {

// One workspace: a name bound to a local folder, where its terminals open, and
// to one canvas file named after its id. A plain value.
struct QuillmereWorkspace {
    QUuid id;
    QString name;
    QString folderPath;  // absolute, without a trailing slash
    QDateTime createdAt;
    QDateTime lastOpenedAt;

    // The folder's last path component, or the whole path when that is empty ("/").
    QString folderDisplayName() const;

    bool operator==(const QuillmereWorkspace&) const = default;
};

// The id in its stored form: 36 upper-case hexadecimal digits and hyphens.
// Empty for the null id, which no workspace has.
QString workspaceIdText(const QUuid& id);

// Reads an id only from its 8-4-4-4-12 hexadecimal form, either case. Braces,
// other lengths, any other character and the null id give none, so text that
// fails here never reaches a file path.
std::optional<QUuid> parseWorkspaceId(QStringView text);

}  // namespace qm
