#include "Support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtGlobal>

namespace qm::test {

void useAHomeWhereThereIsNone() {
    const QString path = qEnvironmentVariable("HOME");
    const QFileInfo home(path);
    if (!path.isEmpty() && home.isDir() && home.isWritable()) return;
    static QTemporaryDir own(QDir::tempPath() + QStringLiteral("/quillmere-test-home-XXXXXX"));
    if (own.isValid()) qputenv("HOME", QFile::encodeName(own.path()));
}

}  // namespace qm::test
