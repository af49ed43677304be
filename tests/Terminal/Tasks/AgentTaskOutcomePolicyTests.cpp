#include <gtest/gtest.h>

#include "Terminal/Tasks/AgentTaskOutcomePolicy.h"

using namespace qm;
using AgentTaskOutcomePolicy::agentReportedError;

TEST(AgentTaskOutcomePolicy, ReportsTheLowestRowThatNamesAnError) {
    const struct {
        const char* name;
        QStringList rows;
        const char* expected;  // null when nothing is reported
    } cases[] = {
        {"framed by prefix and status",
         {"Working\u2026", "", "Error: 429 Too Many Requests"},
         "Error: 429 Too Many Requests"},
        {"usage limit needs no frame", {"You've hit your usage limit"}, "You've hit your usage limit"},
        {"usage limit in any case",
         {"  RESOURCE HAS BEEN EXHAUSTED (e.g. check quota).  "},
         "RESOURCE HAS BEEN EXHAUSTED (e.g. check quota)."},
        {"framed without a signature", {"error: file not found"}, nullptr},
        {"signature without a frame", {"Retrying after rate limit"}, nullptr},
        {"leading bullet skipped", {"\u25CF Error: invalid api key"}, "\u25CF Error: invalid api key"},
        {"status between spaces",
         {"request failed with status 500 internal server error"},
         "request failed with status 500 internal server error"},
        {"glyph frames anywhere", {"Request \u2717 quota exceeded"}, "Request \u2717 quota exceeded"},
        {"warning glyph", {"\u26A0 Rate limited, try later"}, "\u26A0 Rate limited, try later"},
        {"fatal prefix", {"fatal: authentication_error"}, "fatal: authentication_error"},
        {"err: prefix", {"ERR: network error"}, "ERR: network error"},
        {"status at the row's start", {"401 unauthorized"}, "401 unauthorized"},
        {"status before a colon", {"got 503: service unavailable"}, "got 503: service unavailable"},
        {"version is no status", {"v1.500 service unavailable"}, nullptr},
        {"port is no status", {"port:500 service unavailable"}, nullptr},
        {"hash is no status", {"#503 service unavailable"}, nullptr},
        {"four digits are no status", {"5003 service unavailable"}, nullptr},
        {"decimal is no status", {"500.5 service unavailable"}, nullptr},
        {"thousands are no status", {"500,000 service unavailable"}, nullptr},
        {"unit is no status", {"429ms rate limit"}, nullptr},
        {"id is no status", {"id-401 unauthorized"}, nullptr},
        {"status then a full stop", {"got 429. rate limit"}, "got 429. rate limit"},
        {"two rows: the lower one",
         {"Error: 401 unauthorized", "Error: 429 too many requests"},
         "Error: 429 too many requests"},
        {"no rows", {}, nullptr},
        {"blank rows", {"", "   ", "\t"}, nullptr},
    };
    for (const auto& c : cases) {
        const auto error = agentReportedError(c.rows, 10);
        if (c.expected == nullptr) {
            EXPECT_FALSE(error) << c.name << ": " << error->detail.toStdString();
        } else {
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->detail, QString::fromUtf8(c.expected)) << c.name;
        }
    }
}

TEST(AgentTaskOutcomePolicy, InspectsOnlyTheLastNonEmptyRowsAndCutsTheDetail) {
    QStringList rows{"Error: 429 Too Many Requests"};
    for (int i = 0; i < 10; ++i) rows << QStringLiteral("line %1").arg(i) << QString();
    EXPECT_FALSE(agentReportedError(rows, 10));
    EXPECT_TRUE(agentReportedError(rows, 11));
    EXPECT_FALSE(agentReportedError({"Error: 429 Too Many Requests"}, 0));
    EXPECT_FALSE(agentReportedError({"Error: 429 Too Many Requests"}, -1));

    const QString longRow = QStringLiteral("Error: quota ") + QString(250, QLatin1Char('x'));
    const auto error = agentReportedError({longRow}, 10);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->detail, longRow.left(200));
}
