#include "UI/Settings/VoiceSectionModel.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <QByteArray>
#include <QLocale>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <unicode/uloc.h>

#include "Cognition/OnDevice/LanguageModelStore.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/Toast.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Speech/SpeechModelStore.h"

namespace qm {

namespace {

constexpr std::chrono::seconds kVoiceToastSeconds{6};

// The name the user's language gives a locale identifier; empty when it has none.
QString localeDisplayName(const QString& identifier) {
    const QByteArray tag = identifier.toUtf8();
    std::array<char, ULOC_FULLNAME_CAPACITY> locale{};
    UErrorCode status = U_ZERO_ERROR;
    uloc_forLanguageTag(tag.constData(), locale.data(), int(locale.size()), nullptr, &status);
    if (U_FAILURE(status) || locale[0] == '\0') return {};
    const QByteArray display = QLocale::system().name().toUtf8();
    std::array<UChar, 256> name{};
    status = U_ZERO_ERROR;
    const int length = uloc_getDisplayName(locale.data(), display.constData(), name.data(), int(name.size()), &status);
    if (U_FAILURE(status) || length <= 0) return {};
    return QString(reinterpret_cast<const QChar*>(name.data()), std::min(length, int(name.size())));
}

}  // namespace

const QStringList VoiceSectionModel::voiceNames = {
    QStringLiteral("Puck"),  QStringLiteral("Charon"), QStringLiteral("Kore"), QStringLiteral("Fenrir"),
    QStringLiteral("Aoede"), QStringLiteral("Leda"),   QStringLiteral("Orus"), QStringLiteral("Zephyr"),
};

VoiceSectionModel::VoiceSectionModel(SettingsStore& settings, ErrorCenter& errors, QStringList supportedLocales,
                                     Voice voice, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_errors(errors),
      m_localeEntries(localeEntriesFor(std::move(supportedLocales))),
      m_voice(std::move(voice)) {
    for (const auto signal : {&SettingsStore::voiceNameChanged, &SettingsStore::showCaptionsChanged,
                              &SettingsStore::preferredRecognitionLocaleIdentifierChanged,
                              &SettingsStore::wakeActivationEnabledChanged, &SettingsStore::speechModelChanged,
                              &SettingsStore::speechModelFolderChanged, &SettingsStore::languageModelFolderChanged}) {
        connect(&m_settings, signal, this, &VoiceSectionModel::settingsChanged);
    }
}

VoiceSectionModel::~VoiceSectionModel() = default;

void VoiceSectionModel::observe(VoiceSession& session) {
    QPointer<VoiceSession> observed(&session);
    m_voice.isActive = [observed] { return observed && observed->isActive(); };
    m_voice.wakeActivationStatus = [observed] { return observed ? observed->wakeActivationStatus() : QString(); };
    m_voice.retryWake = [observed] {
        if (observed) observed->setWakeActivationEnabled(true);
    };
    connect(&session, &VoiceSession::isActiveChanged, this, &VoiceSectionModel::voiceChanged);
    connect(&session, &VoiceSession::wakeActivationStatusChanged, this, &VoiceSectionModel::voiceChanged);
    Q_EMIT voiceChanged();
}

void VoiceSectionModel::observe(SpeechModelStore& models) {
    m_models = &models;
    connect(&models, &SpeechModelStore::changed, this, &VoiceSectionModel::speechModelChanged);
    Q_EMIT speechModelChanged();
}

void VoiceSectionModel::observe(LanguageModelStore& models) {
    m_languageModels = &models;
    connect(&models, &LanguageModelStore::changed, this, &VoiceSectionModel::languageModelChanged);
    Q_EMIT languageModelChanged();
}

namespace {

// What each size downloads, its weights in float32 and its tokenizer files.
struct SpeechModelSize {
    const char* value;
    const char* text;
    const char* download;
};
constexpr SpeechModelSize kSpeechModelSizes[] = {
    {"tiny", "Whisper tiny (fastest, 155 MB)", "155 MB"},
    {"base", "Whisper base (295 MB)", "295 MB"},
    {"small", "Whisper small (most accurate, 970 MB)", "970 MB"},
    {"base+small", "Whisper base+small (1.3 GB)", "1.3 GB"},
};

}  // namespace

QVariantList VoiceSectionModel::speechModelEntries() {
    QVariantList entries;
    for (const SpeechModelSize& size : kSpeechModelSizes)
        entries.append(QVariantMap{{QStringLiteral("value"), QString::fromLatin1(size.value)},
                                   {QStringLiteral("text"), QString::fromLatin1(size.text)}});
    return entries;
}

QString VoiceSectionModel::speechModelDownloadText() const {
    return QStringLiteral("Download (%1)").arg(QLatin1String(kSpeechModelSizes[speechModelIndex()].download));
}

bool VoiceSectionModel::speechModelDownloadable() const { return m_models && m_models->canDownload(); }

void VoiceSectionModel::downloadSpeechModel() {
    if (m_models) m_models->ensure();
}

// flan-t5-base's weights in float32 and its tokenizer.
QString VoiceSectionModel::languageModelDownloadText() { return QStringLiteral("Download (990 MB)"); }

bool VoiceSectionModel::languageModelDownloadable() const {
    return m_languageModels && m_languageModels->canDownload();
}

void VoiceSectionModel::downloadLanguageModel() {
    if (m_languageModels) m_languageModels->ensure();
}

int VoiceSectionModel::speechModelIndex() const {
    const QStringList sizes = SpeechModelStore::sizes();
    const qsizetype index = sizes.indexOf(m_settings.speechModel());
    return int(index >= 0 ? index : sizes.indexOf(SpeechModelStore::defaultSize()));
}

QString VoiceSectionModel::speechModelFolder() const { return m_settings.speechModelFolder(); }

QString VoiceSectionModel::speechModelStatus() const { return m_models ? m_models->statusText() : QString(); }

double VoiceSectionModel::speechModelProgress() const {
    return m_models && m_models->state() == SpeechModelStore::State::downloading ? m_models->fraction() : -1;
}

void VoiceSectionModel::chooseSpeechModel(int index) {
    const QStringList sizes = SpeechModelStore::sizes();
    if (index < 0 || index >= sizes.size()) return;
    m_settings.setSpeechModel(sizes.at(index));
}

void VoiceSectionModel::chooseSpeechModelFolder(const QUrl& folder) {
    m_settings.setSpeechModelFolder(folder.isLocalFile() ? folder.toLocalFile() : folder.toString());
}

QString VoiceSectionModel::languageModelFolder() const { return m_settings.languageModelFolder(); }

QString VoiceSectionModel::languageModelStatus() const {
    return m_languageModels ? m_languageModels->statusText() : QString();
}

double VoiceSectionModel::languageModelProgress() const {
    return m_languageModels && m_languageModels->state() == LanguageModelStore::State::downloading
               ? m_languageModels->fraction()
               : -1;
}

void VoiceSectionModel::chooseLanguageModelFolder(const QUrl& folder) {
    m_settings.setLanguageModelFolder(folder.isLocalFile() ? folder.toLocalFile() : folder.toString());
}

QString VoiceSectionModel::voiceName() const { return m_settings.voiceName(); }
bool VoiceSectionModel::showCaptions() const { return m_settings.showCaptions(); }
void VoiceSectionModel::setShowCaptions(bool show) { m_settings.setShowCaptions(show); }
bool VoiceSectionModel::wakeActivationEnabled() const { return m_settings.wakeActivationEnabled(); }
void VoiceSectionModel::setWakeActivationEnabled(bool enabled) { m_settings.setWakeActivationEnabled(enabled); }
bool VoiceSectionModel::voiceActive() const { return m_voice.isActive && m_voice.isActive(); }

QString VoiceSectionModel::wakeActivationStatus() const {
    return m_voice.wakeActivationStatus ? m_voice.wakeActivationStatus() : QString();
}

int VoiceSectionModel::localeIndex() const {
    const QString stored = m_settings.preferredRecognitionLocaleIdentifier();
    for (qsizetype i = 0; i < m_localeEntries.size(); ++i) {
        if (m_localeEntries.at(i).toMap().value(QStringLiteral("value")).toString() == stored) return int(i);
    }
    return -1;
}

QVariantList VoiceSectionModel::localeEntriesFor(QStringList identifiers) {
    // Plain character order: not by the shown name, not folded, not locale-aware.
    std::sort(identifiers.begin(), identifiers.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    identifiers.erase(std::unique(identifiers.begin(), identifiers.end()), identifiers.end());
    QVariantList entries{
        QVariantMap{{QStringLiteral("value"), QString()}, {QStringLiteral("text"), QStringLiteral("System language")}}};
    for (const QString& identifier : std::as_const(identifiers)) {
        if (identifier.isEmpty()) continue;
        const QString name = localeDisplayName(identifier);
        entries.append(QVariantMap{{QStringLiteral("value"), identifier},
                                   {QStringLiteral("text"), name.isEmpty() ? identifier : name}});
    }
    return entries;
}

void VoiceSectionModel::chooseVoice(const QString& name) {
    m_settings.setVoiceName(name);
    if (!voiceActive()) return;
    m_errors.post(Toast::make(ToastStyle::info, QStringLiteral("Voice updated"),
                              name + QStringLiteral(" takes over on the next session.")),
                  kVoiceToastSeconds);
}

void VoiceSectionModel::chooseLocale(int index) {
    if (index < 0 || index >= m_localeEntries.size()) return;
    m_settings.setPreferredRecognitionLocaleIdentifier(
        m_localeEntries.at(index).toMap().value(QStringLiteral("value")).toString());
}

void VoiceSectionModel::retryWakeListening() {
    if (voiceActive() || !m_voice.retryWake) return;
    m_voice.retryWake();
}

}  // namespace qm
