#include "Support/TestModelCache.h"

#include <QByteArray>
#include <QtGlobal>

namespace qm::test {

void useTheBuildsModelCache() {
    QByteArray cache = qgetenv("QM_TEST_MODEL_CACHE");
    if (cache.isEmpty()) cache = QByteArrayLiteral(QM_TEST_MODEL_CACHE);
    qputenv("HF_HUB_CACHE", cache);
}

}  // namespace qm::test
