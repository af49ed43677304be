#include "Platform/UserDefaults.h"

#include <QLocale>

namespace qm {

UserDefaults::~UserDefaults() = default;

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

bool textReadsTrue(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0) return true;
    if (trimmed.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    bool isInteger = false;
    const qlonglong number = trimmed.toLongLong(&isInteger);
    return isInteger && number != 0;
}

}  // namespace

bool UserDefaults::boolValue(const QString& key) const {
    const auto value = object(key);
    if (!value) return false;
    return std::visit(Overloaded{
                          [](bool b) { return b; },
                          [](qint64 n) { return n != 0; },
                          [](double d) { return d != 0.0; },
                          [](const QString& s) { return textReadsTrue(s); },
                          [](const QByteArray&) { return false; },
                      },
                      *value);
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    return std::visit(
        Overloaded{
            [](bool b) -> std::optional<QString> { return b ? QStringLiteral("1") : QStringLiteral("0"); },
            [](qint64 n) -> std::optional<QString> { return QString::number(n); },
            [](double d) -> std::optional<QString> { return QString::number(d, 'g', QLocale::FloatingPointShortest); },
            [](const QString& s) -> std::optional<QString> { return s; },
            [](const QByteArray&) -> std::optional<QString> { return std::nullopt; },
        },
        *value);
}

}  // namespace qm
