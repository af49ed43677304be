#pragma once

#include <optional>

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include "Core/Attention/CognitionProviderBlock.h"

namespace qm {

// One provider limit the user is told about: the assistant's (from the
// cognition service's blocks) or the voice model's.
struct ProviderLimitNotice {
    enum class Source { assistant, voice };
    enum class Scope { partial, total };

    Source source = Source::assistant;
    std::optional<CognitionProviderBlock::Kind> kind;  // absent for voice notices
    QString model;
    Scope scope = Scope::partial;
    QDateTime resetsAt;
    QDateTime detectedAt;

    // "<source>|<model>|<scope>|<whole seconds of resetsAt since 1970>".
    QString id() const;
    QString headline() const;
    // The body text; `now`, `zone` and `locale` decide how the reset moment reads
    // ("today at", "tomorrow at" or a month and day).
    QString detail(const QDateTime& now, const QTimeZone& zone, const QLocale& locale) const;
    QString resetText(const QDateTime& now, const QTimeZone& zone, const QLocale& locale) const;

    friend bool operator==(const ProviderLimitNotice&, const ProviderLimitNotice&) = default;
};

QString rawValue(ProviderLimitNotice::Source source);
QString rawValue(ProviderLimitNotice::Scope scope);

}  // namespace qm
