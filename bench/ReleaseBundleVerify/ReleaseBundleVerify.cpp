// One whole verification of a packaged release, as an update runs it three times (the
// expanded archive, the staged copy, the installed copy): this build's own executables and
// policy files packaged by tools/package-bundle and signed with a throwaway key, then the
// signature, the exact walk with every file's SHA-256, and the metadata (aim: under 1 s).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <memory>
#include <optional>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "Core/Update/ReleaseBundleVerifier.h"
#include "Core/Update/ReleaseTrust.h"

namespace {

using namespace qm;

const QString kVersion = QStringLiteral("1.4");
constexpr qint64 kBuild = 230;
const QString kTeam = QStringLiteral("QUILLMERE1");

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Writes a fresh Ed25519 key's PEM (0600) and returns its raw public half.
std::optional<QByteArray> writeThrowawayKey(const QString& path) {
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return std::nullopt;
    QByteArray publicKey(32, Qt::Uninitialized);
    size_t length = size_t(publicKey.size());
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()), &length) != 1 ||
        length != 32)
        return std::nullopt;
    const mode_t previous = ::umask(077);
    BIO* file = BIO_new_file(QFile::encodeName(path).constData(), "w");
    ::umask(previous);
    if (!file) return std::nullopt;
    const bool written = PEM_write_bio_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    BIO_free(file);
    if (!written) return std::nullopt;
    return publicKey;
}

void verifyPackagedBuild(benchmark::State& state) {
    QTemporaryDir scratch;
    const QString keyPath = scratch.filePath(QStringLiteral("release-key.pem"));
    const auto publicKey = writeThrowawayKey(keyPath);
    if (!publicKey) {
        state.SkipWithError("no Ed25519 key");
        return;
    }
    QProcess packager;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLMERE_SIGNING_KEY_FILE"), keyPath);
    packager.setProcessEnvironment(environment);
    packager.setProcessChannelMode(QProcess::MergedChannels);
    packager.start(QStringLiteral(QM_SOURCE_DIR "/tools/package-bundle"),
                   {QStringLiteral("--build-dir"), QStringLiteral(QM_BUILD_DIR), QStringLiteral("--version"), kVersion,
                    QStringLiteral("--build"), QString::number(kBuild), QStringLiteral("--out"),
                    scratch.filePath(QStringLiteral("out")), QStringLiteral("--team-id"), kTeam});
    if (!packager.waitForFinished(120'000) || packager.exitCode() != 0) {
        state.SkipWithError(("packaging failed: " + packager.readAll()).constData());
        return;
    }
    const QString bundle = scratch.filePath(QStringLiteral("out/quillmere"));
    const ReleaseTrust trust{{*publicKey}, kTeam};

    for (auto _ : state) {
        const auto verified = ReleaseBundleVerifier::verifyBlocking(bundle, kVersion, kBuild, trust);
        if (!verified) {
            state.SkipWithError(qPrintable(verified.error().message));
            return;
        }
    }

    qint64 bytes = 0;
    int files = 0;
    QDirIterator walk(bundle, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        bytes += walk.fileInfo().size();
        ++files;
    }
    state.counters["bundle_mib"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["files"] = files;
    state.SetBytesProcessed(state.iterations() * bytes);
}

}  // namespace

BENCHMARK(verifyPackagedBuild)->Name("ReleaseBundleVerify")->Unit(benchmark::kMillisecond)->UseRealTime();
