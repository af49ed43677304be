// Redraws of the canvas drawing layer in a 1600 × 1000 window, in this thread's CPU, over
// 500 strokes: a quarter each of rectangles, arrows, freehand lines of 40 points and short
// texts, spread over the view.
//   Strokes: the strokes' picture, cleared and painted whole, as after a pan, a zoom or a
//     new stroke (zoomPercent: the camera's zoom about the view's centre).
//   Draft: the draft's picture, as each move of the pointer redraws it while a freehand
//     line of 60 points is being drawn over the same canvas.
#include <benchmark/benchmark.h>

#include <cmath>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QUuid>

#include "UI/Canvas/CanvasAnnotationSurface.h"

namespace {

using namespace qm;
using Kind = AnnotationStroke::Kind;

const QSize kWindow(1600, 1000);

QList<CanvasDrawingPolicy::PreparedStroke> strokes(int count) {
    QList<CanvasDrawingPolicy::PreparedStroke> result;
    for (int i = 0; i < count; ++i) {
        const QPointF origin(40 + (i * 97) % 1500, 40 + (i * 61) % 900);
        AnnotationStroke stroke{QUuid::createUuid(), Kind::freehand, {}, i % 5, std::nullopt, std::nullopt};
        switch (i % 4) {
        case 0:
            stroke.kind = Kind::rectangle;
            stroke.points = {origin, origin + QPointF(120, 70)};
            break;
        case 1:
            stroke.kind = Kind::arrow;
            stroke.points = {origin, origin + QPointF(90, -40)};
            break;
        case 2:
            for (int p = 0; p < 40; ++p) stroke.points.append(origin + QPointF(p * 3, 12 * std::sin(p * 0.4)));
            break;
        case 3:
            stroke.kind = Kind::text;
            stroke.points = {origin};
            stroke.text = QStringLiteral("Look here");
            break;
        }
        result.append(CanvasDrawingPolicy::prepare(stroke));
    }
    return result;
}

CanvasDrawingPolicy::Camera zoomedAboutTheCentre(double zoom) {
    return {zoom, QSizeF(kWindow.width() / 2.0 * (1 - zoom), kWindow.height() / 2.0 * (1 - zoom))};
}

void Strokes(benchmark::State& state) {
    const auto drawn = strokes(int(state.range(0)));
    const auto camera = zoomedAboutTheCentre(double(state.range(1)) / 100);
    QImage picture(kWindow, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        CanvasAnnotationSurface::paintStrokes(painter, drawn, camera, QRectF(QPointF(0, 0), QSizeF(kWindow)));
        painter.end();
        benchmark::DoNotOptimize(picture.constBits());
    }
}

void Draft(benchmark::State& state) {
    QList<QPointF> draft;
    for (int p = 0; p < 60; ++p) draft.append(QPointF(300 + p * 5, 500 + 30 * std::cos(p * 0.2)));
    QImage picture(kWindow, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        CanvasAnnotationSurface::paintDraft(painter, draft, AnnotationTool::freehand, 1, zoomedAboutTheCentre(1));
        painter.end();
        benchmark::DoNotOptimize(picture.constBits());
    }
}

}  // namespace

BENCHMARK(Strokes)
    ->Args({500, 100})
    ->Args({500, 50})
    ->Args({500, 200})
    ->ArgNames({"strokes", "zoomPercent"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(Draft)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
