#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QSet>

#include "Core/Media/RequestedMediaIdentityPolicy.h"

namespace qm::RequestedMediaIdentityPolicy {

void PrintTo(const CatalogIdentity& identity, std::ostream* out) {
    *out << '(' << identity.title.toStdString();
    if (identity.artist) *out << " / " << identity.artist->toStdString();
    *out << ')';
}

namespace {

const std::optional<QString> noArtist;

TEST(RequestedMediaIdentityPolicy, WordsAreFoldedAndSplitAtEverythingButLettersMarksAndNumbers) {
    const struct {
        QString text;
        QStringList words;
    } cases[] = {
        {QStringLiteral("Café Del Mar, Vol. 2"), {"cafe", "del", "mar", "vol", "2"}},
        {QStringLiteral("don't stop"), {"don", "t", "stop"}},
        {QStringLiteral("Don\u2019t stop"), {"don", "t", "stop"}},
        // Decomposed and composed accents give the same word.
        {QStringLiteral("Cafe\u0301 NAÏVE"), {"cafe", "naive"}},
        {QStringLiteral("AC/DC — Back in Black"), {"ac", "dc", "back", "in", "black"}},
        {QStringLiteral("Ünïcödé №5"), {"unicode", "5"}},
        {QStringLiteral(" ,.!? "), {}},
        {QString(), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizedWords(c.text), c.words) << c.text.toStdString();
}

TEST(RequestedMediaIdentityPolicy, FoldingFollowsTheCurrentLocale) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    const QStringList turkish = normalizedWords(QStringLiteral("IŞIK"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QStringList english = normalizedWords(QStringLiteral("IŞIK"));
    QLocale::setDefault(previous);

    EXPECT_EQ(turkish, QStringList{QStringLiteral("ısık")});
    EXPECT_EQ(english, QStringList{QStringLiteral("isik")});
}

// The first identity is the whole cleaned request, so it shows what the clean-up chain leaves.
TEST(RequestedMediaIdentityPolicy, CleanUpLeavesOnlyTheRequestedItem) {
    const struct {
        const char* utterance;
        std::optional<QString> cleaned;
    } cases[] = {
        {"play blue river", "blue river"},
        {"Hey Quillmere, play Blue River", "blue river"},
        {"hey tandrel play blue river", "blue river"},
        {"tandrel play blue river", "blue river"},
        {"hey play blue river", "blue river"},
        // At most one wake prefix.
        {"hey hey play blue river", "hey play blue river"},
        {"yeah please play blue river", "blue river"},
        {"ok now please play blue river", "blue river"},
        // The acknowledgement goes only when a command verb follows it.
        {"okay yes play x", "okay yes play x"},
        {"yeah blue river", "yeah blue river"},
        {"yes", "yes"},
        {"i said play play blue river", "blue river"},
        {"I'm saying put on blue river", "blue river"},
        {"i said hello", "i said hello"},
        // The longest command wins.
        {"could you please play blue river", "blue river"},
        {"i would like you to play blue river", "blue river"},
        {"i want you to put on blue river", "blue river"},
        {"please let me hear blue river", "blue river"},
        {"play blue river on spotify please", "blue river"},
        {"play blue river on apple music on youtube", "blue river"},
        {"play blue river on apple", "blue river on apple"},
        // Hesitations go after the command strip, so a command behind one stays.
        {"um play blue river", "play blue river"},
        {"play um uh blue river", "blue river"},
        {"hey quillmere", std::nullopt},
        {"play", std::nullopt},
        {"play on spotify", std::nullopt},
        {"um", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const QList<CatalogIdentity> identities = catalogIdentities(c.utterance);
        if (!c.cleaned) {
            EXPECT_TRUE(identities.isEmpty()) << c.utterance;
            continue;
        }
        ASSERT_FALSE(identities.isEmpty()) << c.utterance;
        EXPECT_EQ(identities.first(), (CatalogIdentity{*c.cleaned, std::nullopt})) << c.utterance;
    }
}

TEST(RequestedMediaIdentityPolicy, CatalogIdentitiesSplitAtEverySpokenBy) {
    const struct {
        const char* utterance;
        QList<CatalogIdentity> identities;
    } cases[] = {
        {"play blue river song by north lanterns on spotify",
         {{"blue river song by north lanterns", std::nullopt},
          {"blue river song", "north lanterns"},
          {"blue river", "north lanterns"}}},
        {"walk by night by the harbor band",
         {{"walk by night by the harbor band", std::nullopt},
          {"walk", "night by the harbor band"},
          {"walk by night", "the harbor band"}}},
        {"play blue river track", {{"blue river track", std::nullopt}, {"blue river", std::nullopt}}},
        // A lone "song" is the title itself.
        {"play song", {{"song", std::nullopt}}},
        {"play song by north lanterns", {{"song by north lanterns", std::nullopt}, {"song", "north lanterns"}}},
        // A trailing or leading "by" splits nothing.
        {"play walk by", {{"walk by", std::nullopt}}},
        {"play by the sea", {{"by the sea", std::nullopt}}},
    };
    for (const auto& c : cases) {
        const QList<CatalogIdentity> identities = catalogIdentities(c.utterance);
        EXPECT_EQ(identities, c.identities) << c.utterance;
    }
}

TEST(RequestedMediaIdentityPolicy, QueryMustBeTheUsersOwnWords) {
    const struct {
        const char* query;
        const char* title;
        std::optional<QString> artist;
        const char* utterance;
        bool bound;
    } cases[] = {
        {"Blue River by North Lanterns", "Blue River", "North Lanterns", "play blue river by north lanterns", true},
        {"Blue River North Lanterns", "Blue River", "North Lanterns", "play blue river by north lanterns", false},
        {"blue river", "blue river", noArtist, "hey quillmere yeah play blue river on spotify please", true},
        // Spacing, case, accents and punctuation do not count; words added or dropped do.
        {"Blue-River!", "Blue River", noArtist, "play blueriver", true},
        {"Café del Mar", "Café del Mar", noArtist, "play cafe del mar", true},
        {"Blue River Live", "Blue River", noArtist, "play blue river", false},
        {"Blue", "Blue", noArtist, "play blue river", false},
        // The whole cleaned request may carry the kind word; the title is then not read.
        {"Blue River Song by North Lanterns", "", noArtist, "play blue river song by north lanterns", true},
        // "<title> song by <artist>" may be asked for as "<title> by <artist>".
        {"Blue River by North Lanterns", "Blue River", "North Lanterns", "play blue river song by north lanterns",
         true},
        {"Blue River by North Lanterns", "Blue River", "North Lanterns", "play blue river track by north lanterns",
         true},
        {"blue river", "blue river", noArtist, "play blue river song", true},
        {"blue river", "blue river", "   ", "play blue river song", true},
        {"Blue River", "Blue River", "North Lanterns", "play blue river song by north lanterns", false},
        {"Blue River by North Lanterns", "Blue River", "North Lanterns", "play blue river single by north lanterns",
         false},
        {"Blue River by North Lanterns", "", "North Lanterns", "play blue river song by north lanterns", false},
        // Hesitations are tolerated only at the start of the second form, after the command.
        {"Blue River by North Lanterns", "Blue River", "North Lanterns", "play um blue river song by north lanterns",
         true},
        {"Blue River by North Lanterns", "Blue River", "North Lanterns", "um play blue river song by north lanterns",
         false},
        {"blue river", "blue river", noArtist, "um play blue river", false},
        {"blue river", "blue river", noArtist, "play", false},
        {"", "", noArtist, "", false},
        {"", "blue river", noArtist, "play blue river", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isStrictlyBoundToUserIntent(c.query, c.title, c.artist, c.utterance), c.bound)
            << c.query << " / " << c.utterance;
}

TEST(RequestedMediaIdentityPolicy, IdentitiesAreEqualWhenCanonicallyEquivalent) {
    const CatalogIdentity composed{QStringLiteral("Caf\u00e9"), QStringLiteral("Jos\u00e9")};
    const CatalogIdentity decomposed{QStringLiteral("Cafe\u0301"), QStringLiteral("Jose\u0301")};
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(qHash(composed), qHash(decomposed));
    EXPECT_NE(composed, (CatalogIdentity{QStringLiteral("cafe"), QStringLiteral("Jos\u00e9")}));

    // An absent artist and an empty one are different identities.
    const QSet<CatalogIdentity> identities{{"Blue River", std::nullopt}, {"Blue River", QString()}};
    EXPECT_EQ(identities.size(), 2);
}

TEST(RequestedMediaIdentityPolicy, CatalogIdentitiesTravelAsArgumentValues) {
    const QList<CatalogIdentity> identities{{"Blue River", std::nullopt}, {"Blue River", "North Lanterns"}};
    const QJsonArray encoded = encodeCatalogIdentities(identities);
    EXPECT_EQ(encoded, (QJsonArray{QJsonObject{{"title", "Blue River"}},
                                   QJsonObject{{"title", "Blue River"}, {"artist", "North Lanterns"}}}));
    EXPECT_EQ(decodeCatalogIdentities(encoded), identities);

    const struct {
        const char* name;
        QJsonValue value;
        QList<CatalogIdentity> identities;
    } cases[] = {
        {"nothing", QJsonValue(QJsonValue::Undefined), {}},
        {"a single object", QJsonObject{{"title", "Blue River"}}, {}},
        {"a string", QStringLiteral("Blue River"), {}},
        {"trimmed, empty artist dropped",
         QJsonArray{QJsonObject{{"title", "  Blue River \n"}, {"artist", ""}}},
         {{"Blue River", std::nullopt}}},
        {"blank artist and artist of another type",
         QJsonArray{QJsonObject{{"title", "A"}, {"artist", " \t"}}, QJsonObject{{"title", "B"}, {"artist", 7}}},
         {{"A", std::nullopt}, {"B", std::nullopt}}},
        {"a third key drops the element",
         QJsonArray{QJsonObject{{"title", "Blue River"}, {"artist", "North Lanterns"}, {"album", "Tides"}},
                    QJsonObject{{"title", "Walk"}}},
         {{"Walk", std::nullopt}}},
        {"unreadable elements",
         QJsonArray{QStringLiteral("Blue River"), QJsonObject{{"title", 7}}, QJsonObject{{"artist", "North"}},
                    QJsonObject{{"title", " \n "}}, QJsonObject{}, QJsonArray{QJsonObject{{"title", "Nested"}}}},
         {}},
        {"repeats after trimming and composing",
         QJsonArray{QJsonObject{{"title", "Caf\u00e9"}, {"artist", "North"}},
                    QJsonObject{{"title", " Cafe\u0301 "}, {"artist", "North "}}, QJsonObject{{"title", "Caf\u00e9"}}},
         {{"Caf\u00e9", "North"}, {"Caf\u00e9", std::nullopt}}},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeCatalogIdentities(c.value), c.identities) << c.name;
}

TEST(RequestedMediaIdentityPolicy, RequestsKeepIdentityAndLosslessWords) {
    Request structured;
    structured.titleTokens = {"blue", "river"};
    structured.artistTokens = {"north", "lanterns"};
    structured.allTokens = {"blue", "river", "north", "lanterns"};
    structured.titleCompact = "blueriver";
    structured.artistCompact = "northlanterns";
    structured.allCompact = "bluerivernorthlanterns";
    structured.losslessTitleCompact = "thebluerivertrack";
    structured.losslessArtistCompact = "thenorthlanterns";
    structured.losslessAllCompact = "thebluerivertrackthenorthlanterns";
    structured.hasExplicitArtist = true;
    EXPECT_EQ(request("The Blue River (Track)", QStringLiteral("The North Lanterns")), structured);

    Request whole;
    whole.titleTokens = whole.allTokens = {"blue", "river"};
    whole.titleCompact = whole.allCompact = "blueriver";
    whole.losslessTitleCompact = whole.losslessAllCompact = "theblueriver";
    EXPECT_EQ(request("The Blue River", noArtist), whole);
    // An artist that is blank or has no words gives a whole-title request.
    EXPECT_EQ(request("The Blue River", QStringLiteral(" \n")), whole);
    EXPECT_EQ(request("The Blue River", QStringLiteral("—")), whole);

    const struct {
        const char* title;
        QSet<QString> titleTokens;
    } fallbacks[] = {
        // Only ignored words: they are the identity rather than nothing.
        {"The", {"the"}},
        {"The Song", {"the", "song"}},
        {"play song", {"song"}},
        {"play by the sea", {"sea"}},
        {"please play the", {"the"}},
        {"", {}},
    };
    for (const auto& c : fallbacks) EXPECT_EQ(request(c.title, noArtist).titleTokens, c.titleTokens) << c.title;
    EXPECT_TRUE(request("", QStringLiteral("North Lanterns")).allTokens.isEmpty());
}

TEST(RequestedMediaIdentityPolicy, CandidatesMatchAndRankAgainstOneRequest) {
    const struct {
        const char* title;
        std::optional<QString> artist;
        const char* candidateTitle;
        const char* candidateArtist;
        std::optional<int> score;
    } cases[] = {
        // 100 per title token, 50 more for the exact title.
        {"Blue River", noArtist, "Blue River", "North Lanterns", 250},
        {"Blue River", noArtist, "Blue River (Official Video)", "", 200},
        {"Blue River", noArtist, "Red River", "", std::nullopt},
        // Run together, five characters or more.
        {"Sun Up", noArtist, "Sunup", "", 250},
        {"Up Go", noArtist, "Upgo", "", std::nullopt},
        // Characters, not code units: five code units, fewer characters.
        {"नमस्ते", noArtist, "नमस् ते", "", std::nullopt},
        {"The", noArtist, "The", "", 150},
        {"The", noArtist, "Other", "", std::nullopt},
        {"", noArtist, "Blue River", "", std::nullopt},
        // 1000 for an artist and 40 per artist token.
        {"Blue River", "North Lanterns", "Blue River", "North Lanterns", 1330},
        {"Blue River", "North Lanterns", "Blue River", "South Lanterns", std::nullopt},
        {"Blue River", "North Lanterns", "North Lanterns", "Blue River", std::nullopt},
        // A candidate without an artist may name both in its title, even run together.
        {"Blue River", "North Lanterns", "North Lanterns - Blue River (Official Video)", "", 1280},
        {"Blue River", "North Lanterns", "BlueRiver NorthLanterns", "", 1280},
        {"Blue River", "North Lanterns", "Blue River", "", std::nullopt},
        // Inside the title only without an artist field; a blank one is still a field.
        {"Blue River", "North Lanterns", "BlueRiver NorthLanterns", "Someone", std::nullopt},
        {"Blue River", "North Lanterns", "North Lanterns Blue River", "  ", std::nullopt},
    };
    for (const auto& c : cases) {
        const Request r = request(c.title, c.artist);
        EXPECT_EQ(score(r, c.candidateTitle, c.candidateArtist), c.score)
            << c.title << " / " << c.candidateTitle << " / " << c.candidateArtist;
        EXPECT_EQ(matches(r, c.candidateTitle, c.candidateArtist), c.score.has_value()) << c.candidateTitle;
    }
}

}  // namespace
}  // namespace qm::RequestedMediaIdentityPolicy
