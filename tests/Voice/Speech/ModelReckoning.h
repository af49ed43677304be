#pragma once

#include <vector>

#include <QMap>
#include <QString>
#include <QStringList>

#include "Voice/Speech/SpokenNamePolicy.h"

namespace qm::test {

// The model's reckoning, as a table: the heard words themselves at 0, each telling listed at
// its weight, any other far below.
struct Reckoning {
    QMap<QString, double> weights;
    mutable QStringList asked;
    SpokenNamePolicy::Weigh weigh() const {
        return [this](const QStringList& texts) {
            std::vector<double> result;
            for (const QString& text : texts) {
                asked.append(text);
                result.push_back(text == texts.front() ? 0.0 : weights.value(text, -50.0));
            }
            return result;
        };
    }
};

}  // namespace qm::test
