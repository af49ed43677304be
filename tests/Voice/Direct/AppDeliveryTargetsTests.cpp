// Which applications a spoken request may name: running ones first, in name order, then the
// installed ones, each once, never this application, keyed by position.
#include <gtest/gtest.h>

#include <memory>

#include "Voice/Direct/AppDeliveryTargets.h"
#include "Voice/Direct/DirectNamedAppControl.h"

namespace qm {
namespace {

RunningApplication running(qint64 pid, const QString& id, const QString& name) {
    return RunningApplication{pid, id, name, QStringLiteral("/usr/bin/") + name.toLower(), false};
}

InstalledApplication installed(const QString& id, const QString& name, int rank = 0) {
    return InstalledApplication{id, name, QStringLiteral("/usr/bin/") + name.toLower(), {}, rank};
}

TEST(AppDeliveryTargets, ListsRunningAppsByNameThenInstalledOnesOnceWithoutItself) {
    const QList<SemanticAppDeliveryTarget> targets = AppDeliveryTargets::catalogueOf(
        {running(30, QStringLiteral("org.example.Notes"), QStringLiteral("notes")),
         running(20, QStringLiteral("org.example.Chat"), QStringLiteral("Chat")),
         running(10, QStringLiteral("com.quillmere.app"), QStringLiteral("Quillmere")),
         running(40, QStringLiteral("org.example.Notes"), QStringLiteral("Notes")),
         running(50, QString(), QStringLiteral("Helper")), running(60, QStringLiteral("org.example.Blank"), "  ")},
        {installed(QStringLiteral("org.example.Mine"), QStringLiteral("Mine"), 1),
         installed(QStringLiteral("org.example.Notes"), QStringLiteral("Notes")),
         installed(QStringLiteral("com.quillmere.app"), QStringLiteral("Quillmere")),
         installed(QStringLiteral("org.gnome.Calculator"), QStringLiteral("Calculator"))},
        QStringLiteral("com.quillmere.app"));
    QStringList shown;
    for (const SemanticAppDeliveryTarget& target : targets)
        shown.append(QStringLiteral("%1 %2 %3").arg(target.key, target.appId).arg(target.processIdentifier));
    // Two running Notes: the first in name order (case aside, system order kept) is the one.
    EXPECT_EQ(shown,
              (QStringList{QStringLiteral("A0 org.example.Chat 20"), QStringLiteral("A1 org.example.Notes 30"),
                           QStringLiteral("A2 org.gnome.Calculator 0"), QStringLiteral("A3 org.example.Mine 0")}));
    EXPECT_FALSE(targets.at(2).spokenNames.isEmpty());
}

class Running final : public RunningApplications {
public:
    QList<RunningApplication> apps;
    std::expected<QList<RunningApplication>, DesktopError> runningApplications() override { return apps; }
    std::expected<std::optional<RunningApplication>, DesktopError> frontmostApplication() override {
        return std::optional<RunningApplication>();
    }
    std::expected<void, DesktopError> activate(qint64) override { return {}; }
    std::expected<void, DesktopError> quit(qint64) override { return {}; }
};

class Installed final : public ApplicationCatalog {
public:
    QList<InstalledApplication> apps;
    std::expected<QList<InstalledApplication>, DesktopError> installedApplications() override { return apps; }
    std::expected<qint64, DesktopError> launch(const QString&, const QStringList&, const QStringList&) override {
        return std::unexpected(DesktopError::notSupported);
    }
};

TEST(AppDeliveryTargets, ANameInsideTheOwnCardsDoesNotCountAndTheLastActiveAppStandsInForNone) {
    auto apps = std::make_shared<Running>();
    apps->apps = {running(20, QStringLiteral("org.example.Chat"), QStringLiteral("Chat")),
                  running(30, QStringLiteral("org.example.Notes"), QStringLiteral("Notes"))};
    auto catalog = std::make_shared<Installed>();
    AppDeliveryTargets targets(catalog, apps, {});
    const QStringList cards{QStringLiteral("Chat log review")};
    EXPECT_TRUE(
        targets.mentionedIn(QStringLiteral("open chat log review"), ExternalFallback::none, cards, 20).isEmpty());
    const QList<SemanticAppDeliveryTarget> named =
        targets.mentionedIn(QStringLiteral("type hi in chat"), ExternalFallback::none, cards, std::nullopt);
    ASSERT_EQ(named.size(), 1);
    EXPECT_EQ(named.first().appId, QStringLiteral("org.example.Chat"));
    const QList<SemanticAppDeliveryTarget> fallback =
        targets.mentionedIn(QStringLiteral("type hi there"), ExternalFallback::lastActive, cards, 30);
    ASSERT_EQ(fallback.size(), 1);
    EXPECT_EQ(fallback.first().appId, QStringLiteral("org.example.Notes"));
    // The remembered app has quit: nothing stands in.
    EXPECT_TRUE(
        targets.mentionedIn(QStringLiteral("type hi there"), ExternalFallback::lastActive, cards, 99).isEmpty());
    EXPECT_TRUE(targets.mentionedIn(QStringLiteral("type hi there"), ExternalFallback::none, cards, 30).isEmpty());
}

TEST(DirectNamedAppControl, AnInterruptionSaysHowManyStepsWereVerified) {
    EXPECT_EQ(DirectNamedAppControl::interruptedMessage(1),
              QStringLiteral("The control workflow was interrupted after 1 verified step."));
    EXPECT_EQ(DirectNamedAppControl::interruptedMessage(2),
              QStringLiteral("The control workflow was interrupted after 2 verified steps."));
    const QJsonObject none = DirectNamedAppControl::partialResult(QStringLiteral("m"), 0);
    EXPECT_EQ(none.value(QStringLiteral("partial_changes_possible")), false);
    EXPECT_EQ(none.value(QStringLiteral("side_effect_may_have_started")), false);
    const QJsonObject some = DirectNamedAppControl::partialResult(QStringLiteral("m"), 2);
    EXPECT_EQ(some, (QJsonObject{{QStringLiteral("status"), QStringLiteral("uncertain")},
                                 {QStringLiteral("verified"), false},
                                 {QStringLiteral("partial_changes_possible"), true},
                                 {QStringLiteral("side_effect_may_have_started"), true},
                                 {QStringLiteral("error"), QStringLiteral("m")}}));
}

}  // namespace
}  // namespace qm
