#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace qm::HubCache {

// Where the model hub's clients keep what they download, so a model another program fetched
// is found: $HF_HUB_CACHE, else $HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub, else
// ~/.cache/huggingface/hub.
QString defaultRoot();
// The hub's address: $HF_ENDPOINT, else https://huggingface.co.
QString endpoint();

// A repository's folder: "models--org--name", holding blobs/, snapshots/<commit>/ and refs/.
QString repositoryFolder(const QString& root, const QString& repository);
// The commit a revision names: itself when it is a commit, else what refs/<revision> holds.
std::optional<QString> commitOf(const QString& root, const QString& repository, const QString& revision);
// The snapshot folder of the revision when it holds every one of `files`.
std::optional<QString> completeSnapshot(const QString& root, const QString& repository, const QString& revision,
                                        const QStringList& files);
// Whether `repository` is "org/name" of plain characters and `file` a relative path within it.
bool isPlainRepository(const QString& repository);
bool isPlainFile(const QString& file);

}  // namespace qm::HubCache
