// The aurora wallpaper's cost per frame in a 1440 × 900 window, in this thread's CPU:
//   Frame: the picture the item hands the scene graph (painted at the item's paint
//     scale, stretched by the renderer), the whole of its per-frame work.
//   FullSize: the same picture painted at full size, for comparison.
// A new moment each iteration, so every frame paints different light.
#include <benchmark/benchmark.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "UI/Window/AuroraWallpaper.h"
#include "UI/Window/AuroraWallpaperGeometry.h"

namespace {

using namespace qm;

const QSizeF kWindow(1440, 900);

// The theme's aurora colours.
const AuroraWallpaperGeometry::Palette kPalette{
    .base = {QColor::fromRgbF(0.03f, 0.08f, 0.12f), QColor::fromRgbF(0.05f, 0.13f, 0.16f),
             QColor::fromRgbF(0.02f, 0.06f, 0.10f)},
    .blobs = {QColor::fromRgbF(0.12f, 0.55f, 0.52f), QColor::fromRgbF(0.22f, 0.40f, 0.68f),
              QColor::fromRgbF(0.38f, 0.58f, 0.34f), QColor::fromRgbF(0.12f, 0.44f, 0.56f),
              QColor::fromRgbF(0.38f, 0.32f, 0.66f)},
};

void Frame(benchmark::State& state) {
    double seconds = 8.5e8;
    for (auto _ : state) {
        const QImage picture = AuroraWallpaper::paintFrame(kWindow, seconds, kPalette);
        benchmark::DoNotOptimize(picture.constBits());
        seconds += 1.0 / 24;
    }
}

void FullSize(benchmark::State& state) {
    double seconds = 8.5e8;
    QImage picture(kWindow.toSize(), QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&picture);
        AuroraWallpaperGeometry::paint(painter, kWindow, seconds, kPalette);
        painter.end();
        benchmark::DoNotOptimize(picture.constBits());
        seconds += 1.0 / 24;
    }
}

}  // namespace

BENCHMARK(Frame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(FullSize)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
