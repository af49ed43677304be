#include <gtest/gtest.h>

#include "Foundation/Runtime/ManualClock.h"
#include "UI/Canvas/DragProfiler.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Collects the perf log's lines while it lives.
class DragProfilerLogCapture {
public:
    DragProfilerLogCapture() {
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
            if (QByteArray(context.category) == "com.quillmere.app.perf") s_lines.append(message);
        });
    }
    ~DragProfilerLogCapture() { qInstallMessageHandler(m_previous); }
    QStringList take() { return std::exchange(s_lines, {}); }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

class DragProfilerTest : public ::testing::Test {
protected:
    ManualClock clock;
    QPointF mouse{500, 400};
    DragProfiler profiler{clock, [this] { return mouse; }};
    DragProfilerLogCapture log;
};

TEST_F(DragProfilerTest, RateIsLoggedOncePerWindowOfAtLeastASecond) {
    profiler.dragBegan();
    log.take();
    for (int i = 0; i < 10; ++i) {
        clock.advance(50ms);
        profiler.tick();
    }
    EXPECT_TRUE(log.take().isEmpty()) << "ten events within half a second log nothing";

    clock.advance(750ms);  // 1.25 s after the window started
    profiler.tick();
    EXPECT_EQ(log.take(), QStringList{QStringLiteral("drag events/sec: 8")});  // 11 / 1.25, truncated

    // A new window starts with that tick.
    clock.advance(500ms);
    profiler.tick();
    EXPECT_TRUE(log.take().isEmpty());
}

TEST_F(DragProfilerTest, DragsAreNumberedAndTheirRatioComparesPointerAndCard) {
    profiler.dragBegan();
    mouse += QPointF(100, 40);
    // At scale 0.5 the card moved 200 × 80 canvas units: 100 × 40 on screen.
    profiler.dragEnded(QSizeF(200, 80), 0.5);
    profiler.dragBegan();
    mouse += QPointF(-30.7, 0);
    profiler.dragEnded(QSizeF(-30.7, 0), 1);
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("drag began #1"),
                                       QStringLiteral("drag ratio: mouse=(100,40) nodeScreen=(100,40) scale=0.500000"),
                                       QStringLiteral("drag began #2"),
                                       QStringLiteral("drag ratio: mouse=(-30,0) nodeScreen=(-30,0) scale=1.000000")}));
    EXPECT_EQ(profiler.beginCount(), 2);

    // A second end without a new start logs nothing.
    profiler.dragEnded(QSizeF(5, 5), 1);
    EXPECT_TRUE(log.take().isEmpty());
}

}  // namespace
}  // namespace qm
