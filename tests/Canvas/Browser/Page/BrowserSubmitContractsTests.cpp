#include <chrono>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "Canvas/Browser/Page/BrowserPageFixture.h"
#include "Canvas/Browser/Page/BrowserSubmitContracts.h"

namespace qm::test {
namespace {

using std::chrono::milliseconds;

const QString kProven =
    QStringLiteral("The confirmed field submission settled at a safe same-origin page carrying the exact bound value.");
const QString kUnproven = QStringLiteral(
    "The field value was verified and submission was requested, but its resulting navigation was not proven.");

// The wait for a field submission's page on the manual clock: what happens at each 50 ms
// look decides when it ends, and with what.
class BrowserSubmitContractsTest : public BrowserPageTest {
protected:
    void SetUp() override { showPage(kReaderPublicPage); }

    struct Waited {
        BrowserAutomationResultContract contract;
        // Time the wait took on the card's clock.
        milliseconds took{0};
    };
    // Runs the wait from the page shown now; `meanwhile` sees each look's time before it.
    Waited wait(const std::function<void(milliseconds)>& meanwhile = {}, std::optional<quint64> source = std::nullopt) {
        BrowserSubmitContracts contracts(model.get(), clock);
        StartedTask<BrowserAutomationResultContract> waiting(contracts.fieldSubmitNavigation(
            QStringLiteral("blue river"), kReaderPublicPage, source.value_or(generation())));
        milliseconds elapsed{0};
        while (!waiting.done() && elapsed < milliseconds(10000)) {
            if (meanwhile) meanwhile(elapsed);
            if (waiting.done()) break;
            clock.advance(milliseconds(50));
            elapsed += milliseconds(50);
        }
        EXPECT_TRUE(waiting.done());
        return Waited{waiting.done() ? waiting.result() : BrowserAutomationResultContract{}, elapsed};
    }
    const QString results = kReaderPublicPage + QStringLiteral("?q=blue+river");
};

TEST_F(BrowserSubmitContractsTest, TheNextPageCarryingTheValueIsConfirmedAQuarterSecondLater) {
    bool shown = false;
    const Waited waited = wait([&](milliseconds at) {
        if (at == milliseconds(200) && !shown) {
            shown = true;
            showPage(results);
        }
    });
    EXPECT_EQ(waited.contract, (BrowserAutomationResultContract{"succeeded", true, kProven}));
    EXPECT_EQ(waited.took, milliseconds(200 + 50 + 250));
}

TEST_F(BrowserSubmitContractsTest, AnEndWithoutTheProvenPageIsUncertainAtOnce) {
    struct Case {
        const char* name;
        std::function<void()> happen;
        milliseconds took;
    };
    const QList<Case> cases{
        {"the submission ended without committing",
         [this] {
             const quint64 before = generation();
             engine->startProvisional();
             if (generation() == before) ++model->navigationState().navigationGeneration;
             engine->failProvisional(QStringLiteral("refused"));
         },
         milliseconds(100)},
        {"a second navigation started", [this] { model->navigationState().navigationGeneration += 2; },
         milliseconds(100)},
        {"the proof went within its quarter second",
         [this] {
             showPage(results);
             // At the confirmation a quarter second on, the last decision no longer allows the page.
             clock.schedule(milliseconds(150), [this] {
                 model->navigationState().lastNavigationEvidence.insert(QStringLiteral("allowed"), false);
             });
         },
         milliseconds(400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showPage(kReaderPublicPage);
        bool happened = false;
        const Waited waited = wait([&](milliseconds at) {
            if (at == milliseconds(100) && !happened) {
                happened = true;
                c.happen();
            }
        });
        EXPECT_EQ(waited.contract, (BrowserAutomationResultContract{"uncertain", false, kUnproven}));
        EXPECT_LE(waited.took, c.took + milliseconds(250));
    }
}

TEST_F(BrowserSubmitContractsTest, APageThatNeverShowsTheValueIsWaitedForAboutSixSeconds) {
    // A POST form: the next page commits, without the value in its address.
    bool shown = false;
    const Waited waited = wait([&](milliseconds at) {
        if (at == milliseconds(100) && !shown) {
            shown = true;
            showPage(kReaderPublicPage + QStringLiteral("/thanks"), false);
        }
    });
    EXPECT_EQ(waited.contract, (BrowserAutomationResultContract{"uncertain", false, kUnproven}));
    EXPECT_EQ(waited.took, milliseconds(119 * 50));

    // No successor of the largest generation: uncertain without waiting.
    const Waited none = wait({}, std::numeric_limits<quint64>::max());
    EXPECT_EQ(none.contract, (BrowserAutomationResultContract{"uncertain", false, kUnproven}));
    EXPECT_EQ(none.took, milliseconds(0));
}

}  // namespace
}  // namespace qm::test
