#include "Canvas/Browser/Policy/BrowserCardMemoryPolicy.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <QScopeGuard>

namespace qm {
namespace {

// The room a browser card needs, against the ceiling: the cards already open count again.
TEST(BrowserCardMemoryPolicy, ACardOpensOnlyWithItsShareAndTheReserveLeft) {
    using namespace BrowserCardMemoryPolicy;
    constexpr qint64 gigabyte = qint64(1) << 30;
    const struct {
        std::optional<qint64> ceiling;
        qint64 inUse;
        qsizetype cards;
        bool room;
    } cases[] = {
        {std::nullopt, 100 * gigabyte, 10000, true},
        {8 * gigabyte, 5 * gigabyte, 0, true},
        {8 * gigabyte, 5 * gigabyte, 2 * gigabyte / addressSpacePerCard - 1, true},
        {8 * gigabyte, 5 * gigabyte, 2 * gigabyte / addressSpacePerCard, false},
        {8 * gigabyte, 7 * gigabyte - addressSpacePerCard, 0, true},
        {8 * gigabyte, 7 * gigabyte - addressSpacePerCard + 1, 0, false},
        {8 * gigabyte, 9 * gigabyte, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roomForAnotherCard({c.ceiling, c.inUse}, c.cards), c.room)
            << c.inUse << " in use, " << c.cards << " cards";
}

// The process's own ceiling (one far above anything mapped, so nothing here fails) and
// what it maps, as the kernel reports them.
TEST(BrowserCardMemoryPolicy, ReadsTheProcesssCeilingAndWhatItMaps) {
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &previous), 0);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_AS, &previous); });
    EXPECT_EQ(BrowserCardMemoryPolicy::current().ceiling, std::nullopt);
    rlimit high = previous;
    high.rlim_cur = rlim_t(1) << 62;
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &high), 0);
    const BrowserCardMemoryPolicy::AddressSpace space = BrowserCardMemoryPolicy::current();
    EXPECT_EQ(space.ceiling, qint64(1) << 62);
    EXPECT_GT(space.inUse, qint64(1) << 20);
}

}  // namespace
}  // namespace qm
