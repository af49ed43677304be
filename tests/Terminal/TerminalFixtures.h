#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// The recorded output of the real agent programs kept in tests/Terminal/Fixtures.
namespace qm::test {

inline QString terminalFixturePath(const QString& name) {
    return QStringLiteral(QM_TERMINAL_FIXTURES_DIR) + u'/' + name;
}

// The fixture's lines without their line feeds; empty lines dropped.
inline QStringList terminalFixtureLines(const QString& name) {
    QFile file(terminalFixturePath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace qm::test
