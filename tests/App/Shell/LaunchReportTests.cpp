#include <gtest/gtest.h>

#include "App/Shell/LaunchReport.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ReportCenter.h"
#include "Foundation/Runtime/ManualClock.h"

namespace qm::launchreporttests {
namespace {

TEST(LaunchReportTest, OnlyACrashedPreviousRunOffersAReportSeededWithItsDetails) {
    for (const bool crashed : {false, true}) {
        SCOPED_TRACE(crashed);
        ManualClock clock;
        ErrorCenter errors(clock);
        ReportCenter reports;
        const std::optional<QString> details =
            crashed ? std::optional<QString>(QStringLiteral("signal 11 in main")) : std::nullopt;

        LaunchReport::report(details, errors, reports);
        if (!crashed) {
            EXPECT_TRUE(errors.toasts().isEmpty());
            continue;
        }
        ASSERT_EQ(errors.toasts().size(), 1);
        const Toast offer = errors.toasts().first();
        EXPECT_EQ(offer.title, QStringLiteral("Quillmere quit unexpectedly"));
        ASSERT_TRUE(offer.hasActionButton());
        EXPECT_FALSE(reports.isPresenting());

        errors.performAction(offer.id);
        EXPECT_TRUE(reports.isPresenting());
        EXPECT_EQ(reports.seedKind(), ReportKind::crash);
        EXPECT_TRUE(reports.seedDescription().startsWith(QStringLiteral("What were you doing when it crashed?")));
        EXPECT_TRUE(reports.seedDescription().endsWith(QStringLiteral("\nsignal 11 in main")));
    }
}

}  // namespace
}  // namespace qm::launchreporttests
