#include "Core/Update/UpdateRelease.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qm::updatereleasetests {
namespace {

QJsonObject typed(const char* member, const QJsonValue& value) { return QJsonObject{{QLatin1String(member), value}}; }

QJsonObject fields231() {
    return QJsonObject{
        {"version", typed("stringValue", "1.5")},
        {"build", typed("integerValue", "231")},
        {"url", typed("stringValue", "https://updates.example/Quillmere-1.5.zip")},
        {"notes", typed("stringValue", "Faster start.")},
        {"publishedAt", typed("timestampValue", "2026-03-01T10:20:30.250Z")},
    };
}

QByteArray documentOf(const QJsonObject& fields) {
    return QJsonDocument(QJsonObject{{"fields", fields}}).toJson(QJsonDocument::Compact);
}

UpdateRelease release231() {
    return {QStringLiteral("1.5"), 231, QUrl(QStringLiteral("https://updates.example/Quillmere-1.5.zip")),
            QStringLiteral("Faster start."), QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30, 250), Qt::UTC)};
}

TEST(UpdateReleaseTest, AFeedDocumentGivesItsFiveFieldsAndIgnoresTheRest) {
    EXPECT_EQ(UpdateReleaseDocument::parse(documentOf(fields231())), release231());

    QJsonObject fields = fields231();
    fields.remove("notes");
    fields.insert("channel", typed("stringValue", "beta"));
    fields.insert("version", QJsonObject{{"stringValue", "1.5"}, {"integerValue", "7"}});
    QJsonObject document{{"fields", fields}, {"name", "projects/x/releases/latest"}};
    UpdateRelease withoutNotes = release231();
    withoutNotes.notes.clear();
    EXPECT_EQ(UpdateReleaseDocument::parse(QJsonDocument(document).toJson()), withoutNotes);
}

TEST(UpdateReleaseTest, AMissingOrMistypedRequiredFieldRefusesTheWholeDocument) {
    const auto with = [](const char* name, const QJsonValue& value) {
        QJsonObject fields = fields231();
        fields.insert(QLatin1String(name), value);
        return documentOf(fields);
    };
    const auto without = [](const char* name) {
        QJsonObject fields = fields231();
        fields.remove(QLatin1String(name));
        return documentOf(fields);
    };
    const struct {
        QByteArray body;
        const char* what;
    } cases[] = {
        {with("build", typed("integerValue", 231)), "an integer given as a JSON number"},
        {with("build", typed("stringValue", "231")), "an integer under the wrong member"},
        {with("version", typed("stringValue", 15)), "a string value that is a number"},
        {with("version", "1.5"), "a field that is not a typed value"},
        {with("url", typed("stringValue", "http://updates.example/a.zip")), "plain http"},
        {with("url", typed("stringValue", "HTTPS://updates.example/a.zip")), "the scheme in capitals"},
        {with("url", typed("stringValue", "https://updates example/a.zip")), "text that makes no URL"},
        {with("publishedAt", typed("stringValue", "2026-03-01T10:20:30Z")), "a date as a string value"},
        {without("version"), "no version"},
        {without("build"), "no build"},
        {without("url"), "no url"},
        {without("publishedAt"), "no publishedAt"},
        {"[" + documentOf(fields231()) + "]", "a top-level array"},
        {R"({"fields":[1,2]})", "fields as an array"},
        {R"({"document":{}})", "no fields"},
        {"\"fields\"", "a bare string"},
        {documentOf(fields231()).chopped(1), "broken JSON"},
    };
    for (const auto& [body, what] : cases) EXPECT_EQ(UpdateReleaseDocument::parse(body), std::nullopt) << what;
}

TEST(UpdateReleaseTest, BuildNumbersAreStrictDecimalTexts) {
    const struct {
        const char* text;
        std::optional<qint64> build;
    } cases[] = {
        {"231", 231},
        {"+231", 231},
        {"-5", -5},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"231 ", std::nullopt},
        {" 231", std::nullopt},
        {"1,000", std::nullopt},
        {"23.0", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"0x1F", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit
    };
    for (const auto& [text, build] : cases) {
        QJsonObject fields = fields231();
        fields.insert("build", typed("integerValue", QString::fromUtf8(text)));
        const std::optional<UpdateRelease> release = UpdateReleaseDocument::parseFields(fields);
        EXPECT_EQ(release ? std::optional<qint64>(release->build) : std::nullopt, build) << text;
    }
}

