#include <gtest/gtest.h>

#include <memory>

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>

#include "Foundation/Runtime/ManualClock.h"
#include "UI/Common/Motion.h"
#include "UI/Window/Env.h"

namespace qm {
namespace {

// What a view of the engine reads from its `Env`.
constexpr const char* kEnvReader = R"(
import QtQml
import Quillmere.UI
QtObject {
    readonly property bool reduced: Env.reduceMotion
    readonly property int springMilliseconds: Env.spring(0.4, 0.85).duration
    readonly property int easeMilliseconds: Env.easeInOut(0.25).duration
    readonly property bool hasRoot: Env.root !== null
    readonly property QtObject env: Env
}
)";

std::unique_ptr<QObject> readEnv(QQmlEngine& engine) {
    QQmlComponent component(&engine);
    component.setData(kEnvReader, QUrl(QStringLiteral("qrc:/Quillmere/UI/EnvReader.qml")));
    std::unique_ptr<QObject> reader(component.create());
    EXPECT_NE(reader, nullptr) << component.errorString().toStdString();
    return reader;
}

TEST(EnvTest, EachEngineSeesTheEnvInstalledOnItAndNeverOwnsIt) {
    ManualClock clock;
    Env reduced(clock, Env::Models{.reduceMotion = true});
    auto full = std::make_unique<Env>(clock, Env::Models{.reduceMotion = false});
    const QPointer<Env> fullAlive(full.get());
    const auto springMilliseconds = int(Motion::spring(0.4, 0.85).duration.count());
    ASSERT_GT(springMilliseconds, 0);

    QQmlEngine first;
    Env::install(first, reduced);
    {
        QQmlEngine second;
        Env::install(second, *full);
        EXPECT_EQ(Env::of(first), &reduced);
        EXPECT_EQ(Env::of(second), full.get());

        const auto reads = readEnv(first);
        const auto otherReads = readEnv(second);
        ASSERT_TRUE(reads && otherReads);
        EXPECT_EQ(reads->property("env").value<QObject*>(), &reduced);
        EXPECT_EQ(otherReads->property("env").value<QObject*>(), full.get());
        EXPECT_TRUE(reads->property("reduced").toBool());
        EXPECT_EQ(reads->property("springMilliseconds").toInt(), 0);
        EXPECT_EQ(reads->property("easeMilliseconds").toInt(), 0);
        EXPECT_FALSE(otherReads->property("reduced").toBool());
        EXPECT_EQ(otherReads->property("springMilliseconds").toInt(), springMilliseconds);
        EXPECT_EQ(otherReads->property("easeMilliseconds").toInt(), 250);
        // A model the composition root left unset reads as null.
        EXPECT_FALSE(reads->property("hasRoot").toBool());
    }
    // The engine that went took nothing of the env with it.
    EXPECT_FALSE(fullAlive.isNull());
    EXPECT_EQ(EngineContext::of(first), &reduced);
}

TEST(EnvTest, AnEngineWithoutAnEnvHasNone) {
    QQmlEngine bare;
    EXPECT_EQ(Env::of(bare), nullptr);
    EXPECT_EQ(EngineContext::of(bare), nullptr);
    EXPECT_EQ(Env::create(&bare, &bare), nullptr);
}

}  // namespace
}  // namespace qm
