#include "Agents/Installers/CursorAgentVerifiedInstaller.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>

#include "Agents/Installers/CursorAgentArchiveFixtures.h"
#include "Agents/Installers/CursorAgentCommandLinks.h"
#include "Agents/Installers/CursorAgentFileSystem.h"

namespace qm::cursoragentverifiedinstallertests {
namespace {

namespace Verified = CursorAgentVerifiedInstaller;
namespace Fixtures = CursorAgentArchiveFixtures;
using Body = BoundedHTTPSDownload::Body;
using Verified::InstallContext;

const QString kManifestURL = "https://cursor.example/install";
const QString kArchiveURL =
    "https://downloads.cursor.example/lab/2026.07.09-a3815c0/linux/x64/agent-cli-package.tar.gz";
const QByteArray kManifest =
    "#!/usr/bin/env bash\nDOWNLOAD_URL=\"https://downloads.cursor.example/lab/2026.07.09-a3815c0/${OS}/${ARCH}/"
    "agent-cli-package.tar.gz\"\n";

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// What the fake vendor serves, what it was asked for, and what it does meanwhile.
struct Vendor {
    QMap<QString, QByteArray> bodies;
    QStringList requested;
    std::function<void()> duringArchive;
    // What the bounded download reports instead of the archive.
    std::optional<Verified::Error> archiveRefusal;
};

QCoro::Task<Verified::Expected<Body>> serve(std::shared_ptr<Vendor> vendor, QString address, qint64 maximumBytes,
                                            QFileDevice* file) {
    vendor->requested.append(address);
    if (!vendor->bodies.contains(address))
        co_return std::unexpected<Verified::Error>(Verified::SystemError{"Not found."});
    const QByteArray body = vendor->bodies.value(address);
    if (body.size() > maximumBytes)
        co_return std::unexpected<Verified::Error>(CursorAgentArchivePolicy::PolicyError::archiveTooLarge);
    if (!file) co_return Body{body};
    if (vendor->archiveRefusal) co_return std::unexpected<Verified::Error>(*vendor->archiveRefusal);
    if (vendor->duringArchive) vendor->duringArchive();
    file->write(body);
    co_return Body{};
}

class CursorAgentVerifiedInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = folder.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home));
        serveArchive(Fixtures::tar(Fixtures::packageMembers()));
    }

    void serveArchive(const QByteArray& tar) {
        const QByteArray archive = Fixtures::gzip(tar);
        vendor->bodies = {{kManifestURL, kManifest}, {kArchiveURL, archive}};
        reviewedDigest = sha256(archive);
    }

    InstallContext context() const {
        Verified::ReviewedComponents components{"linux-x64"};
        QString* pins[] = {&components.pty,        &components.spawnHelper, &components.sqlite, &components.rg,
                           &components.merkleTree, &components.fileService, &components.node};
        const QList<QByteArray> names = Fixtures::componentNames("linux-x64");
        for (qsizetype i = 0; i < names.size(); ++i) *pins[i] = sha256("binary " + names[i]);
        auto served = vendor;
        return {home,
                kManifestURL,
                "linux",
                "x64",
                {"downloads.cursor.example", "linux", QString(), reviewedDigest},
                components,
                [served](QString address, qint64 maximumBytes, QFileDevice* file, double, EffectCancellationTokenPtr) {
                    return serve(served, std::move(address), maximumBytes, file);
                }};
    }

    TerminalAgentInstaller::InstallResult install(InstallContext given, EffectCancellationTokenPtr token = nullptr) {
        return QCoro::waitFor(Verified::install(std::move(token), std::move(given)));
    }

    static TerminalAgentInstaller::InstallResult failure(const QString& text) {
        return {false, false, false, true, std::nullopt, text};
    }

    QString versions() const { return home + "/.local/share/cursor-agent/versions"; }
    QString launcher(const QString& version = "2026.07.09-a3815c0") const {
        return versions() + u'/' + version + "/cursor-agent";
    }
    // Every entry the transaction made for itself and did not clean up.
    QStringList leftovers() const {
        QStringList found;
        QDirIterator items(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (items.hasNext()) {
            const QString path = items.next();
            if (QFileInfo(path).fileName().startsWith(".quillmere-")) found.append(path);
        }
        return found;
    }

    QTemporaryDir folder;
    QString home;
    std::shared_ptr<Vendor> vendor = std::make_shared<Vendor>();
    QString reviewedDigest;
};

