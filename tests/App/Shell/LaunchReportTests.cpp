#include <gtest/gtest.h>

#include <QDir>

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

// The details come from the crashed run's log: they name the program's path under the
// home folder and may quote a key. The seed shows the home as "~" and no key at all.
TEST(LaunchReportTest, TheCrashSeedCarriesTheDetailsRedactedAsTheLogIs) {
    ManualClock clock;
    ErrorCenter errors(clock);
    ReportCenter reports;
    const QString key = QStringLiteral("AIzaSyA-known_key_0123456789abcdefghij");
    const QString details = QStringLiteral("std::runtime_error: bad key ") + key + QStringLiteral("\n\n") +
                            QDir::homePath() + QStringLiteral("/.local/bin/quillmere(+0x4f2a1) [0x55d0]");
    LaunchReport::report(details, errors, reports, {key});
    ASSERT_EQ(errors.toasts().size(), 1);
    errors.performAction(errors.toasts().first().id);

    const QString seed = reports.seedDescription();
    EXPECT_FALSE(seed.contains(key));
    EXPECT_TRUE(seed.contains(QStringLiteral("bad key [redacted]")));
    if (QDir::homePath() != u"/") {
        EXPECT_FALSE(seed.contains(QDir::homePath() + u'/'));
        EXPECT_TRUE(seed.endsWith(QStringLiteral("\n~/.local/bin/quillmere(+0x4f2a1) [0x55d0]")));
    }
}

}  // namespace
}  // namespace qm::launchreporttests
