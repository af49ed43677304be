#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>

// Small ustar archives written header by header, and gzip files made of them by the
// system's gzip, for the Cursor agent archive tests.
namespace qm::CursorAgentArchiveFixtures {

struct Member {
    QByteArray name;
    char type = '0';
    QByteArray data;
    QByteArray prefix;
    int mode = 0644;
};

inline QList<QByteArray> componentNames(const QByteArray& stem) {
    return {"pty.node",
            "spawn-helper",
            "node_sqlite3.node",
            "rg",
            "merkle-tree-napi." + stem + ".node",
            "file_service." + stem + ".node",
            "node"};
}

inline void putField(QByteArray& header, int offset, const QByteArray& value) {
    header.replace(offset, value.size(), value);
}

inline QByteArray octal(qint64 value, int width) {
    return QByteArray::number(value, 8).rightJustified(width - 1, '0') + '\0';
}

// Writes the checksum as six octal digits, a NUL and a space.
inline void seal(QByteArray& header) {
    header.replace(148, 8, QByteArray(8, ' '));
    qint64 sum = 0;
    for (const char byte : header) sum += static_cast<unsigned char>(byte);
    putField(header, 148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
}

inline QByteArray header(const Member& member, qint64 declaredSize) {
    QByteArray block(512, '\0');
    putField(block, 0, member.name);
    putField(block, 100, octal(member.mode, 8));
    putField(block, 108, octal(0, 8));
    putField(block, 116, octal(0, 8));
    putField(block, 124, octal(declaredSize, 12));
    putField(block, 136, octal(0, 12));
    block[156] = member.type;
    putField(block, 257, QByteArray("ustar\0", 6));
    putField(block, 263, "00");
    putField(block, 345, member.prefix);
    seal(block);
    return block;
}

inline QByteArray padded(QByteArray data) {
    if (data.size() % 512 != 0) data.append(QByteArray(512 - data.size() % 512, '\0'));
    return data;
}

inline QByteArray tar(const QList<Member>& members) {
    QByteArray archive;
    for (const Member& member : members) archive += header(member, member.data.size()) + padded(member.data);
    return archive + QByteArray(1024, '\0');
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The gzip stream of `bytes`, made by /usr/bin/gzip.
inline QByteArray gzip(const QByteArray& bytes) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/gzip"), {QStringLiteral("-nc")});
    process.write(bytes);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    return process.readAllStandardOutput();
}

// A launcher of the reviewed shape that answers --version with `version`.
inline QByteArray wrapper(const QByteArray& version = "2026.07.09-a3815c0") {
    return "#!/usr/bin/env bash\nset -euo pipefail\nSCRIPT_DIR=\"$(cd \"$(dirname \"$0\")\" && pwd)\"\n"
           "NODE_BIN=\"$SCRIPT_DIR/node\"\n"
           "if [ \"${1:-}\" = --version ]; then printf '%s\\n' '" +
           version + "'; exit 0; fi\nexec \"$NODE_BIN\" \"$SCRIPT_DIR/index.js\" \"$@\"\n";
}

// A package with the launcher and every file the package check reads; each native
// component holds "binary " and its name.
inline QList<Member> packageMembers(const QByteArray& stem = "linux-x64", const QByteArray& launcher = wrapper()) {
    QList<Member> members{{"dist-package/", '5', {}, {}},
                          {"dist-package/cursor-agent", '0', launcher, {}, 0755},
                          {"dist-package/index.js", '0', "console.log('2026.07.09-a3815c0')\n", {}},
                          {"dist-package/package.json", '0', "{}\n", {}}};
    for (const QByteArray& name : componentNames(stem))
        members.append({"dist-package/" + name, '0', "binary " + name, {}});
    return members;
}

}  // namespace qm::CursorAgentArchiveFixtures
