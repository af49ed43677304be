#include "Voice/Speech/Linux/PocketsphinxLog.h"

#include <mutex>

#include <sphinxbase/err.h>

namespace qm::PocketsphinxLog {

void silence() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

}  // namespace qm::PocketsphinxLog
