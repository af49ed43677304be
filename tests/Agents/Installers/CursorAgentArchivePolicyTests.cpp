#include "Agents/Installers/CursorAgentArchivePolicy.h"

#include <gtest/gtest.h>

#include "Agents/Installers/TerminalAgentInstallSettings.h"

namespace qm::cursorarchivepolicytests {
namespace {

namespace Policy = CursorAgentArchivePolicy;
using Policy::ArchiveEntry;
using Policy::PolicyError;
using Type = ArchiveEntry::EntryType;

const QString kArm = QString(64, u'a');
const QString kIntel = QString(64, u'b');
const Policy::Review kDarwin{"downloads.cursor.com", "darwin", kArm, kIntel};
const QByteArray kLine =
    "DOWNLOAD_URL=\"https://downloads.cursor.com/lab/2026.07.09-a3815c0/${OS}/${ARCH}/agent-cli-package.tar.gz\"";

std::expected<QString, PolicyError> versionOf(const QByteArray& manifest) { return Policy::version(manifest, kDarwin); }

TEST(CursorAgentArchivePolicyTest, TheManifestNamesOneReleaseInItsOneTemplateLine) {
    const QByteArray script = "#!/bin/sh\nset -e\n" + kLine + "\necho done\n";
    EXPECT_EQ(versionOf(script), "2026.07.09-a3815c0");
    EXPECT_EQ(versionOf("\t  " + kLine + " \t\n"), "2026.07.09-a3815c0");
    EXPECT_EQ(versionOf("a=1\r\n" + kLine + "\r\n"), "2026.07.09-a3815c0");

    QByteArray exact = kLine + '\n';
    exact += QByteArray(Policy::manifestMaximumBytes - exact.size(), '#');
    EXPECT_EQ(versionOf(exact), "2026.07.09-a3815c0");
    // Refused on its size before it is decoded.
    EXPECT_EQ(versionOf(exact + "\xff"), std::unexpected(PolicyError::manifestTooLarge));

    QByteArray replaced = kLine;
    const struct {
        QByteArray manifest;
        PolicyError error;
    } refused[] = {
        {kLine + "\n\xc3\x28", PolicyError::manifestEncoding},
        {kLine + QByteArray("\n\0", 2), PolicyError::manifestEncoding},
        {"echo nothing\n", PolicyError::manifestTemplate},
        {kLine + "\n" + kLine + "\n", PolicyError::manifestTemplate},
        {QByteArray(kLine).replace("downloads.cursor.com", "downloads.example.com"), PolicyError::manifestTemplate},
        {QByteArray(kLine).replace("/lab/", "/labs/"), PolicyError::manifestTemplate},
        {QByteArray(kLine).replace('"', '\''), PolicyError::manifestTemplate},
        {QByteArray(kLine).replace("2026.07.09-a3815c0", "2026.7.9-a3815c0"), PolicyError::unsafeVersion},
        {QByteArray(kLine).replace("a3815c0", "a3815c"), PolicyError::unsafeVersion},
        {QByteArray(kLine).replace("a3815c0", QByteArray(41, 'a')), PolicyError::unsafeVersion},
        {QByteArray(kLine).replace("a3815c0", "a381-5c0"), PolicyError::unsafeVersion},
        {"DOWNLOAD_URL=\"https://downloads.cursor.com/lab/${OS}/${ARCH}/agent-cli-package.tar.gz\"",
         PolicyError::unsafeVersion},
    };
    for (const auto& [manifest, error] : refused)
        EXPECT_EQ(versionOf(manifest), std::unexpected(error)) << manifest.constData();
}

TEST(CursorAgentArchivePolicyTest, TheArchiveAddressAndItsDigestExistOnlyForTheReviewedPlatform) {
    const QString release = Policy::reviewedRelease;
    EXPECT_EQ(Policy::archiveURL(release, "darwin", "arm64", kDarwin)->toString(),
              "https://downloads.cursor.com/lab/2026.07.09-a3815c0/darwin/arm64/agent-cli-package.tar.gz");
    EXPECT_EQ(Policy::archiveURL(release, "linux", "x64", kDarwin), std::unexpected(PolicyError::unsupportedPlatform));
    EXPECT_EQ(Policy::archiveURL(release, "darwin", "aarch64", kDarwin),
              std::unexpected(PolicyError::unsupportedPlatform));
    EXPECT_EQ(Policy::archiveURL("latest", "linux", "aarch64", kDarwin), std::unexpected(PolicyError::unsafeVersion));

    EXPECT_EQ(Policy::approvedArchiveSHA256(release, "darwin", "arm64", kDarwin), kArm);
    EXPECT_EQ(Policy::approvedArchiveSHA256(release, "darwin", "x64", kDarwin), kIntel);
    EXPECT_FALSE(Policy::approvedArchiveSHA256("2026.07.09-a3815c1", "darwin", "arm64", kDarwin));
    EXPECT_FALSE(Policy::approvedArchiveSHA256(release, "linux", "arm64", kDarwin));

    // This build installs for Linux and, until a release is reviewed, accepts none.
    const QString os = TerminalAgentInstallSettings::cursorOperatingSystem();
    const QString architecture = TerminalAgentInstallSettings::cursorArchitecture();
    EXPECT_EQ(os, "linux");
    EXPECT_TRUE(architecture == "x64" || architecture == "arm64");
    EXPECT_EQ(Policy::archiveURL(release, os, architecture)->path(),
              "/lab/2026.07.09-a3815c0/linux/" + architecture + "/agent-cli-package.tar.gz");
    EXPECT_FALSE(Policy::approvedArchiveSHA256(release, os, architecture));
    Policy::Review reviewed = Policy::Review::build();
    reviewed.x64ArchiveSHA256 = kIntel;
    reviewed.arm64ArchiveSHA256 = kArm;
    EXPECT_TRUE(Policy::approvedArchiveSHA256(release, os, architecture, reviewed));
    reviewed.arm64ArchiveSHA256 = reviewed.x64ArchiveSHA256 = QString(64, u'A');
    EXPECT_FALSE(Policy::approvedArchiveSHA256(release, os, architecture, reviewed));
    EXPECT_EQ(Policy::describe(PolicyError::unsupportedPlatform),
              "This computer's architecture is not supported by the reviewed Cursor archive installer.");
}

TEST(CursorAgentArchivePolicyTest, OnlyTheExactArchiveAddressIsAllowed) {
    const QString good = "https://downloads.cursor.com/lab/2026.07.09-a3815c0/darwin/arm64/agent-cli-package.tar.gz";
    const auto allowed = [](const QString& address, const char* architecture = "arm64") {
        return Policy::archiveURLIsAllowed(address, Policy::reviewedRelease, "darwin", architecture, kDarwin);
    };
    EXPECT_TRUE(allowed(good));
    EXPECT_TRUE(allowed(QString(good).replace("agent-cli", "agent%2Dcli")));
    EXPECT_FALSE(allowed(good, "x64"));
    for (const QString& address : {
             QString(good).replace(".com/", ".com:443/"),
             good + "?",
             good + "?a=1",
             good + "#top",
             QString(good).replace("https", "HTTPS"),
             QString(good).replace("https://", "https://ann@"),
             QString(good).replace("https://", "https://ann:secret@"),
             QString(good).replace("downloads.cursor", "DOWNLOADS.cursor"),
             QString(good).replace("downloads.cursor.com", "downloads.cursor.com.example.org"),
             QString(good).replace("https", "http"),
             QString(good).replace("/lab/", "/lab//"),
             good + "/",
         })
        EXPECT_FALSE(allowed(address)) << address.toStdString();
}

TEST(CursorAgentArchivePolicyTest, EntryPathsStayInsideTheOneTopLevelDirectory) {
    for (const char* path : {"dist-package", "dist-package/", "dist-package/cursor-agent", "dist-package/a/b/"})
        EXPECT_TRUE(Policy::archivePathIsAllowed(path)) << path;
    const QString longest = "dist-package/" + QString(Policy::maximumPathBytes - 13, u'a');
    EXPECT_TRUE(Policy::archivePathIsAllowed(longest));
    for (const QString& path : {
             QString(),
             QString("/dist-package/a"),
             QString("./dist-package/a"),
             QString("dist-package//a"),
             QString("dist-package/./a"),
             QString("dist-package/../x"),
             QString("dist-package/a/.."),
             QString("other/a"),
             QString("dist-package\\a"),
             QString("dist-package//"),
             QString("dist-package/a") + QChar(0),
             longest + u'a',
             QString("dist-package/") + QString(250, QChar(0xE9)),
         })
        EXPECT_FALSE(Policy::archivePathIsAllowed(path)) << path.toStdString();
}

TEST(CursorAgentArchivePolicyTest, TheListingIsJudgedWhole) {
    const ArchiveEntry root{"dist-package/", Type::directory, 0};
    const ArchiveEntry launcher{"dist-package/cursor-agent", Type::regular, 10};
    const auto judged = [](const QList<ArchiveEntry>& entries) { return Policy::validateArchiveEntries(entries); };
    EXPECT_TRUE(judged({root, launcher}));

    QList<ArchiveEntry> many{launcher};
    for (int i = 1; i < Policy::maximumEntries; ++i)
        many.append({"dist-package/f" + QString::number(i), Type::regular, 0});
    EXPECT_TRUE(judged(many));
    many.append({"dist-package/one-more", Type::regular, 0});
    EXPECT_EQ(judged(many), std::unexpected(PolicyError::archiveTooLarge));
    EXPECT_EQ(judged({}), std::unexpected(PolicyError::archiveTooLarge));

    const std::int64_t half = Policy::maximumRegularFileBytes / 2;
    EXPECT_TRUE(
        judged({launcher, {"dist-package/a", Type::regular, half}, {"dist-package/b", Type::regular, half - 10}}));
    EXPECT_EQ(judged({launcher, {"dist-package/a", Type::regular, half}, {"dist-package/b", Type::regular, half - 9}}),
              std::unexpected(PolicyError::archiveTooLarge));
    EXPECT_EQ(judged({launcher, {"dist-package/a", Type::regular, INT64_MAX}}),
              std::unexpected(PolicyError::archiveTooLarge));

    const struct {
        QList<ArchiveEntry> entries;
        const char* what;
    } unsafe[] = {
        {{root}, "no launcher"},
        {{{"dist-package/cursor-agent/", Type::directory, 0}}, "launcher as a directory"},
        {{{"dist-package/cursor-agent", Type::symbolicLink, 0}}, "launcher as a link"},
        {{launcher, {"dist-package/a", Type::hardLink, 0}}, "hard link"},
        {{launcher, {"dist-package/a", Type::other, 0}}, "other kind"},
        {{launcher, {"dist-package/a", Type::regular, -1}}, "negative size"},
        {{launcher, {"dist-package/d", Type::directory, 1}}, "directory with data"},
        {{launcher, {"dist-package/../x", Type::regular, 0}}, "escaping path"},
        {{root, {"dist-package", Type::directory, 0}, launcher}, "duplicate directory"},
        {{launcher, launcher}, "duplicate file"},
    };
    for (const auto& [entries, what] : unsafe)
        EXPECT_EQ(judged(entries), std::unexpected(PolicyError::unsafeArchiveEntry)) << what;
}

TEST(CursorAgentArchivePolicyTest, AnOwnedLinkPointsAtALauncherInTheVersionsDirectory) {
    const QString versions = "/home/ann/.local/share/cursor-agent/versions/";
    EXPECT_TRUE(Policy::existingLinkTargetIsOwned(versions + "2026.07.09-a3815c0/cursor-agent", "/home/ann"));
    EXPECT_TRUE(Policy::existingLinkTargetIsOwned(versions + "x/../2026.07.09-a3815c0/./cursor-agent", "/home/ann"));
    EXPECT_TRUE(Policy::existingLinkTargetIsOwned(versions + "2026.07.09-a3815c0/cursor-agent", "/home/bob/../ann"));
    for (const QString& target : {
             QString("/home/bob/.local/share/cursor-agent/versions/2026.07.09-a3815c0/cursor-agent"),
             versions + "2026.07.09-a3815c0/bin/cursor-agent",
             versions + "latest/cursor-agent",
             versions + "cursor-agent",
             QString(".local/share/cursor-agent/versions/2026.07.09-a3815c0/cursor-agent"),
         })
        EXPECT_FALSE(Policy::existingLinkTargetIsOwned(target, "/home/ann")) << target.toStdString();
    EXPECT_FALSE(Policy::existingLinkTargetIsOwned(versions + "2026.07.09-a3815c0/cursor-agent", "home/ann"));
}

}  // namespace
}  // namespace qm::cursorarchivepolicytests
