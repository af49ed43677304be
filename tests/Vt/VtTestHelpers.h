#pragma once

#include <ostream>
#include <string_view>

#include <QByteArrayView>
#include <QString>

#include "Vt/VtEmulator.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace qm::test {

inline void feed(VtEmulator& emulator, std::string_view bytes) {
    emulator.feed(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

inline std::vector<QString> visibleRows(const VtScreen& screen) {
    std::vector<QString> rows;
    for (int row = 0; row < screen.rows(); ++row) rows.push_back(screen.rowText(row));
    return rows;
}

}  // namespace qm::test
