#pragma once

#include <QList>
#include <QString>

#include "Agents/Installers/CursorAgentInstallError.h"

// The extracted Cursor agent package before any command link points at it: its
// launcher has the reviewed local-node wrapper shape, its entry script and manifest
// are plain files, and each native component is the one reviewed for this build.
// Changes nothing on disk. Blocking; any thread.
namespace qm::CursorAgentVerifiedInstaller {

inline constexpr qsizetype wrapperMaximumBytes = 65'536;

// The reviewed SHA-256 of each native component, and the platform part of the module
// names ("linux-x64" in "merkle-tree-napi.linux-x64.node").
struct ReviewedComponents {
    QString componentStem;
    QString pty;
    QString spawnHelper;
    QString sqlite;
    QString rg;
    QString merkleTree;
    QString fileService;
    QString node;

    static ReviewedComponents build();
};

// The launcher's text passes the reviewed shape.
bool wrapperShapeIsReviewed(const QByteArray& text);

// Every check in order; the first failure.
Expected<void> verifyPackage(const QString& root, const ReviewedComponents& reviewed = ReviewedComponents::build());

}  // namespace qm::CursorAgentVerifiedInstaller
