#include "Voice/Direct/DirectAppDeliveryText.h"

namespace qm::DirectAppDeliveryText {

QString loggable(const QString& text, qsizetype cap) {
    QString out;
    const QString cut = text.left(cap);
    for (const QChar character : cut) {
        const char16_t unit = character.unicode();
        if (unit >= 0x20 && unit < 0x7f && unit != u'\\')
            out.append(character);
        else
            out.append(QStringLiteral("\\u%1").arg(static_cast<uint>(unit), 4, 16, QLatin1Char('0')));
    }
    if (text.size() > cap) out.append(QStringLiteral("…"));
    return out;
}

}  // namespace qm::DirectAppDeliveryText
