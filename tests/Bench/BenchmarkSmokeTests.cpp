#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "Platform/Linux/PrivateXServer.h"
#include "Support/TestSupport.h"

// Each benchmark run once (one iteration of every case, the shortest spans) the way one runs
// it by hand: without a display or a platform named, where it must draw offscreen. A case that
// cannot build its scene reports an error and fails the run. Those that draw a Qt Quick window
// run again on OpenGL (Mesa's llvmpipe) on a private X server, the renderer a user gets.
namespace qm::benchmarksmoketests {
namespace {

struct Benchmark {
    const char* name;
    const char* program;
    bool renderers;
};

const Benchmark everyBenchmark[] = {
#include "EveryBenchmark.inc"
};

std::vector<Benchmark> drawingWithRenderers() {
    std::vector<Benchmark> drawing;
    for (const Benchmark& benchmark : everyBenchmark)
        if (benchmark.renderers) drawing.push_back(benchmark);
    return drawing;
}

std::string nameOf(const ::testing::TestParamInfo<Benchmark>& info) { return info.param.name; }

struct Run {
    int exitCode = -1;
    QString output;
};

// Runs `program` once through every case (or those `arguments` pick) in `environment`, with no
// platform or display of the caller's unless `environment` names one.
Run runOnce(const QString& program, const QProcessEnvironment& extra, const QStringList& arguments = {}) {
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QM_BENCH_SMOKE"), QStringLiteral("1"));
    environment.insert(extra);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, QStringList{QStringLiteral("--benchmark_min_time=0")} + arguments);
    Run run;
    if (!process.waitForStarted(10'000)) {
        run.output = process.errorString();
        return run;
    }
    // The bound of a hang, within the test's own: a smoke run takes seconds, but one that loads
    // a language model takes minutes on two cores that other tests keep busy.
    if (!process.waitForFinished(int(std::chrono::milliseconds(std::chrono::minutes(12)).count()))) {
        process.kill();
        process.waitForFinished(5000);
        run.output = QStringLiteral("did not finish: ") + QString::fromLocal8Bit(process.readAll());
        return run;
    }
    run.output = QString::fromLocal8Bit(process.readAll());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

void expectRan(const Run& run) {
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // A case that cannot run says so and the program still ends well.
    EXPECT_FALSE(run.output.contains(QStringLiteral("ERROR OCCURRED"))) << run.output.toStdString();
}

class BenchmarkSmokeTest : public ::testing::TestWithParam<Benchmark> {};
class BenchmarkOnOpenGLSmokeTest : public ::testing::TestWithParam<Benchmark> {};

TEST_P(BenchmarkSmokeTest, RunsOnceWithoutADisplay) { expectRan(runOnce(QString::fromUtf8(GetParam().program), {})); }

TEST_P(BenchmarkOnOpenGLSmokeTest, RunsOnceOnAPrivateXServer) {
    test::PrivateXServer server;
    ASSERT_TRUE(server.start(QSize(1600, 1000))) << "Xvfb did not report its display";
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QM_BENCH_BACKEND"), QStringLiteral("gl"));
    // Mesa's software driver leaks from a library it unloads before the leak check.
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    expectRan(runOnce(QString::fromUtf8(GetParam().program), environment));
}

// OpenGL asked for by hand without a display: the offscreen platform has no OpenGL and Qt there
// quietly draws with the software renderer, so the benchmark draws on an X server of its own,
// says so, and never reports software figures as OpenGL's. The renderer is chosen once per
// process and checked as each window is first shown, so one case shows it: every case runs on
// OpenGL in the test above. The last one, as memory references come first and may show no
// window of the benchmark's own.
TEST_P(BenchmarkOnOpenGLSmokeTest, DrawsWithOpenGLWhenAskedWithoutADisplay) {
    const QString program = QString::fromUtf8(GetParam().program);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("QM_BENCH_BACKEND"), QStringLiteral("gl"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    // Named as this run names them: a case's name may hold its renderer and iterations.
    const auto listing = runOnce(program, environment, {QStringLiteral("--benchmark_list_tests=true")});
    ASSERT_EQ(listing.exitCode, 0) << listing.output.toStdString();
    // One name a line, of word characters, slashes and colons, none special to the filter's
    // expressions; what else the program printed has spaces.
    const QStringList cases =
        listing.output.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^[\\w/:]+$")));
    ASSERT_FALSE(cases.isEmpty()) << listing.output.toStdString();
    const QString last = cases.back();
    const auto run = runOnce(program, environment, {QStringLiteral("--benchmark_filter=^") + last + u'$'});
    expectRan(run);
    EXPECT_TRUE(run.output.contains(QStringLiteral("renderer: OpenGL, on a private X server")))
        << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(last)) << run.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Every, BenchmarkSmokeTest, ::testing::ValuesIn(everyBenchmark), nameOf);
INSTANTIATE_TEST_SUITE_P(Drawing, BenchmarkOnOpenGLSmokeTest, ::testing::ValuesIn(drawingWithRenderers()), nameOf);

}  // namespace
}  // namespace qm::benchmarksmoketests
