#include "Canvas/Browser/Policy/DirectBrowserFillPolicy.h"

namespace qm {

namespace {

// Composed form, runs of white space as one space, ends trimmed.
QString directFillNormalized(const QString& text) { return text.normalized(QString::NormalizationForm_C).simplified(); }

}  // namespace

std::optional<QString> DirectBrowserFillPolicy::effectSignature(const QString& field, const QString& text,
                                                                bool submit) {
    const QString normalizedField = directFillNormalized(field).toLower();
    const QString normalizedText = directFillNormalized(text);
    if (normalizedField.isEmpty() || normalizedText.isEmpty()) return std::nullopt;
    return QStringLiteral("text:") + QString::number(normalizedText.toUtf8().size()) + QLatin1Char(':') +
           normalizedText + QStringLiteral("|submit:") + (submit ? QLatin1Char('1') : QLatin1Char('0'));
}

std::optional<QString> DirectBrowserFillPolicy::effectSignature(const QJsonObject& args) {
    const QJsonValue field = args.value(QStringLiteral("field"));
    const QJsonValue text = args.value(QStringLiteral("text"));
    if (!field.isString() || !text.isString()) return std::nullopt;
    const QJsonValue submit = args.value(QStringLiteral("submit"));
    return effectSignature(field.toString(), text.toString(), submit.isBool() && submit.toBool());
}

}  // namespace qm
