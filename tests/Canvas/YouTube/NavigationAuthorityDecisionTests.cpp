#include <gtest/gtest.h>

#include <optional>

#include <QUuid>

#include "Canvas/YouTube/ProgrammaticNavigationAuthority.h"
#include "Canvas/YouTube/YouTubePlaybackPolicy.h"

namespace qm::navigationauthoritydecisiontests {
namespace {

using Decision = YouTubeNavigationAuthorityDecision;

const QUuid kRequestA = QUuid::createUuid();
const QUuid kRequestB = QUuid::createUuid();
const std::optional<QUuid> kNone;

struct Inputs {
    bool verdictAllowed = true;
    bool intentEpochCurrent = true;
    std::optional<QUuid> owned;
    bool cleanup = false;
    bool mainFrame = true;
    std::optional<QUuid> atDispatch;
    std::optional<QUuid> active;
};

Decision decide(const Inputs& in) {
    return YouTubePlaybackPolicy::navigationAuthorityDecision(in.verdictAllowed, in.intentEpochCurrent, in.owned,
                                                              in.cleanup, in.mainFrame, in.atDispatch, in.active);
}

TEST(NavigationAuthorityDecisionTest, EachRowOfTheRule) {
    struct Case {
        const char* name;
        Inputs in;
        Decision expected;
    } cases[] = {
        {"a refused destination, even the active request's own",
         {.verdictAllowed = false, .owned = kRequestA, .atDispatch = kRequestA, .active = kRequestA},
         Decision::cancel},
        {"intent moved on since the announcement, whatever the owner",
         {.intentEpochCurrent = false, .owned = kRequestA, .atDispatch = kRequestA, .active = kRequestA},
         Decision::cancel},
        {"intent moved on under an independent main-frame load", {.intentEpochCurrent = false}, Decision::cancel},
        {"a cleanup navigation while no request runs", {.owned = kRequestA, .cleanup = true}, Decision::allowOwned},
        {"a cleanup navigation once another request runs",
         {.owned = kRequestA, .cleanup = true, .atDispatch = kRequestA, .active = kRequestB},
         Decision::cancel},
        {"a cleanup navigation of the request still running",
         {.owned = kRequestA, .cleanup = true, .active = kRequestA},
         Decision::allowOwned},
        {"the active request's own",
         {.owned = kRequestA, .atDispatch = kRequestA, .active = kRequestA},
         Decision::allowOwned},
        {"the active request's own sub-frame",
         {.owned = kRequestA, .mainFrame = false, .atDispatch = kRequestA, .active = kRequestA},
         Decision::allowOwned},
        {"a late navigation of a finished request", {.owned = kRequestA, .atDispatch = kRequestA}, Decision::cancel},
        {"a late navigation of a superseded request",
         {.owned = kRequestA, .atDispatch = kRequestA, .active = kRequestB},
         Decision::cancel},
        {"unowned top level dispatched under the running request",
         {.atDispatch = kRequestA, .active = kRequestA},
         Decision::supersedeActiveThenAllow},
        {"unowned top level with no request at all", {}, Decision::allowIndependent},
        {"unowned top level after the request was superseded", {.atDispatch = kRequestA}, Decision::allowIndependent},
        {"unowned top level dispatched under another request",
         {.atDispatch = kRequestA, .active = kRequestB},
         Decision::allowIndependent},
        {"a sub-frame with no request at all", {.mainFrame = false}, Decision::allowIndependent},
        {"a sub-frame under the same request",
         {.mainFrame = false, .atDispatch = kRequestA, .active = kRequestA},
         Decision::allowIndependent},
        {"a sub-frame dispatched before a request began", {.mainFrame = false, .active = kRequestA}, Decision::cancel},
        {"a sub-frame of a request that has ended", {.mainFrame = false, .atDispatch = kRequestA}, Decision::cancel},
        {"a sub-frame of a superseded request",
         {.mainFrame = false, .atDispatch = kRequestA, .active = kRequestB},
         Decision::cancel},
        {"the cleanup allowance alone owns nothing",
         {.cleanup = true, .mainFrame = false, .atDispatch = kRequestA, .active = kRequestB},
         Decision::cancel},
    };
    for (const Case& c : cases) EXPECT_EQ(caseName(decide(c.in)), caseName(c.expected)) << c.name;
}

TEST(NavigationAuthorityDecisionTest, NothingPassesARefusedDestinationOrAStaleIntent) {
    const std::optional<QUuid> requests[] = {kNone, kRequestA, kRequestB};
    for (int refusal = 0; refusal < 2; ++refusal)
        for (const auto& owned : requests)
            for (const auto& atDispatch : requests)
                for (const auto& active : requests)
                    for (bool cleanup : {false, true})
                        for (bool mainFrame : {false, true}) {
                            const Inputs in{.verdictAllowed = refusal == 1,
                                            .intentEpochCurrent = refusal == 0,
                                            .owned = owned,
                                            .cleanup = cleanup,
                                            .mainFrame = mainFrame,
                                            .atDispatch = atDispatch,
                                            .active = active};
                            EXPECT_EQ(decide(in), Decision::cancel);
                        }
}

TEST(NavigationAuthorityDecisionTest, CaseNamesAreTheEvidenceTexts) {
    EXPECT_EQ(caseName(Decision::cancel), "cancel");
    EXPECT_EQ(caseName(Decision::allowOwned), "allowOwned");
    EXPECT_EQ(caseName(Decision::allowIndependent), "allowIndependent");
    EXPECT_EQ(caseName(Decision::supersedeActiveThenAllow), "supersedeActiveThenAllow");
}

}  // namespace
}  // namespace qm::navigationauthoritydecisiontests
