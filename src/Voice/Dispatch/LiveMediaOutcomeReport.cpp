#include <array>
#include <chrono>

#include <QStringList>

#include "Foundation/Text/DisplayText.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Voice/Dispatch/LiveOutcomeReports.h"

namespace qm::LiveOutcomeReports {

namespace {

using namespace std::chrono_literals;
using IntentAuthority::isTrueArgument;
using IntentAuthority::stringArgument;

constexpr std::chrono::milliseconds kMediaToastShownFor = 12s;

struct MediaTexts {
    ToolName tool;
    const char16_t* verifiedTitle;
    const char16_t* verifiedMessage;
    const char16_t* unverifiedTitle;
    const char16_t* unverifiedMessage;
};

constexpr std::array<MediaTexts, 3> kMediaTexts{{
    {ToolName::playOnSpotify, u"Spotify playback verified", u"Spotify confirmed the requested item is playing.",
     u"Spotify playback wasn't verified", u"Spotify did not provide a verified playback result."},
    {ToolName::playMedia, u"Media playback verified", u"The requested media is playing.",
     u"Media playback wasn't verified", u"The requested media did not produce a verified result."},
    {ToolName::mediaControl, u"Media control verified", u"The requested playback state was verified.",
     u"Media control wasn't verified", u"The requested playback state was not verified."},
}};

const MediaTexts* mediaTexts(std::optional<ToolName> tool) {
    for (const MediaTexts& texts : kMediaTexts)
        if (tool == texts.tool) return &texts;
    return nullptr;
}

// Verified, plainly unverified, or nothing to tell (the model's reply stands).
std::optional<bool> mediaVerified(const QJsonObject& result) {
    const QString status = stringArgument(result, GateKeys::kStatus).value_or(QString()).toLower();
    const QJsonValue verified = result.value(GateKeys::kVerified);
    const bool hasError = result.value(GateKeys::kError).isString();
    const bool hasNote = result.value(QStringLiteral("note")).isString();
    if (status == u"succeeded" && verified.isBool() && verified.toBool()) return !hasError;
    if (hasError || hasNote) return false;
    static const QStringList unverified{QStringLiteral("failed"),    QStringLiteral("denied"),
                                        QStringLiteral("cancelled"), QStringLiteral("uncertain"),
                                        QStringLiteral("pending"),   QStringLiteral("needs_user")};
    if (unverified.contains(status)) return false;
    return std::nullopt;
}

// What the toast says: the error, the note, or what Spotify reports playing.
std::optional<QString> mediaToastDetail(ToolName tool, const QJsonObject& result) {
    if (auto error = stringArgument(result, GateKeys::kError)) return error;
    if (auto note = stringArgument(result, QStringLiteral("note"))) return note;
    if (tool != ToolName::playOnSpotify) return std::nullopt;
    QStringList details;
    for (const char* key : {"title", "creator", "track", "artist"}) {
        const QString value = stringArgument(result, QLatin1String(key)).value_or(QString());
        if (!value.isEmpty() && details.size() < 2) details.append(value);
    }
    if (details.isEmpty()) return std::nullopt;
    return details.join(QStringLiteral(" \u2014 "));
}

}  // namespace

QList<LocalReceiptNotice> media(const QList<ToolResponseRecord>& records) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        if (isTrueArgument(record.result, QStringLiteral("deduplicated"))) continue;
        const auto tool = receiptTool(record);
        const MediaTexts* texts = mediaTexts(tool);
        if (!texts) continue;
        const auto verified = mediaVerified(record.result);
        if (!verified) continue;
        LocalReceiptNotice notice;
        notice.title = QString::fromUtf16(*verified ? texts->verifiedTitle : texts->unverifiedTitle);
        notice.message = QString::fromUtf16(*verified ? texts->verifiedMessage : texts->unverifiedMessage);
        notice.toast = LocalReceiptNotice::ToastPart{.style = *verified ? ToastStyle::success : ToastStyle::warning,
                                                     .dismissAfter = kMediaToastShownFor};
        // Player titles and failure texts come from outside: shown without hidden characters.
        if (const auto detail = mediaToastDetail(*tool, record.result))
            notice.toast->message = DisplayText::withoutHiddenCharacters(*detail);
        notice.suppresses = LocalReplySuppression::localMedia;
        notices.append(notice);
    }
    return notices;
}

}  // namespace qm::LiveOutcomeReports
