#pragma once

#include <QDateTime>
#include <QString>

namespace qm {

// One provider limit, as the cognition service and the voice client report it.
struct ProviderLimitNotice {
    enum class Source { assistant, voice };
    enum class Scope { partial, total };
    Source source = Source::assistant;
    QString model;
    Scope scope = Scope::partial;
    QDateTime resetsAt;
    QDateTime detectedAt;
};

}  // namespace qm
