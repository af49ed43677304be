// Building and serialising one cognition request: two JPEG screenshots (encoded
// beforehand, as the screen capture hands them over) and 4 KB of prompt text,
// for a low-thinking model. The JPEG encoding itself is not measured.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "Cognition/CognitionService.h"

using namespace qm;

namespace {

QByteArray screenshotJpeg(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int row = 0; row < height; row += 18)
        painter.drawText(8, row + 14, QStringLiteral("line %1 of a terminal screen, seed %2").arg(row).arg(seed));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 70);
    return bytes;
}

void buildRequest(benchmark::State& state) {
    const int width = int(state.range(0));
    CognitionService::Question question;
    question.apiKey = QStringLiteral("key");
    question.model = QStringLiteral("gemini-3.7-flash");
    question.prompt = QString(4096, QLatin1Char('x'));
    question.schema = QJsonObject{
        {QStringLiteral("type"), QStringLiteral("OBJECT")},
        {QStringLiteral("properties"),
         QJsonObject{{QStringLiteral("achieved"), QJsonObject{{QStringLiteral("type"), QStringLiteral("BOOLEAN")}}}}}};
    question.maxOutputTokens = 200;
    question.imageJPEG = screenshotJpeg(width, width * 10 / 16, 1);
    question.imageJPEGs = {screenshotJpeg(width, width * 10 / 16, 2)};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray body = CognitionService::requestBody(question, question.model);
        bytes = std::size_t(body.size());
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["jpeg_bytes"] = double(question.imageJPEG->size() + question.imageJPEGs.front().size());
    state.counters["body_bytes"] = double(bytes);
}

}  // namespace

BENCHMARK(buildRequest)->Arg(64)->Arg(640)->Arg(1280)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
