#include <gtest/gtest.h>

#include <QJsonObject>

#include "Orchestrator/Gate/GateResults.h"

namespace qm {
namespace gate_results_tests {

using namespace GateResults;

TEST(GateResultsTest, EachStatusCarriesOnlyTheFactsItStates) {
    const struct {
        const char* label;
        QJsonObject built;
        QJsonObject expected;
    } cases[] = {
        {"a bare failure", failedResult("no"), {{"error", "no"}, {"status", "failed"}}},
        {"a checked denial",
         deniedResult("no", {.verified = true}),
         {{"error", "no"}, {"status", "denied"}, {"verified", true}}},
        {"nothing committed, with a code",
         failedResult("no", {.verified = true, .nothingCommitted = true, .failureCode = QStringLiteral("x")}),
         {{"error", "no"},
          {"status", "failed"},
          {"verified", true},
          {"effect_committed", false},
          {"failure_code", "x"}}},
        {"not retryable",
         cancelledResult("no", {.retryable = false}),
         {{"error", "no"}, {"status", "cancelled"}, {"retryable", false}}},
        {"the user's words",
         authorizationDenied("no"),
         {{"error", "no"}, {"status", "denied"}, {"verified", true}, {"failure_code", "authorization_denied"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.built, c.expected);
    }
}

}  // namespace gate_results_tests
}  // namespace qm
