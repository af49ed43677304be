#include "Agents/Chat/Adapters/ACPSessionOptions.h"

#include <utility>

#include <QJsonArray>
#include <QJsonValue>

#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"

namespace qm {

namespace P = AgentChatProtocolSupport;

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace sessionOptions {

struct Offer {
    std::optional<QList<ACPSessionChoice>> choices;
    std::optional<QString> current;
};

using AgentChatProtocolSupport::objectArray;

void appendChoice(QList<ACPSessionChoice>& choices, const QJsonObject& entry, const char* idKey) {
    const auto id = P::string(entry.value(QLatin1String(idKey)));
    if (!id) return;
    choices.append({*id, P::string(entry.value(QLatin1String("name"))).value_or(*id)});
}

// "modes" with "availableModes" and "currentModeId", or "models" with "availableModels",
// "modelId" and "currentModelId".
Offer listedOffer(const QJsonObject& result, const char* member, const char* listKey, const char* idKey,
                  const char* currentKey) {
    const QJsonValue value = result.value(QLatin1String(member));
    if (!value.isObject()) return {};
    const QJsonObject object = value.toObject();
    Offer offer{.choices = std::nullopt, .current = P::string(object.value(QLatin1String(currentKey)))};
    if (const auto entries = objectArray(object.value(QLatin1String(listKey)))) {
        offer.choices.emplace();
        for (const QJsonObject& entry : *entries) appendChoice(*offer.choices, entry, idKey);
    }
    return offer;
}

// The first select option of the category; its values may come in named groups.
Offer configuredOffer(const QJsonObject& result, const char* category) {
    for (const QJsonObject& option :
         objectArray(result.value(QLatin1String("configOptions"))).value_or(QList<QJsonObject>())) {
        if (option.value(QLatin1String("category")).toString() != QLatin1String(category) ||
            option.value(QLatin1String("type")).toString() != QLatin1String("select"))
            continue;
        Offer offer{.choices = std::nullopt, .current = P::string(option.value(QLatin1String("currentValue")))};
        const auto values = objectArray(option.value(QLatin1String("options")));
        if (!values) return offer;
        offer.choices.emplace();
        for (const QJsonObject& value : *values) {
            const auto group = objectArray(value.value(QLatin1String("options")));
            if (!group) {
                appendChoice(*offer.choices, value, "value");
                continue;
            }
            for (const QJsonObject& member : *group) appendChoice(*offer.choices, member, "value");
        }
        return offer;
    }
    return {};
}

Offer offer(const QJsonObject& result, const char* member, const char* listKey, const char* idKey,
            const char* currentKey, const char* category) {
    Offer listed = listedOffer(result, member, listKey, idKey, currentKey);
    if (listed.choices && listed.current) return listed;
    const Offer configured = configuredOffer(result, category);
    if (!listed.choices) listed.choices = configured.choices;
    if (!listed.current) listed.current = configured.current;
    return listed;
}

}  // namespace sessionOptions
}  // namespace

ACPSessionOptions ACPSessionOptions::read(const QJsonObject& result) {
    sessionOptions::Offer modes =
        sessionOptions::offer(result, "modes", "availableModes", "id", "currentModeId", "mode");
    sessionOptions::Offer models =
        sessionOptions::offer(result, "models", "availableModels", "modelId", "currentModelId", "model");
    return {.availableModes = std::move(modes.choices),
            .availableModels = std::move(models.choices),
            .currentModeID = std::move(modes.current),
            .currentModelID = std::move(models.current)};
}

}  // namespace qm