TEST(UpdateReleaseTest, InternetDateTimesNeedTheTAndAZone) {
    const QDateTime base(QDate(2026, 3, 1), QTime(10, 20, 30), Qt::UTC);
    const struct {
        const char* text;
        std::optional<QDateTime> instant;
    } cases[] = {
        {"2026-03-01T10:20:30Z", base},
        {"2026-03-01T10:20:30.250Z", base.addMSecs(250)},
        {"2026-03-01T10:20:30.1Z", base.addMSecs(100)},
        {"2026-03-01T10:20:30.123456Z", base.addMSecs(123)},
        {"2026-03-01T12:20:30+02:00", base},
        {"2026-03-01T04:50:30.5-05:30", base.addMSecs(500)},
        {"2026-03-01 10:20:30Z", std::nullopt},
        {"2026-03-01T10:20:30", std::nullopt},
        {"2026-03-01", std::nullopt},
        {"2026-03-01t10:20:30z", std::nullopt},
        {"2026-03-01T10:20:30+0200", std::nullopt},
        {"2026-03-01T10:20:30+02", std::nullopt},
        {"2026-03-01T10:20:30.Z", std::nullopt},
        {"2026-03-01T10:20:30Z ", std::nullopt},
        {"2026-02-30T10:20:30Z", std::nullopt},
        {"2026-03-01T24:00:00Z", std::nullopt},
        {"2026-03-01T10:20:30+24:00", std::nullopt},
        {"26-03-01T10:20:30Z", std::nullopt},
    };
    for (const auto& [text, instant] : cases)
        EXPECT_EQ(parseInternetDateTime(QString::fromLatin1(text)), instant) << text;
}

TEST(UpdateReleaseTest, ReleasesAreEqualOnlyWhenAllFiveFieldsAre) {
    const UpdateRelease release = release231();
    UpdateRelease sameInstant = release;
    sameInstant.publishedAt = *parseInternetDateTime(u"2026-03-01T11:20:30.250+01:00");
    EXPECT_EQ(sameInstant, release);

    UpdateRelease otherNotes = release;
    otherNotes.notes = QStringLiteral("Faster start!");
    UpdateRelease otherFraction = release;
    otherFraction.publishedAt = *parseInternetDateTime(u"2026-03-01T10:20:30.251Z");
    UpdateRelease otherURL = release;
    otherURL.url = QUrl(QStringLiteral("https://updates.example/Quillmere-1.5b.zip"));
    UpdateRelease otherVersion = release;
    otherVersion.version = QStringLiteral("1.5.0");
    UpdateRelease otherBuild = release;
    otherBuild.build = 232;
    for (const UpdateRelease& other : {otherNotes, otherFraction, otherURL, otherVersion, otherBuild})
        EXPECT_NE(other, release);
}

TEST(UpdateReleaseTest, TheBodyIsReadUpToAMillionBytes) {
    QByteArray body = documentOf(fields231());
    body.chop(1);
    body += ",\"padding\":\"";
    body += QByteArray(UpdateReleaseDocument::maximumBytes - body.size() - 2, 'x') + "\"}";
    ASSERT_EQ(body.size(), 1'000'000);
    EXPECT_EQ(UpdateReleaseDocument::parse(body), release231());
    body.insert(body.size() - 2, 'x');
    EXPECT_EQ(UpdateReleaseDocument::parse(body), std::nullopt);
}

TEST(UpdateReleaseTest, OnlyAHigherBuildThanAKnownRunningOneIsNewer) {
    const struct {
        qint64 running;
        qint64 release;
        bool newer;
    } cases[] = {{230, 231, true}, {230, 230, false}, {230, 229, false}, {0, 231, false}, {-1, 231, false}};
    for (const auto& [running, build, newer] : cases) {
        UpdateRelease release = release231();
        release.build = build;
        EXPECT_EQ(isNewerRelease(release, running), newer) << running << " " << build;
    }
}

}  // namespace
}  // namespace qm::updatereleasetests
