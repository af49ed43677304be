#include "Foundation/Text/EditDistance.h"

#include <algorithm>
#include <vector>

#include <QStringList>

#include "Foundation/Text/UnicodeText.h"

namespace qm::UnicodeText {

qsizetype characterEditDistance(QStringView a, QStringView b) {
    const QStringList left = characters(a);
    const QStringList right = characters(b);
    if (left.isEmpty()) return right.size();
    if (right.isEmpty()) return left.size();
    std::vector<qsizetype> previous(right.size() + 1);
    std::vector<qsizetype> row(right.size() + 1);
    for (qsizetype j = 0; j <= right.size(); ++j) previous[j] = j;
    for (qsizetype i = 1; i <= left.size(); ++i) {
        row[0] = i;
        for (qsizetype j = 1; j <= right.size(); ++j) {
            const qsizetype substitution = previous[j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1);
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, substitution});
        }
        std::swap(previous, row);
    }
    return previous[right.size()];
}

}  // namespace qm::UnicodeText
