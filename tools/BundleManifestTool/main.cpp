// Writes a bundle's "Contents/Manifest.json" for tools/package-bundle:
//   quillmere-bundle-manifest --bundle PATH --version V --build N --team-id T
// It exits non-zero with the reason on standard error and leaves no partial manifest.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include "Core/Update/BundleInfo.h"
#include "Core/Update/BundleManifest.h"
#include "Core/Update/UpdateRelease.h"
#include "Foundation/Files/UniqueDescriptor.h"

namespace {

using namespace qm;

constexpr auto kUsage = "usage: quillmere-bundle-manifest --bundle PATH --version V --build N --team-id T\n";

int fail(const QString& reason) {
    std::fprintf(stderr, "quillmere-bundle-manifest: %s\n", qPrintable(reason));
    return 1;
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Every option once, each with its value; none when the line is anything else.
std::optional<QHash<QString, QString>> parseOptions(int argc, char** argv) {
    static const QStringList known = {QStringLiteral("--bundle"), QStringLiteral("--version"),
                                      QStringLiteral("--build"), QStringLiteral("--team-id")};
    QHash<QString, QString> options;
    for (int i = 1; i < argc; i += 2) {
        const QString name = QString::fromLocal8Bit(argv[i]);
        if (!known.contains(name) || options.contains(name) || i + 1 >= argc) return std::nullopt;
        options.insert(name, QString::fromLocal8Bit(argv[i + 1]));
    }
    if (options.size() != known.size()) return std::nullopt;
    return options;
}

// Written in place of any earlier manifest; a link there is refused rather than followed.
std::optional<QString> writeManifest(const QString& path, const QByteArray& bytes) {
    const QByteArray encoded = QFile::encodeName(path);
    UniqueDescriptor file(::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) return QStringLiteral("cannot write %1: %2").arg(path, systemError(errno));
    if (::fchmod(file.get(), 0644) != 0)
        return QStringLiteral("cannot set the mode of %1: %2").arg(path, systemError(errno));
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            ::unlink(encoded.constData());
            return QStringLiteral("cannot write %1: %2").arg(path, systemError(error));
        }
        written += n;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const QString bundle = QDir::cleanPath(options->value(QStringLiteral("--bundle")));
    const QString version = options->value(QStringLiteral("--version"));
    const auto build = parseDecimalInteger(options->value(QStringLiteral("--build")));
    if (version.isEmpty()) return fail(QStringLiteral("the version is empty"));
    if (!build || *build < 1) return fail(QStringLiteral("the build must be a whole number from 1"));

    // The manifest is opened inside Contents, so Contents itself must be the bundle's own folder.
    struct stat contents {};
    const QByteArray contentsPath = QFile::encodeName(bundle + QStringLiteral("/Contents"));
    if (::lstat(contentsPath.constData(), &contents) != 0 || !S_ISDIR(contents.st_mode))
        return fail(QStringLiteral("%1 has no Contents folder").arg(bundle));

    const BundleManifest::Identity identity{BundleInfo::productionIdentifier,
                                            options->value(QStringLiteral("--team-id")), version, *build};
    const auto manifest = BundleManifest::build(bundle, identity);
    if (!manifest) return fail(manifest.error().message);
    if (const auto error = writeManifest(bundle + QLatin1Char('/') + BundleManifest::manifestPath, *manifest))
        return fail(*error);
    return 0;
}
