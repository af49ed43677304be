#include "Canvas/Browser/Card/BrowserPageAutomation.h"

namespace qm {

QString rawValue(BrowserElementKind kind) {
    switch (kind) {
    case BrowserElementKind::field: return QStringLiteral("field");
    case BrowserElementKind::click: return QStringLiteral("click");
    }
    return {};
}

}  // namespace qm
