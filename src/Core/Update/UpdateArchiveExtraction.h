#pragma once

#include <expected>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringView>

#include "Core/Update/ReleaseTrust.h"
#include "Core/Update/UpdateError.h"
#include "Core/Update/UpdateRelease.h"

namespace qm {

// A downloaded archive turned into one verified bundle in a private scratch folder
// ("quillmere-update-XXXXXXXX", 0700, in the temporary folder), or refused with why. The
// table of contents is read first (unzip's totals and names, then bsdtar's listing, which
// must name only files and folders); only then does bsdtar expand it, and the bundle must
// pass the signature check and the full verifier. Programs run through the bounded runner.
namespace UpdateArchiveExtraction {

// Every scratch folder's name begins so; a clean-up removes nothing else.
inline const QString scratchPrefix = QStringLiteral("quillmere-update-");
constexpr qint64 maximumEntries = 20'000;
constexpr qint64 maximumExpandedBytes = 1'000'000'000;

struct Request {
    QString archive;
    UpdateRelease release;
    qint64 currentBuild = 0;
    ReleaseTrust trust;
    QString temporaryDirectory;
    QString expectedIdentifier;
};

// The bundle inside its scratch folder; the caller removes the folder when done.
QCoro::Task<std::expected<QString, UpdateError>> extractAndVerify(Request request);

// One entry name of the listing against the path rules; its root when safe.
std::optional<QString> safeEntryRoot(QStringView name);
// The entry count and expanded size of unzip's totals line, when both are in range.
std::optional<std::pair<qint64, qint64>> parseTotals(QStringView output);
// bsdtar's verbose listing: exactly `entryCount` lines, each a plain file or a folder with
// no set-id or sticky bit.
std::expected<void, UpdateError> checkEntryTypes(QStringView listing, qint64 entryCount);

}  // namespace UpdateArchiveExtraction

}  // namespace qm
