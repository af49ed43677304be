#include "Platform/Linux/AtSpiPressPlan.h"

#include "Platform/Linux/AtSpiElementPolicy.h"

namespace qm {

std::vector<AtSpiPressPlan> AtSpiPressPlan::of(AtSpiBus& bus, const std::vector<AccessibilityElementId>& ids,
                                               AtSpiBus::Budget& budget, const Failed& failed) {
    std::vector<AtSpiPressPlan> plans(ids.size());
    QList<AtSpiBus::Request> requests;
    std::vector<qsizetype> asked(ids.size(), -1);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        plans[i].object = bus.objectFor(ids[i]);
        if (!plans[i].object) continue;
        asked[i] = requests.size();
        requests.append({*plans[i].object, AtSpiNames::action, QStringLiteral("GetActions"), {}});
        requests.append({*plans[i].object, AtSpiNames::accessible, QStringLiteral("GetRole"), {}});
    }
    const auto replies = bus.callAll(requests, budget);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (asked[i] < 0) continue;
        AtSpiPressPlan& plan = plans[i];
        const auto& actions = replies[asked[i]];
        if (!actions) {
            plan.action = std::unexpected(failed(actions.error(), plan.object->service));
            continue;
        }
        const auto index = AtSpiElementPolicy::pressActionIndex(AtSpiBus::actionNames(*actions));
        if (!index) {
            plan.action = std::unexpected(DesktopError::elementRefused);
            continue;
        }
        plan.action = *index;
        const AtSpiBus::ObjectRef application{plan.object->service, AtSpiBus::registryRoot().path};
        const auto& role = replies[asked[i] + 1];
        plan.clicksLater = bus.toolkit(application, budget).delaysButtonClicks && role && !role->isEmpty() &&
                           AtSpiElementPolicy::clicksAfterActivation(role->first().toUInt());
    }
    return plans;
}

}  // namespace qm
