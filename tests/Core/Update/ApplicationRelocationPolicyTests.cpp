#include <gtest/gtest.h>

#include <optional>

#include <QString>

#include "Core/Update/ApplicationRelocationPolicy.h"
#include "Core/Update/InstallLocations.h"

namespace qm {
namespace {

InstallLocations locations() {
    return {QStringLiteral("/home/ada"), QStringLiteral("/opt"), QStringLiteral("/run/user/1000"),
            QStringLiteral("/tmp")};
}

TEST(ApplicationRelocationPolicyTest, OffersTheMoveOnlyToAProductionBundleOutsideBothDestinations) {
    const std::optional<QString> production = QStringLiteral("com.quillmere.app");
    struct Case {
        const char* name;
        std::optional<QString> bundle;
        std::optional<QString> identifier;
        bool offered;
    };
    const Case cases[] = {
        {"from downloads", QStringLiteral("/home/ada/Downloads/quillmere"), production, true},
        {"from a mounted image", QStringLiteral("/media/ada/Quillmere/quillmere"), production, true},
        {"a copy under another name in ~/.local/opt", QStringLiteral("/home/ada/.local/opt/quillmere-old"), production,
         true},
        {"build tree", std::nullopt, std::nullopt, false},
        {"build tree with an identifier", std::nullopt, production, false},
        {"no identifier", QStringLiteral("/home/ada/Downloads/quillmere"), std::nullopt, false},
        {"another identifier", QStringLiteral("/home/ada/Downloads/quillmere"), QStringLiteral("com.quillmere.dev"),
         false},
        {"identifier differing in case", QStringLiteral("/home/ada/Downloads/quillmere"),
         QStringLiteral("com.Quillmere.app"), false},
        {"system destination", QStringLiteral("/opt/quillmere"), production, false},
        {"system destination, written loosely", QStringLiteral("/opt//quillmere/"), production, false},
        {"user destination", QStringLiteral("/home/ada/.local/opt/quillmere"), production, false},
        {"user destination through ..", QStringLiteral("/home/ada/Downloads/../.local/opt/quillmere"), production,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ApplicationRelocationPolicy::shouldOfferRelocation(c.bundle, c.identifier, locations()), c.offered);
    }
}

}  // namespace
}  // namespace qm
