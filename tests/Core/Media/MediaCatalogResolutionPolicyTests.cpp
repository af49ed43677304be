#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "Core/Media/MediaCatalogResolutionPolicy.h"

namespace qm::MediaCatalogResolutionPolicy {

void PrintTo(const Decision& decision, std::ostream* out) {
    switch (decision.kind) {
    case Decision::Kind::none: *out << "none"; return;
    case Decision::Kind::ambiguous: *out << "ambiguous"; return;
    case Decision::Kind::resolved: break;
    }
    *out << "resolved";
    if (decision.match) {
        const Match& match = *decision.match;
        *out << " (" << match.providerID.toStdString() << "; " << match.identity.title.toStdString() << "; "
             << match.identity.artist.value_or(QStringLiteral("-")).toStdString() << ')';
    }
}

namespace {

using Identity = RequestedMediaIdentityPolicy::CatalogIdentity;

Match match(const char* providerID, const char* title, std::optional<const char*> artist = std::nullopt) {
    return {
        QString::fromUtf8(providerID),
        Identity{QString::fromUtf8(title), artist ? std::optional<QString>(QString::fromUtf8(*artist)) : std::nullopt}};
}

TEST(MediaCatalogResolutionPolicy, ResolvesOnlyWhenOneProviderItemIsInTheResults) {
    const Match ax = match("A", "x");
    const Match ay = match("A", "y");
    const Match bx = match("B", "x");
    const struct {
        const char* name;
        QList<Match> matches;
        Decision decision;
    } cases[] = {
        {"two items", {ax, ay, bx}, Decision::ambiguous()},
        {"one item twice: its first match", {ax, ay}, Decision::resolved(ax)},
        {"empty IDs name no item", {match("", "x"), ay, match("", "z")}, Decision::resolved(ay)},
        {"only empty IDs", {match("", "x"), match("", "y")}, Decision::none()},
        {"no matches", {}, Decision::none()},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve(c.matches), c.decision) << c.name;
}

TEST(MediaCatalogResolutionPolicy, RequiredIdentitiesMustNameTheOnlyItemInTheResults) {
    const Match requested = match("A", "blue river", "north lanterns");
    const QSet<Identity> identities{requested.identity, Identity{QStringLiteral("red river"), std::nullopt}};
    const struct {
        const char* name;
        QSet<Identity> identities;
        QList<Match> matches;
        Decision decision;
    } cases[] = {
        {"another item in the results",
         identities,
         {requested, match("B", "other song", "other band")},
         Decision::ambiguous()},
        {"the item alone", identities, {requested}, Decision::resolved(requested)},
        {"the item's first accepted match",
         identities,
         {match("A", "blue river (live)", "north lanterns"), requested, match("A", "red river")},
         Decision::resolved(requested)},
        {"artist absent", identities, {match("A", "blue river")}, Decision::none()},
        {"artist where none was asked", identities, {match("A", "red river", "someone")}, Decision::none()},
        {"letter case counts", identities, {match("A", "Blue River", "north lanterns")}, Decision::none()},
        {"two accepted items", identities, {requested, match("B", "red river")}, Decision::ambiguous()},
        {"accepted without an ID", identities, {match("", "blue river", "north lanterns")}, Decision::none()},
        {"an unnamed other result does not block",
         identities,
         {match("", "other song"), requested},
         Decision::resolved(requested)},
        {"no identities", {}, {requested}, Decision::none()},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve(c.identities, c.matches), c.decision) << c.name;

    // Canonically equivalent texts are equal.
    const Match composed = match("A", "caf\u00e9");
    EXPECT_EQ(resolve({Identity{QStringLiteral("cafe\u0301"), std::nullopt}}, {composed}),
              Decision::resolved(composed));
}

}  // namespace
}  // namespace qm::MediaCatalogResolutionPolicy
