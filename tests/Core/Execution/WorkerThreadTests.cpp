#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <QList>

#include "Core/Execution/WorkerThread.h"

namespace qm::workerthreadtests {
namespace {

// Says on which thread it was destroyed.
struct Probe {
    explicit Probe(std::shared_ptr<std::atomic<std::thread::id>> freedOn) : freedOn(std::move(freedOn)) {}
    ~Probe() { freedOn->store(std::this_thread::get_id()); }
    std::shared_ptr<std::atomic<std::thread::id>> freedOn;
};

// A value let go is freed on a thread of its own, and the shutdown's wait covers it; a copy
// a reader still holds is not freed with it.
TEST(WorkerThreadRelease, FreesTheValueElsewhereButNeverACopyStillHeld) {
    const struct {
        const char* label;
        bool readerHoldsACopy;
    } cases[] = {{"the only holder", false}, {"a reader holds a copy", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto freedOn = std::make_shared<std::atomic<std::thread::id>>();
        QList<std::shared_ptr<Probe>> value{std::make_shared<Probe>(freedOn), std::make_shared<Probe>(freedOn)};
        std::optional<QList<std::shared_ptr<Probe>>> reader;
        if (c.readerHoldsACopy) reader = value;

        WorkerThread::release(std::move(value));
        WorkerThread::finishPending(std::chrono::seconds(30));

        if (!c.readerHoldsACopy) {
            EXPECT_NE(freedOn->load(), std::thread::id{});
            EXPECT_NE(freedOn->load(), std::this_thread::get_id());
            continue;
        }
        EXPECT_EQ(freedOn->load(), std::thread::id{});
        ASSERT_EQ(reader->size(), 2);
        EXPECT_EQ(reader->first()->freedOn, freedOn);
        reader.reset();
        EXPECT_EQ(freedOn->load(), std::this_thread::get_id());
    }
}

}  // namespace
}  // namespace qm::workerthreadtests
