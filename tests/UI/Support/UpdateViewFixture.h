#pragma once

#include <gtest/gtest.h>

#include <utility>

#include <QQuickItem>

#include "Core/Update/UpdatePublication.h"
#include "UI/Support/QmlHarness.h"

namespace qm::test {

// A view of the harness's update publication (Quillmere 1.4, build 230), which the test
// drives; the checks and installs the view asks for are counted.
class UpdateViewFixture : public ::testing::Test {
protected:
    UpdateViewFixture() {
        ui.updateCommands.check = [this] { ++checks; };
        ui.updateCommands.install = [this] { ++installs; };
    }

    void publish(UpdateRelease release) {
        ui.updatePublication->setAvailable(std::move(release));
        ui.settle();
    }
    void setPhase(UpdatePhase phase) {
        ui.updatePublication->setPhase(std::move(phase));
        ui.settle();
    }
    QQuickItem* item(const char* name) {
        QQuickItem* found = ui.find(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    bool visible(const char* name) {
        QQuickItem* found = ui.find(QString::fromLatin1(name));
        return found && found->isVisible();
    }
    QString text(const char* name) {
        QQuickItem* found = ui.find(QString::fromLatin1(name));
        return found ? found->property("text").toString() : QString();
    }

    QmlHarness ui;
    int checks = 0;
    int installs = 0;
};

}  // namespace qm::test
