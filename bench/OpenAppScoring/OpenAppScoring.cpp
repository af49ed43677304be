// Choosing the application a spoken name opens, among 300 installed desktop entries.
//   Rank/300:          the scored match of one request against 300 entries already read.
//   ReadAndRank/300:   what each open_app call does before it launches: the 300 entries
//                      read from a data folder's applications/, then ranked.
// Requests cycle through an exact name, a prefix, one word, a substring and no match.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "Orchestrator/Toolkit/ApplicationTools.h"
#include "Platform/Linux/XdgApplicationCatalog.h"

namespace {

using namespace qm;

const QStringList kWords{"Text",    "Editor", "Music",  "Player", "Image", "Viewer", "System",  "Monitor", "Disk",
                         "Usage",   "Sound",  "Mixer",  "Web",    "Mail",  "Chat",   "Photo",   "Video",   "Clock",
                         "Weather", "Notes",  "Office", "Writer", "Calc",  "Draw",   "Terminal"};
const QStringList kRequests{"Music Player 17", "text", "viewer", "onito", "nothing like it"};

QString nameOf(int i) {
    return kWords[i % kWords.size()] + u' ' + kWords[(i / kWords.size() + i) % kWords.size()] + u' ' +
           QString::number(i);
}

QList<InstalledApplication> installed(int count) {
    QList<InstalledApplication> applications;
    for (int i = 0; i < count; ++i)
        applications.append({QStringLiteral("org.example.App%1").arg(i),
                             nameOf(i),
                             QStringLiteral("/usr/bin/app%1").arg(i),
                             {},
                             i % 3});
    return applications;
}

void Rank(benchmark::State& state) {
    const QList<InstalledApplication> applications = installed(int(state.range(0)));
    qsizetype request = 0;
    for (auto _ : state) {
        auto ranked = ApplicationTools::rankedCandidates(applications, kRequests[request++ % kRequests.size()]);
        benchmark::DoNotOptimize(ranked);
    }
}
BENCHMARK(Rank)->Arg(300)->Unit(benchmark::kMillisecond);

void ReadAndRank(benchmark::State& state) {
    QTemporaryDir data;
    QDir(data.path()).mkpath(QStringLiteral("applications"));
    for (int i = 0; i < state.range(0); ++i) {
        QFile entry(data.filePath(QStringLiteral("applications/org.example.App%1.desktop").arg(i)));
        if (!entry.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the entries");
            return;
        }
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=/usr/bin/app%2 %U\n"
                                   "Categories=Utility;\nComment=An application\n")
                        .arg(nameOf(i))
                        .arg(i)
                        .toUtf8());
    }
    XdgApplicationCatalog catalog({data.path(), {}});
    qsizetype request = 0;
    for (auto _ : state) {
        const auto applications = catalog.installedApplications();
        auto ranked = ApplicationTools::rankedCandidates(applications.value_or(QList<InstalledApplication>()),
                                                         kRequests[request++ % kRequests.size()]);
        benchmark::DoNotOptimize(ranked);
    }
}
BENCHMARK(ReadAndRank)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
