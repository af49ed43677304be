#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>

#include "App/Shell/DesktopLinks.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"

namespace qm::desktoplinkstests {
namespace {

class Handler : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& address) { opened.append(address); }
};

// Offscreen, the desktop opens nothing unless a handler is set: the case of a computer
// without a file manager or browser.
TEST(DesktopLinks, WhatNothingOpensIsToldWithItsAddressAndWhatOpensIsNot) {
    ManualClock clock;
    ErrorCenter errors(clock);
    EXPECT_FALSE(DesktopLinks::open(QUrl::fromLocalFile(QStringLiteral("/srv/project")), errors));
    EXPECT_FALSE(DesktopLinks::open(QUrl(QStringLiteral("https://example.com/key")), errors));
    ASSERT_EQ(errors.toasts().size(), 2);
    EXPECT_EQ(errors.toasts()[0].title, QStringLiteral("Couldn't show the folder"));
    EXPECT_EQ(errors.toasts()[0].message,
              QStringLiteral("No file manager on this computer answered. The folder is /srv/project."));
    EXPECT_EQ(errors.toasts()[1].title, QStringLiteral("Couldn't open the link"));
    EXPECT_EQ(errors.toasts()[1].message,
              QStringLiteral("No web browser on this computer answered. The address is https://example.com/key."));

    Handler handler;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &handler, "open");
    EXPECT_TRUE(DesktopLinks::open(QUrl::fromLocalFile(QStringLiteral("/srv/project")), errors));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(handler.opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/srv/project"))});
    EXPECT_EQ(errors.toasts().size(), 2);
}

}  // namespace
}  // namespace qm::desktoplinkstests

#include "DesktopLinksTests.moc"
