#include "DispatchAuthority/Driver/CuaSessionManifest.h"

#include <QList>

namespace qm::CuaSessionManifest {
namespace {

// The tools a bounded session may run, in the order the daemon lists them.
const char* const kAllowedTools[] = {
    "check_permissions", "list_windows", "get_window_state", "click",
    "type_text",         "press_key",    "scroll",           "right_click",
    "double_click",      "drag",         "invoke_menu",      "set_value",
};

// YAML prints tab, line feed, carriage return, 0x20-0x7E, NEL and everything from 0xA0
// up except surrogates and U+FFFE/U+FFFF. NEL, the two separators and the byte-order mark
// are printable but break lines or vanish in some readers, so they are escaped as well.
bool printsLiterally(char32_t c) {
    if (c >= 0x20 && c <= 0x7E) return true;
    if (c < 0xA0) return false;
    return c != 0x2028 && c != 0x2029 && c != 0xFEFF && c != 0xFFFE && c != 0xFFFF;
}

// Short escapes only where every YAML reader knows them; the rest by code.
QString escaped(char32_t c) {
    switch (c) {
    case 0x00: return QStringLiteral("\\0");
    case 0x09: return QStringLiteral("\\t");
    case 0x0A: return QStringLiteral("\\n");
    case 0x0D: return QStringLiteral("\\r");
    default: break;
    }
    const QString hex = QString::number(uint(c), 16).toUpper();
    return c < 0x100 ? QStringLiteral("\\x") + hex.rightJustified(2, QLatin1Char('0'))
                     : QStringLiteral("\\u") + hex.rightJustified(4, QLatin1Char('0'));
}

}  // namespace

bool isScreenshotDirectory(const QString& directory, const QString& runtimeRoot) {
    if (!runtimeRoot.startsWith(QLatin1Char('/'))) return false;
    QString prefix = runtimeRoot;
    if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    prefix += QLatin1String(runtimeFolderPrefix);
    return directory.startsWith(prefix) && !directory.contains(QLatin1String(".."));
}

QString text(const QStringList& appIds, const std::optional<QString>& screenshotDirectory, const QString& runtimeRoot,
             const Terms& terms) {
    QStringList lines{
        QStringLiteral("version: 2"),
        QStringLiteral("mode: bounded"),
        QStringLiteral("expires_after: %1m").arg(terms.expiresAfterMinutes),
        QStringLiteral("idle_timeout: %1m").arg(terms.idleTimeoutMinutes),
        QString(),
        QStringLiteral("allow:"),
        QStringLiteral("  tools:"),
    };
    for (const char* tool : kAllowedTools) lines.append(QStringLiteral("    - ") + QLatin1String(tool));
    lines << QString() << QStringLiteral("resources:") << QStringLiteral("  apps:");
    for (const QString& identifier : appIds) {
        lines << QStringLiteral("    - bundle_id: ") + quoted(identifier) << QStringLiteral("      windows: all");
    }
    if (terms.emptyLineAfterApps) lines.append(QString());
    if (screenshotDirectory && isScreenshotDirectory(*screenshotDirectory, runtimeRoot)) {
        lines << QStringLiteral("  files:") << QStringLiteral("    write:")
              << QStringLiteral("      - dir: ") + quoted(*screenshotDirectory)
              << QStringLiteral("        recursive: false");
    }
    lines << QString() << QStringLiteral("  desktop:") << QStringLiteral("    display: false");
    return lines.join(QLatin1Char('\n'));
}

QString quoted(const QString& value) {
    QString result;
    result.reserve(value.size() + 2);
    result += QLatin1Char('"');
    for (const uint scalar : value.toUcs4()) {
        const char32_t c = scalar;
        if (c == U'\\') {
            result += QStringLiteral("\\\\");
        } else if (c == U'"') {
            result += QStringLiteral("\\\"");
        } else if (printsLiterally(c)) {
            result += QString::fromUcs4(&c, 1);
        } else {
            result += escaped(c);
        }
    }
    result += QLatin1Char('"');
    return result;
}

}  // namespace qm::CuaSessionManifest
