#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

// The tree's own sources, read by the house's rule tests.
namespace qm::test {

struct SourceFile {
    QString path;  // from src/
    QString text;
};

// Every file below src/ whose name matches one of `patterns`.
inline QList<SourceFile> readSourceTree(const QStringList& patterns) {
    const QDir root(QStringLiteral(QM_SOURCE_TREE_DIR));
    QList<SourceFile> read;
    for (QDirIterator it(root.path(), patterns, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        read.append({root.relativeFilePath(path), QString::fromUtf8(file.readAll())});
    }
    return read;
}

}  // namespace qm::test
