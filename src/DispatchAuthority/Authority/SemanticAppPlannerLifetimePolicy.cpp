#include "DispatchAuthority/Authority/SemanticAppPlannerLifetimePolicy.h"

#include <algorithm>
#include <array>

#include <QStringView>

namespace qm::SemanticAppPlannerLifetimePolicy {

namespace {

constexpr std::array<QStringView, 11> kPlannerTools{
    u"open_app",
    u"deliver_app_prompt",
    u"type_text",
    u"press_keys",
    u"list_screen_elements",
    u"click_element",
    u"click_element_sequence",
    u"click_screen_point",
    u"scroll_screen_elements",
    u"finish_computer_use",
    u"computer_driver",
};

}  // namespace

bool batchKeepsAppPlanner(const QStringList& resolvedToolNames) {
    return std::ranges::any_of(resolvedToolNames, [](const QString& name) {
        return std::ranges::find(kPlannerTools, QStringView(name)) != kPlannerTools.end();
    });
}

}  // namespace qm::SemanticAppPlannerLifetimePolicy
