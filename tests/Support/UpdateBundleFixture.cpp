#include "Support/UpdateBundleFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "Core/Update/BundleInfo.h"
#include "Core/Update/BundleManifest.h"

namespace qm::test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Writes `bytes` with exactly `mode`, whatever the process umask.
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile::remove(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

void makeFolder(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
}

QByteArray signatureOf(const QByteArray& bytes, const QString& privateKeyPemPath) {
    QFile pemFile(privateKeyPemPath);
    if (!pemFile.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read the release key";
        return {};
    }
    const QByteArray pem = pemFile.readAll();
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    const std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    const bool signedOk =
        key && context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size())) == 1 &&
        length == 64;
    if (!signedOk) ADD_FAILURE() << "signing the manifest failed";
    return signature;
}

}  // namespace

ReleaseKey ReleaseKey::generate(const QString& directory) {
    const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        ADD_FAILURE() << "no Ed25519 key could be made";
        return {};
    }
    ReleaseKey made;
    made.publicKey = QByteArray(32, Qt::Uninitialized);
    size_t length = 32;
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(made.publicKey.data()), &length) != 1 ||
        length != 32) {
        ADD_FAILURE() << "the public key could not be read";
        return {};
    }
    const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ADD_FAILURE() << "the private key could not be written";
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    int n = 1;
    while (QFileInfo::exists(QStringLiteral("%1/release-key-%2.pem").arg(directory).arg(n))) ++n;
    made.privateKeyPemPath = QStringLiteral("%1/release-key-%2.pem").arg(directory).arg(n);
    writeFile(made.privateKeyPemPath, QByteArray(data, qsizetype(size)), 0600);
    return made;
}

ReleaseTrust trustFor(const ReleaseKey& key, const QString& publisherID) { return {{key.publicKey}, publisherID}; }

QByteArray infoPlist(const QString& version, const QString& build, const QString& identifier) {
    QByteArray xml = QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n");
    const auto add = [&xml](const char* key, const QString& value) {
        xml += QByteArrayLiteral("  <key>") + key + QByteArrayLiteral("</key>\n  <string>") +
               value.toHtmlEscaped().toUtf8() + QByteArrayLiteral("</string>\n");
    };
    if (!identifier.isEmpty()) add("CFBundleIdentifier", identifier);
    add("CFBundleName", QStringLiteral("Quillmere"));
    add("CFBundleExecutable", QStringLiteral("Quillmere"));
    add("CFBundlePackageType", QStringLiteral("APPL"));
    add("CFBundleShortVersionString", version);
    add("CFBundleVersion", build);
    xml += QByteArrayLiteral("</dict>\n</plist>\n");
    return xml;
}

void makeSignedBundle(const QString& bundlePath, const BundleSpec& spec, const ReleaseKey& key) {
    const QString contents = bundlePath + QStringLiteral("/Contents");
    for (const QString& folder :
         {bundlePath, contents, contents + QStringLiteral("/MacOS"), contents + QStringLiteral("/libexec"),
          contents + QStringLiteral("/libexec/quillmere"), contents + QStringLiteral("/share"),
          contents + QStringLiteral("/share/quillmere")})
        makeFolder(folder);
    const auto at = [&bundlePath](const QString& relative) { return bundlePath + u'/' + relative; };
    writeFile(at(BundleInfo::infoPath), infoPlist(spec.version, QString::number(spec.build), spec.identifier), 0644);
    writeFile(at(BundleInfo::executablePath), QByteArrayLiteral("#!/bin/sh\n") + spec.executableScript, 0755);
    writeFile(at(BundleInfo::daemonPath), QByteArrayLiteral("#!/bin/sh\nexit 0\n"), 0755);
    writeFile(at(BundleInfo::controlPolicyPath), QByteArrayLiteral("version: 1\nrules: []\n"), 0644);
    writeFile(at(BundleInfo::desktopPolicyPath), QByteArrayLiteral("version: 1\ndesktop: []\n"), 0644);
    resignBundle(bundlePath, spec, key);
}

void resignBundle(const QString& bundlePath, const BundleSpec& spec, const ReleaseKey& key) {
    const auto manifest =
        BundleManifest::build(bundlePath, {spec.identifier, spec.publisherID, spec.version, spec.build});
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message.toStdString();
    writeFile(bundlePath + u'/' + BundleManifest::manifestPath, *manifest, 0644);
    writeFile(bundlePath + u'/' + BundleManifest::signaturePath, signatureOf(*manifest, key.privateKeyPemPath), 0644);
}

QByteArray signatureFor(const QByteArray& bytes, const ReleaseKey& key) {
    return signatureOf(bytes, key.privateKeyPemPath);
}

void zipBundle(const QString& bundlePath, const QString& zipPath) {
    const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
    ASSERT_FALSE(zip.isEmpty()) << "zip is not installed";
    QFile::remove(zipPath);
    const QFileInfo bundle(bundlePath);
    QProcess process;
    process.setWorkingDirectory(bundle.absolutePath());
    process.start(zip, {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"),
                        QFileInfo(zipPath).absoluteFilePath(), bundle.fileName()});
    ASSERT_TRUE(process.waitForFinished(60'000));
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

}  // namespace qm::test
