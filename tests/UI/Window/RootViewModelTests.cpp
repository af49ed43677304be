#include <gtest/gtest.h>

#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "UI/Window/RootViewModel.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

class RootViewModelTest : public ::testing::Test {
protected:
    Toast toast(ToastStyle style, QString title, QString message) {
        Toast t;
        t.style = style;
        t.title = std::move(title);
        t.message = std::move(message);
        return t;
    }

    ManualClock clock;
    AppState state;
    ErrorCenter errors{clock};
    RootViewModel model{state, errors};
};

TEST_F(RootViewModelTest, ReadyFollowsThePhase) {
    int changed = 0;
    QObject::connect(&model, &RootViewModel::readyChanged, [&changed] { ++changed; });
    EXPECT_FALSE(model.ready());
    state.setPhase(AppPhase::ready);
    EXPECT_TRUE(model.ready());
    EXPECT_GE(changed, 1);
}

TEST_F(RootViewModelTest, ToastsCarryStyleTextsAndOnlyAUsableActionLabel) {
    Toast withAction =
        toast(ToastStyle::warning, QStringLiteral("Quillmere quit unexpectedly"), QStringLiteral("Sorry."));
    withAction.actionLabel = QStringLiteral("Send report");
    withAction.action = [] {};
    Toast labelOnly = toast(ToastStyle::error, QStringLiteral("Failed"), QString());
    labelOnly.actionLabel = QStringLiteral("Retry");  // nothing to do: no button
    errors.post(withAction, 6s);
    errors.post(labelOnly, 6s);
    errors.post(toast(ToastStyle::success, QStringLiteral("Done"), QString()), 6s);

    const QVariantList toasts = model.toasts();
    ASSERT_EQ(toasts.size(), 3);
    const QVariantMap first = toasts[0].toMap();
    EXPECT_EQ(first["id"].toString(), withAction.id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(first["style"].toString(), QStringLiteral("warning"));
    EXPECT_EQ(first["title"].toString(), QStringLiteral("Quillmere quit unexpectedly"));
    EXPECT_EQ(first["message"].toString(), QStringLiteral("Sorry."));
    EXPECT_EQ(first["actionLabel"].toString(), QStringLiteral("Send report"));
    EXPECT_EQ(toasts[1].toMap()["style"].toString(), QStringLiteral("error"));
    EXPECT_TRUE(toasts[1].toMap()["actionLabel"].toString().isEmpty());
    EXPECT_EQ(toasts[2].toMap()["style"].toString(), QStringLiteral("success"));
}

TEST_F(RootViewModelTest, ActionRunsOnceAndDismissesWhileBadIdsChangeNothing) {
    int runs = 0;
    Toast withAction = toast(ToastStyle::info, QStringLiteral("Update ready"), QString());
    withAction.actionLabel = QStringLiteral("Install");
    withAction.action = [&runs] { ++runs; };
    const QString id = withAction.id.toString(QUuid::WithoutBraces);
    errors.post(withAction, 6s);
    errors.post(toast(ToastStyle::info, QStringLiteral("Other"), QString()), 6s);

    for (const QString& bad : {QString(), QStringLiteral("not-an-id"), QUuid::createUuid().toString()}) {
        model.performToastAction(bad);
        model.dismissToast(bad);
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(model.toasts().size(), 2);

    model.performToastAction(id);
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(model.toasts().size(), 1);
    EXPECT_EQ(model.toasts()[0].toMap()["title"].toString(), QStringLiteral("Other"));

    model.dismissToast(model.toasts()[0].toMap()["id"].toString());
    EXPECT_TRUE(model.toasts().isEmpty());
}

}  // namespace
}  // namespace qm
