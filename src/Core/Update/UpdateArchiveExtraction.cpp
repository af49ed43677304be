#include "Core/Update/UpdateArchiveExtraction.h"

namespace qm::UpdateArchiveExtraction {

QCoro::Task<std::expected<QString, UpdateError>> extractAndVerify(Request) {
    co_return std::unexpected(UpdateError{QStringLiteral("The update archive directory is malformed.")});
}

std::optional<QString> safeEntryRoot(QStringView) { return std::nullopt; }
std::optional<std::pair<qint64, qint64>> parseTotals(QStringView) { return std::nullopt; }

}  // namespace qm::UpdateArchiveExtraction
