#include "Orchestrator/Toolkit/KeyboardOutsideText.h"

#include <QList>

#include "Foundation/Text/DisplayText.h"

namespace qm::KeyboardOutsideText {

QString asData(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (c == U'\n' || c == U'\t') {
            kept.append(QChar(c));
            continue;
        }
        if (QChar::category(c) == QChar::Other_Control || DisplayText::isBidiControl(c)) continue;
        kept.append(QString::fromUcs4(&c, 1));
    }
    return kept;
}

}  // namespace qm::KeyboardOutsideText
