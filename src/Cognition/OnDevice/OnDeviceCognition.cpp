#include "Cognition/OnDevice/OnDeviceCognition.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include "Cognition/GenerativeLanguage/JsonNumbers.h"
#include "Core/Execution/AsyncDeadline.h"

namespace qm::OnDeviceCognition {
namespace {

std::optional<QString> stringOf(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<qint64> integerOf(const QJsonValue& value) {
    // "Integer" only when written as one: a fraction is not a bound.
    if (!value.isDouble()) return std::nullopt;
    const std::optional<qint64> whole =
        JsonNumbers::integer(value, std::numeric_limits<qint64>::min() / 2, std::numeric_limits<qint64>::max() / 2);
    if (!whole || double(*whole) != value.toDouble()) return std::nullopt;
    return whole;
}

QCoro::Task<std::optional<QByteArray>> generate(OnDeviceLanguageModel* model, QString prompt,
                                                OnDeviceGenerationSchema schema, int tokens, std::stop_token stop) {
    auto generating = model->respond(QString::fromLatin1(instructions), prompt, schema, tokens, stop);
    co_return co_await generating;
}

}  // namespace

std::optional<OnDeviceGenerationSchema> SchemaBuilder::build(const QJsonObject& node, const QString& name) {
    ++m_nameCounter;
    OnDeviceGenerationSchema schema;
    const QString uniqueName = name + QLatin1Char('_') + QString::number(m_nameCounter);
    const std::optional<QString> description = stringOf(node.value(QLatin1String("description")));
    const QString kind = stringOf(node.value(QLatin1String("type"))).value_or(QString()).toUpper();

    if (kind == QLatin1String("OBJECT")) {
        const QJsonObject members = node.value(QLatin1String("properties")).toObject();
        const QJsonValue requiredValue = node.value(QLatin1String("required"));
        QStringList required;
        if (requiredValue.isArray()) {
            for (const QJsonValue& entry : requiredValue.toArray())
                if (entry.isString()) required.append(entry.toString());
        } else {
            required = members.keys();
        }
        const QSet<QString> requiredSet(required.begin(), required.end());
        QStringList order;
        for (const QString& member : required)
            if (members.contains(member)) order.append(member);
        QStringList others;
        for (const QString& member : members.keys())
            if (!requiredSet.contains(member)) others.append(member);
        std::sort(others.begin(), others.end());  // by character code
        order += others;

        schema.kind = OnDeviceGenerationSchema::Kind::object;
        schema.name = uniqueName;
        schema.description = description;
        for (const QString& member : order) {
            const QJsonValue child = members.value(member);
            if (!child.isObject()) return std::nullopt;
            std::optional<OnDeviceGenerationSchema> built = build(child.toObject(), member);
            if (!built) return std::nullopt;
            schema.properties.push_back({member, stringOf(child.toObject().value(QLatin1String("description"))),
                                         std::move(*built), !requiredSet.contains(member)});
        }
        return schema;
    }
    if (kind == QLatin1String("STRING")) {
        const QJsonValue choices = node.value(QLatin1String("enum"));
        bool allStrings = choices.isArray();
        for (const QJsonValue& choice : choices.toArray()) allStrings = allStrings && choice.isString();
        if (allStrings) {
            if (choices.toArray().isEmpty()) return std::nullopt;
            schema.kind = OnDeviceGenerationSchema::Kind::choice;
            schema.name = uniqueName;
            schema.description = description;
            for (const QJsonValue& choice : choices.toArray()) schema.choices.append(choice.toString());
            return schema;
        }
        schema.kind = OnDeviceGenerationSchema::Kind::string;
        return schema;
    }
    if (kind == QLatin1String("BOOLEAN")) {
        schema.kind = OnDeviceGenerationSchema::Kind::boolean;
        return schema;
    }
    if (kind == QLatin1String("INTEGER")) {
        schema.kind = OnDeviceGenerationSchema::Kind::integer;
        const auto minimum = integerOf(node.value(QLatin1String("minimum")));
        const auto maximum = integerOf(node.value(QLatin1String("maximum")));
        if (minimum && maximum && *maximum >= *minimum) schema.integerRange = std::pair(*minimum, *maximum);
        return schema;
    }
    if (kind == QLatin1String("NUMBER")) {
        schema.kind = OnDeviceGenerationSchema::Kind::number;
        return schema;
    }
    if (kind == QLatin1String("ARRAY")) {
        const QJsonValue items = node.value(QLatin1String("items"));
        if (!items.isObject()) return std::nullopt;
        std::optional<OnDeviceGenerationSchema> element = build(items.toObject(), name + QStringLiteral("Item"));
        if (!element) return std::nullopt;
        schema.kind = OnDeviceGenerationSchema::Kind::array;
        schema.items = std::make_shared<OnDeviceGenerationSchema>(std::move(*element));
        schema.minimumElements = integerOf(node.value(QLatin1String("minItems")));
        schema.maximumElements = integerOf(node.value(QLatin1String("maxItems")));
        return schema;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> respond(Clock& clock, OnDeviceLanguageModel& model, QString prompt,
                                                QJsonObject schema, int maxOutputTokens, double timeout,
                                                std::stop_token stop) {
    if (!(timeout > 0.2)) co_return std::nullopt;
    if (!model.isAvailable()) co_return std::nullopt;
    SchemaBuilder builder;
    std::optional<OnDeviceGenerationSchema> root = builder.build(schema, QStringLiteral("Response"));
    if (!root) co_return std::nullopt;
    const int tokens = std::clamp(maxOutputTokens, 256, 2048);
    OnDeviceLanguageModel* modelPointer = &model;
    auto racing = AsyncDeadline::value(
        clock, timeout,
        [modelPointer, prompt, generation = *root, tokens](std::stop_token operationStop) {
            return generate(modelPointer, prompt, generation, tokens, operationStop);
        },
        stop);
    const std::optional<QByteArray> text = co_await racing;
    if (!text) co_return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) co_return std::nullopt;
    co_return document.object();
}

}  // namespace qm::OnDeviceCognition
