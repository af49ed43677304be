#include "Support/ModelHubForTests.h"

#include <gtest/gtest.h>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include "LocalModels/Hub/HubCache.h"
#include "LocalModels/Hub/HubDownload.h"

namespace qm::test {

namespace {

QString fetched(const QString& repository, const QStringList& files) {
    QNetworkAccessManager network;
    HubDownload::Settings settings;
    settings.network = &network;
    settings.cacheRoot = HubCache::defaultRoot();
    settings.endpoint = HubCache::endpoint();
    settings.repository = repository;
    settings.files = files;
    const auto folder = QCoro::waitFor(HubDownload::fetch(settings, {}));
    EXPECT_TRUE(folder.has_value()) << (folder ? "" : describe(folder.error()).toStdString());
    return folder.value_or(QString());
}

}  // namespace

QString languageModelFolder(const QString& repository) {
    return fetched(repository, {"config.json", "tokenizer.json", "tokenizer_config.json", "model.safetensors"});
}

QString whisperModelFolder(const QString& repository) {
    return fetched(repository, {"config.json", "preprocessor_config.json", "tokenizer.json", "vocab.json", "merges.txt",
                                "added_tokens.json", "model.safetensors"});
}

std::vector<std::int16_t> fliteSpeech(const QString& text, const QString& voice, double durationStretch) {
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("speech.wav"));
    QProcess flite;
    flite.start(QStringLiteral("flite"), {QStringLiteral("-voice"), voice, QStringLiteral("--setf"),
                                          QStringLiteral("duration_stretch=%1").arg(durationStretch),
                                          QStringLiteral("-t"), text, QStringLiteral("-o"), path});
    EXPECT_TRUE(flite.waitForFinished(60000) && flite.exitCode() == 0) << "flite did not speak";
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray wav = file.readAll();
    std::vector<std::int16_t> pcm(8000, 0);
    // flite writes a plain 16 kHz RIFF file: its samples follow the "data" chunk's header.
    const qsizetype data = wav.indexOf("data");
    if (wav.size() < 44 || data < 0 || data + 8 > wav.size()) return {};
    const auto* bytes = reinterpret_cast<const uchar*>(wav.constData());
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes + 24), 16000u);
    for (qsizetype at = data + 8; at + 1 < wav.size(); at += 2) pcm.push_back(qFromLittleEndian<qint16>(bytes + at));
    pcm.insert(pcm.end(), 8000, 0);
    return pcm;
}

std::vector<float> toFloat(const std::vector<std::int16_t>& pcm) {
    std::vector<float> samples(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) samples[i] = static_cast<float>(pcm[i]) / 32768.0f;
    return samples;
}

int modelThreads(int usual) {
    bool set = false;
    const int threads = qEnvironmentVariableIntValue("QM_TEST_MODEL_THREADS", &set);
    return set && threads > 0 ? threads : usual;
}

}  // namespace qm::test