TEST_F(CursorAgentVerifiedInstallerTest, TheReviewedArchiveBecomesAVersionDirectoryBehindBothCommandLinks) {
    const QString bin = home + "/.local/bin";
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::link(launcher("2026.01.01-aaaaaaa"), bin + "/cursor-agent"));

    EXPECT_EQ(install(context()), (TerminalAgentInstaller::InstallResult{true, false, false, true, 0, std::nullopt}));
    EXPECT_EQ(vendor->requested, (QStringList{kManifestURL, kArchiveURL}));
    for (const char* command : {"/cursor-agent", "/agent"})
        EXPECT_EQ(Verified::readLink(bin + command), launcher()) << command;
    EXPECT_TRUE(QFileInfo(launcher()).isExecutable());
    EXPECT_TRUE(QFileInfo(versions() + "/2026.07.09-a3815c0/node").isFile());
    EXPECT_EQ(leftovers(), QStringList{});
    EXPECT_EQ(QDir(bin).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{"agent", "cursor-agent"}));

    // The same release again is never written over.
    EXPECT_EQ(install(context()),
              failure("Cursor Agent version 2026.07.09-a3815c0 is already present. Quillmere will not overwrite an "
                      "existing version directory."));
}

TEST_F(CursorAgentVerifiedInstallerTest, ABuildThatReviewedNoReleaseFetchesOnlyTheManifest) {
    InstallContext built = InstallContext::build(home);
    built.manifestURL = kManifestURL;
    built.fetch = context().fetch;
    built.review.downloadHost = "downloads.cursor.example";
    EXPECT_EQ(install(built),
              failure("Cursor published a new archive that this Quillmere build has not reviewed yet."));
    EXPECT_EQ(vendor->requested, QStringList{kManifestURL});
    EXPECT_TRUE(QDir(home).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

TEST_F(CursorAgentVerifiedInstallerTest, RefusalsBeforeTheArchiveChangeNothingButTheDirectoryChain) {
    const QString bin = home + "/.local/bin";
    for (const char* unsafe : {"/", "home/ann", "/home/.."}) {
        InstallContext given = context();
        given.homeDirectory = unsafe;
        EXPECT_EQ(install(given),
                  failure("Quillmere could not establish a safe absolute home directory for Cursor Agent."));
    }
    EXPECT_TRUE(vendor->requested.isEmpty());

    ASSERT_TRUE(QDir().mkpath(versions()));
    ASSERT_TRUE(QFile::link("/nonexistent", versions() + "/2026.07.09-a3815c0"));
    EXPECT_EQ(install(context()).launchError,
              "Cursor Agent version 2026.07.09-a3815c0 is already present. Quillmere will not overwrite an existing "
              "version directory.");
    ASSERT_TRUE(QFile::remove(versions() + "/2026.07.09-a3815c0"));

    ASSERT_TRUE(Fixtures::writeFile(bin + "/agent", "#!/bin/sh\n"));
    EXPECT_EQ(install(context()),
              failure("Quillmere preserved an existing command path it does not own: " + bin + "/agent"));
    EXPECT_EQ(vendor->requested, (QStringList{kManifestURL, kManifestURL}));
    EXPECT_TRUE(QDir(versions()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));

    const auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    EXPECT_EQ(install(context(), cancelled),
              (TerminalAgentInstaller::InstallResult{false, false, true, true, std::nullopt, std::nullopt}));
}

TEST_F(CursorAgentVerifiedInstallerTest, AnArchiveThatFailsACheckLeavesNoStagingBehind) {
    using Fixtures::Member;
    QList<Member> escaping = Fixtures::packageMembers();
    escaping.append({"dist-package/../x", '0', "x", {}});
    QList<Member> linked = Fixtures::packageMembers();
    linked.append({"dist-package/bin", '2', {}, {}});
    QList<Member> rebuilt = Fixtures::packageMembers();
    for (Member& member : rebuilt)
        if (member.name == "dist-package/rg") member.data = "another rg";
    const struct {
        QByteArray tar;
        bool alter;
        QString error;
    } cases[] = {
        {Fixtures::tar(Fixtures::packageMembers()), true,
         "Cursor's archive did not match the complete digest reviewed by this Quillmere build."},
        {Fixtures::tar(escaping), false, "Cursor's archive contained an unsafe path or entry type."},
        {Fixtures::tar(linked), false, "Cursor's archive contained an unsafe path or entry type."},
        {Fixtures::tar(rebuilt), false,
         "Cursor's required native component did not match the digest reviewed for this build: rg"},
        {Fixtures::tar(Fixtures::packageMembers("linux-x64", Fixtures::wrapper("2026.07.09-a3815c1"))), false,
         "Cursor's package had an unexpected or unsafe file: cursor-agent --version"},
        {Fixtures::tar(Fixtures::packageMembers("linux-x64", "#!/bin/sh\necho 2026.07.09-a3815c0\n")), false,
         "Cursor's command wrapper no longer matched the reviewed local-node wrapper shape."},
    };
    for (const auto& [tar, alter, error] : cases) {
        serveArchive(tar);
        if (alter) vendor->bodies[kArchiveURL][20] = vendor->bodies[kArchiveURL][20] ^ 1;
        EXPECT_EQ(install(context()), failure(error)) << error.toStdString();
        EXPECT_TRUE(QDir(versions()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            << error.toStdString();
        EXPECT_FALSE(Verified::entryExists(home + "/.local/bin/agent"));
        EXPECT_EQ(leftovers(), QStringList{});
    }
}

TEST_F(CursorAgentVerifiedInstallerTest, ARefusedArchiveDownloadIsADownloadFailureAndLeavesNoStaging) {
    // What the bounded download makes of a redirect.
    vendor->archiveRefusal = CursorAgentArchivePolicy::PolicyError::unsafeArchiveURL;
    EXPECT_EQ(install(context()), failure("The bounded Cursor Agent download failed: Cursor's archive URL was outside "
                                          "the reviewed HTTPS host and path."));
    EXPECT_TRUE(QDir(versions()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_FALSE(Verified::entryExists(home + "/.local/bin/cursor-agent"));
}

TEST_F(CursorAgentVerifiedInstallerTest, ACancellationDuringTheDownloadRemovesTheStaging) {
    const auto token = std::make_shared<EffectCancellationToken>();
    vendor->duringArchive = [token] { token->cancel(); };
    EXPECT_EQ(install(context(), token),
              (TerminalAgentInstaller::InstallResult{false, false, true, true, std::nullopt, std::nullopt}));
    EXPECT_TRUE(QDir(versions()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_FALSE(Verified::entryExists(home + "/.local/bin/cursor-agent"));
}

TEST_F(CursorAgentVerifiedInstallerTest, ACommandLinkReplacedBeforeTheSwapStopsTheInstallAndIsKept) {
    const QString bin = home + "/.local/bin";
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::link(launcher("2026.01.01-aaaaaaa"), bin + "/cursor-agent"));
    vendor->duringArchive = [&] {
        QFile::remove(bin + "/cursor-agent");
        QFile::link(launcher("2026.02.02-bbbbbbb"), bin + "/cursor-agent");
    };
    EXPECT_EQ(install(context()),
              failure("Quillmere preserved an existing command path it does not own: " + bin + "/cursor-agent"));
    EXPECT_EQ(Verified::readLink(bin + "/cursor-agent"), launcher("2026.02.02-bbbbbbb"));
    EXPECT_FALSE(Verified::entryExists(bin + "/agent"));
    EXPECT_FALSE(Verified::entryExists(versions() + "/2026.07.09-a3815c0"));
    EXPECT_EQ(leftovers(), QStringList{});
}

TEST_F(CursorAgentVerifiedInstallerTest, WhatGoesWrongBetweenTheTwoSwapsPutsTheFirstLinkBack) {
    const QString bin = home + "/.local/bin";
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::link(launcher("2026.01.01-aaaaaaa"), bin + "/cursor-agent"));
    const auto cancelled = std::make_shared<EffectCancellationToken>();
    const struct {
        EffectCancellationTokenPtr token;
        std::function<void()> meanwhile;
        TerminalAgentInstaller::InstallResult result;
        bool agentWritten;
    } cases[] = {
        {cancelled,
         [cancelled] { cancelled->cancel(); },
         {false, false, true, true, std::nullopt, std::nullopt},
         false},
        {std::make_shared<EffectCancellationToken>(), [bin] { Fixtures::writeFile(bin + "/agent", "#!/bin/sh\n"); },
         failure("Quillmere preserved an existing command path it does not own: " + bin + "/agent"), true},
    };
    for (const auto& [token, meanwhile, result, agentWritten] : cases) {
        InstallContext given = context();
        QString swappedFirst;
        given.beforeLinkSwap = [&](const QString& destination) {
            if (destination.endsWith("/agent")) {
                swappedFirst = Verified::readLink(bin + "/cursor-agent").value_or(QString());
                meanwhile();
            }
        };
        EXPECT_EQ(install(given, token), result);
        EXPECT_EQ(swappedFirst, launcher());
        EXPECT_EQ(Verified::readLink(bin + "/cursor-agent"), launcher("2026.01.01-aaaaaaa"));
        EXPECT_EQ(Verified::entryExists(bin + "/agent"), agentWritten);
        EXPECT_FALSE(Verified::entryExists(versions() + "/2026.07.09-a3815c0"));
        EXPECT_EQ(leftovers(), QStringList{});
    }
}

TEST_F(CursorAgentVerifiedInstallerTest, TheInstallerHandsTheArchiveProviderToTheTransaction) {
    const auto selected = TerminalAgentInstaller::selection(
        "cursor", TerminalAgentInstallProvider::cursorVerifiedArchive().identifier(), std::nullopt);
    ASSERT_TRUE(selected);
    TerminalAgentInstaller::Host host;
    host.homeDirectory = home;
    host.cursorArchive = [this](const QString& homeDirectory) {
        InstallContext given = context();
        given.homeDirectory = homeDirectory;
        return given;
    };
    EXPECT_EQ(QCoro::waitFor(TerminalAgentInstaller::install(*selected, nullptr, host)),
              (TerminalAgentInstaller::InstallResult{true, false, false, true, 0, std::nullopt}));
    const QString agent = home + "/.local/bin/agent";
    EXPECT_EQ(Verified::readLink(agent), launcher());
    EXPECT_TRUE(QCoro::waitFor(TerminalAgentInstaller::verifyExecutable(agent, "cursor", nullptr)));
}

}  // namespace
}  // namespace qm::cursoragentverifiedinstallertests
