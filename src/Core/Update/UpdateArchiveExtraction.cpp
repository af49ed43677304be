#include "Core/Update/UpdateArchiveExtraction.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include "Core/Execution/BoundedProcessRunner.h"
#include "Core/Execution/WorkerThread.h"
#include "Core/Update/BundleInfo.h"
#include "Core/Update/ReleaseBundleVerifier.h"
#include "Foundation/Runtime/Logging.h"

namespace qm::UpdateArchiveExtraction {

namespace {

QM_LOGGING_CATEGORY(lcUpdateExtraction, "update.extraction")

const QString kExtractionUnzip = QStringLiteral("/usr/bin/unzip");
const QString kExtractionBsdtar = QStringLiteral("/usr/bin/bsdtar");
const QString kExtractionShell = QStringLiteral("/bin/sh");
const QString kExtractionMacRoot = QStringLiteral("__MACOSX");
constexpr double kExtractionListingTimeout = 20;
constexpr double kExtractionExpansionTimeout = 90;
constexpr qint64 kExtractionRetainedBytes = 256'000;

struct ExtractionProgramRun {
    int status = -1;
    QString output;  // standard output followed directly by standard error
    QString standardOutput;
};

UpdateError extractionError(const char* message) { return UpdateError{QString::fromUtf8(message)}; }

QCoro::Task<std::expected<ExtractionProgramRun, UpdateError>> runExtractionProgram(QString executable,
                                                                                   QStringList arguments,
                                                                                   double timeout) {
    // The tools read options from these; one set in the user's shell would change what they print.
    BoundedProcessRunner::Environment neutral;
    for (const char* name : {"UNZIP", "UNZIPOPT", "ZIPINFO", "ZIPINFOOPT", "TAR_READER_OPTIONS"})
        neutral.insert(QString::fromLatin1(name), QString());
    auto running =
        BoundedProcessRunner::run(std::move(executable), std::move(arguments), timeout, kExtractionRetainedBytes,
                                  std::nullopt, std::move(neutral), std::nullopt, nullptr);
    const BoundedProcessRunner::Result result = co_await running;
    if (result.launchError) co_return std::unexpected(UpdateError{*result.launchError});
    if (result.timedOut) co_return std::unexpected(extractionError("A required update verification step timed out."));
    co_return ExtractionProgramRun{result.terminationStatus.value_or(-1), result.standardOutput + result.standardError,
                                   result.standardOutput};
}

QStringList extractionLines(const QString& text) { return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

// unzip's totals and names, then bsdtar's own listing: bsdtar is what expands the archive,
// so its reading of the archive (not only unzip's) must name the same count of plain
// files and folders. Returns nothing when the table of contents may be expanded.
QCoro::Task<std::expected<void, UpdateError>> checkArchiveTableOfContents(QString archive) {
    auto totalsRun = runExtractionProgram(kExtractionUnzip, {QStringLiteral("-Z"), QStringLiteral("-t"), archive},
                                          kExtractionListingTimeout);
    const auto totals = co_await totalsRun;
    if (!totals) co_return std::unexpected(totals.error());
    if (totals->status != 0) co_return std::unexpected(extractionError("The update archive directory is malformed."));
    const auto counts = parseTotals(totals->output);
    if (!counts) {
        co_return std::unexpected(extractionError("The update archive's expanded size or entry count is unsafe."));
    }
    const qint64 entries = counts->first;

    auto namesRun = runExtractionProgram(kExtractionUnzip, {QStringLiteral("-Z1"), archive}, kExtractionListingTimeout);
    const auto names = co_await namesRun;
    if (!names) co_return std::unexpected(names.error());
    if (names->status != 0) {
        co_return std::unexpected(extractionError("The update archive's file listing could not be validated."));
    }
    const QStringList lines = extractionLines(names->output);
    if (lines.size() != entries) {
        co_return std::unexpected(extractionError("The update archive's file listing was incomplete or ambiguous."));
    }
    bool sawBundleRoot = false;
    for (const QString& line : lines) {
        const auto root = safeEntryRoot(line);
        if (!root) co_return std::unexpected(extractionError("The update archive contains an unsafe path."));
        if (*root == BundleInfo::bundleFolderName) sawBundleRoot = true;
    }
    if (!sawBundleRoot) {
        co_return std::unexpected(extractionError("The update archive must contain exactly one app root."));
    }

    auto typesRun =
        runExtractionProgram(kExtractionBsdtar, {QStringLiteral("-tvf"), archive}, kExtractionListingTimeout);
    const auto types = co_await typesRun;
    if (!types) co_return std::unexpected(types.error());
    if (types->status != 0) {
        co_return std::unexpected(extractionError("The update archive's file listing could not be validated."));
    }
    co_return checkEntryTypes(types->standardOutput, entries);
}

std::expected<QString, UpdateError> createExtractionScratch(const QString& requestedDirectory) {
    const QString temporaryDirectory = requestedDirectory.isEmpty() ? QDir::tempPath() : requestedDirectory;
    if (!QDir().mkpath(temporaryDirectory)) {
        return std::unexpected(extractionError("Couldn't create a folder for unpacking the update."));
    }
    const QString name = scratchPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    const QString path = QDir(temporaryDirectory).absoluteFilePath(name);
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0) {
        return std::unexpected(UpdateError{QStringLiteral("Couldn't create a folder for unpacking the update: %1.")
                                               .arg(QString::fromLocal8Bit(std::strerror(errno)))});
    }
    // mkdir's mode went through the umask; the folder is exactly 0700 before anything is in it.
    if (::chmod(native.constData(), 0700) != 0) {
        ::rmdir(native.constData());
        return std::unexpected(extractionError("Couldn't create a folder for unpacking the update."));
    }
    return path;
}

int openExtractionFolderForRemoval(const char* path, const struct stat* status, int type, struct FTW*) {
    // An archive may hold folders without write or search permission for their owner;
    // they are opened up (never followed through a link) so the removal can go inside.
    if (type == FTW_D && (status->st_mode & S_IRWXU) != S_IRWXU) ::chmod(path, 0700);
    return 0;
}

int removeExtractionEntry(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP) {
        ::rmdir(path);
    } else {
        ::unlink(path);
    }
    return 0;
}

// The whole folder, links removed and never followed; failures are left behind silently,
// as a failure of the run is reported already.
bool removeExtractionScratchBlocking(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    ::nftw(native.constData(), openExtractionFolderForRemoval, 32, FTW_PHYS);
    ::nftw(native.constData(), removeExtractionEntry, 32, FTW_PHYS | FTW_DEPTH);
    struct stat status {};
    return ::lstat(native.constData(), &status) != 0;
}

QCoro::Task<void> removeExtractionScratch(QString path) {
    auto removal = WorkerThread::run<bool>([path] { return removeExtractionScratchBlocking(path); });
    if (!co_await removal) qCWarning(lcUpdateExtraction, "scratch folder not fully removed");
}

// Modes come from the archive, never the set-id bits or an owner; the umask of the shell is
// fixed so that the user's own umask cannot strip bits the signed manifest expects.
QStringList extractionExpansionArguments(const QString& archive, const QString& scratch) {
    return {QStringLiteral("-c"),
            QStringLiteral("umask 022 && exec \"$@\""),
            QStringLiteral("sh"),
            kExtractionBsdtar,
            QStringLiteral("-x"),
            QStringLiteral("-f"),
            archive,
            QStringLiteral("-C"),
            scratch,
            QStringLiteral("--no-same-owner"),
            QStringLiteral("--no-same-permissions"),
            QStringLiteral("--no-acls"),
            QStringLiteral("--no-xattrs"),
            QStringLiteral("--no-fflags")};
}

std::expected<void, UpdateError> checkExpandedMetadata(const QString& bundle, const Request& request) {
    const auto info = readInfoDictionary(QDir(bundle).filePath(BundleInfo::infoPath));
    const QString identifierKey = QStringLiteral("CFBundleIdentifier");
    // A missing identifier never matches, not even a missing expected one.
    if (!info || !info->contains(identifierKey) || request.expectedIdentifier.isEmpty() ||
        info->value(identifierKey) != request.expectedIdentifier) {
        return std::unexpected(extractionError("The update's bundle identity doesn't match — not installing it."));
    }
    const QString version = info->value(QStringLiteral("CFBundleShortVersionString"));
    const qint64 build = parseDecimalInteger(info->value(QStringLiteral("CFBundleVersion"))).value_or(0);
    if (version != request.release.version || build != request.release.build) {
        return std::unexpected(
            extractionError("The signed app does not match the version and build advertised by the update feed."));
    }
    return {};
}

// Expansion and every check of the expanded bundle; the caller removes the scratch folder
// when this fails.
QCoro::Task<std::expected<QString, UpdateError>> expandAndVerifyArchive(QString archive, QString scratch,
                                                                        Request request) {
    auto expansion = runExtractionProgram(kExtractionShell, extractionExpansionArguments(archive, scratch),
                                          kExtractionExpansionTimeout);
    const auto expanded = co_await expansion;
    if (!expanded) co_return std::unexpected(expanded.error());
    if (expanded->status != 0) {
        co_return std::unexpected(extractionError("The downloaded update couldn't be unpacked safely."));
    }

    const QStringList roots =
        QDir(scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (roots.count(BundleInfo::bundleFolderName) != 1) {
        co_return std::unexpected(extractionError("The update package must contain exactly one app."));
    }
    const QString bundle = QDir(scratch).filePath(BundleInfo::bundleFolderName);
    struct stat status {};
    if (::lstat(QFile::encodeName(bundle).constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        co_return std::unexpected(extractionError("The update package contains an invalid app entry."));
    }

    auto signature = ReleaseBundleVerifier::verifySignature(bundle, request.trust);
    const auto signatureChecked = co_await signature;
    if (!signatureChecked) co_return std::unexpected(signatureChecked.error());

    if (auto metadata = checkExpandedMetadata(bundle, request); !metadata) co_return std::unexpected(metadata.error());

    auto verification =
        ReleaseBundleVerifier::verify(bundle, request.release.version, request.release.build, request.trust);
    const auto verified = co_await verification;
    if (!verified) co_return std::unexpected(verified.error());
    co_return bundle;
}

QList<QStringView> totalsPieces(QStringView text) {
    QList<QStringView> pieces;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text[i].isSpace();
        if (space && start >= 0) {
            pieces.append(text.sliced(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return pieces;
}

}  // namespace

QCoro::Task<std::expected<QString, UpdateError>> extractAndVerify(Request request) {
    if (request.currentBuild >= request.release.build) {
        co_return std::unexpected(extractionError("The offered update is no longer newer than this installation."));
    }
    // Absolute, so that no archive path can read as an option of the tools.
    const QString archive = QFileInfo(request.archive).absoluteFilePath();
    auto listing = checkArchiveTableOfContents(archive);
    const auto listed = co_await listing;
    if (!listed) {
        qCInfo(lcUpdateExtraction, "archive refused before expansion reason=\"%s\"",
               qUtf8Printable(listed.error().message));
        co_return std::unexpected(listed.error());
    }

    const auto scratch = createExtractionScratch(request.temporaryDirectory);
    if (!scratch) co_return std::unexpected(scratch.error());
    auto verifying = expandAndVerifyArchive(archive, *scratch, std::move(request));
    auto bundle = co_await verifying;
    if (!bundle) {
        qCInfo(lcUpdateExtraction, "expanded update refused reason=\"%s\"", qUtf8Printable(bundle.error().message));
        auto removal = removeExtractionScratch(*scratch);
        co_await removal;
    }
    co_return bundle;
}

std::optional<QString> safeEntryRoot(QStringView name) {
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) {
        return std::nullopt;
    }
    const QList<QStringView> components = name.split(QLatin1Char('/'));
    for (const QStringView component : components) {
        if (component == QLatin1String("..")) return std::nullopt;
    }
    const QStringView root = components.front();
    if (root != BundleInfo::bundleFolderName && root != kExtractionMacRoot) return std::nullopt;
    return root.toString();
}

std::optional<std::pair<qint64, qint64>> parseTotals(QStringView output) {
    const QList<QStringView> pieces = totalsPieces(output);
    if (pieces.size() < 4) return std::nullopt;
    const auto entries = parseDecimalInteger(pieces[0]);
    const auto bytes = parseDecimalInteger(pieces[2]);
    if (!entries || *entries < 1 || *entries > maximumEntries) return std::nullopt;
    if (!bytes || *bytes < 1 || *bytes > maximumExpandedBytes) return std::nullopt;
    return std::pair{*entries, *bytes};
}

std::expected<void, UpdateError> checkEntryTypes(QStringView listing, qint64 entryCount) {
    const QList<QStringView> lines = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() != entryCount) {
        return std::unexpected(extractionError("The update archive's file listing was incomplete or ambiguous."));
    }
    for (const QStringView line : lines) {
        // The mode as bsdtar prints it: the type, then three triples ("-rwxr-xr-x").
        const QChar type = line.front();
        if (line.size() < 10 || (type != QLatin1Char('-') && type != QLatin1Char('d'))) {
            return std::unexpected(extractionError("The update archive contains an unsafe path."));
        }
        // bsdtar drops set-id bits as it expands, so a tampered bit would never meet the walk
        // and the bundle would still verify; no signed release carries one, so its archive is
        // refused here, saying why.
        const auto setBit = [&](qsizetype at, char lower, char upper) {
            return line[at] == QLatin1Char(lower) || line[at] == QLatin1Char(upper);
        };
        if (setBit(3, 's', 'S') || setBit(6, 's', 'S') || setBit(9, 't', 'T')) {
            return std::unexpected(
                extractionError("The update archive holds a file with special permissions (setuid, "
                                "setgid or sticky), which an update never installs."));
        }
    }
    return {};
}

}  // namespace qm::UpdateArchiveExtraction
