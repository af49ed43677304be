#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include "ComputerUse/Driver/DesktopComputerDriver.h"
#include "ComputerUse/Driver/DriverResultShaping.h"

namespace qm::desktopdrivershapingtests {
namespace {

namespace Shaping = DriverResultShaping;

qsizetype sizeOf(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact).size(); }

// {"pad": "x…"} of exactly `bytes` serialised bytes.
QJsonObject paddedTo(qsizetype bytes, QJsonObject object = {}) {
    object.insert("pad", QString());
    const qsizetype base = sizeOf(object);
    object.insert("pad", QString(bytes - base, u'x'));
    return object;
}

QJsonArray items(int count, int width) {
    QJsonArray list;
    for (int i = 0; i < count; ++i) list.append(QString(width, u'e'));
    return list;
}

QString png64(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// Noise does not compress: its Base64 is long.
QString noisyPng64(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y, state | 0xff000000u);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

TEST(DriverResultShaping, AResultWithinTheBudgetIsLeftAlone) {
    const QJsonObject exact = paddedTo(12000);
    ASSERT_EQ(sizeOf(exact), 12000);
    EXPECT_EQ(Shaping::bounded(exact), exact);
    const QJsonObject over = paddedTo(12001);
    const QJsonObject shaped = Shaping::bounded(over);
    EXPECT_NE(shaped, over);
    EXPECT_EQ(shaped.value("truncated_for_voice"), true);
    EXPECT_TRUE(shaped.value("partial_json").toString().startsWith("{\"pad\":\"xxx"));
    EXPECT_EQ(shaped.value("partial_json").toString().size(), 12000);
}

TEST(DriverResultShaping, TheTreeGoesFirstWhenTheElementsAreThere) {
    const QJsonObject result{{"elements", items(10, 800)}, {"tree_markdown", QString(5000, u'-')}};
    ASSERT_GT(sizeOf(result), 12000);
    const QJsonObject shaped = Shaping::bounded(result);
    EXPECT_FALSE(shaped.contains("tree_markdown"));
    EXPECT_FALSE(shaped.contains("truncated_for_voice"));
    EXPECT_EQ(shaped.value("elements").toArray().size(), 10);

    const QJsonObject treeOnly{{"title", "T"}, {"tree_markdown", QString(13000, u'-')}};
    const QJsonObject cut = Shaping::bounded(treeOnly);
    EXPECT_EQ(cut.value("tree_markdown").toString().size(), 6000);
    EXPECT_EQ(cut.value("title"), "T");
    EXPECT_FALSE(cut.contains("truncated_for_voice"));
}

TEST(DriverResultShaping, ListsAreCutByAFifthAndTheMarkerSaysWhatIsLeft) {
    struct Case {
        QJsonObject result;
        QString key;
        int left;
    };
    // 100 → 80 → 64 → 52 items of 213 bytes fit; 60 → 48 → 39 → 32 of 303 do beside the one element.
    const QList<Case> cases{
        {{{"elements", items(100, 210)}}, "elements", 52},
        {{{"apps", items(4, 5000)}}, "apps", 2},
        {{{"elements", items(1, 100)}, {"windows", items(60, 300)}}, "windows", 32},
    };
    for (const Case& c : cases) {
        const QJsonObject shaped = Shaping::bounded(c.result);
        EXPECT_LE(sizeOf(shaped), 12000);
        EXPECT_EQ(shaped.value(c.key).toArray().size(), c.left) << c.key.toStdString();
        EXPECT_EQ(shaped.value("truncated_for_voice").toString(),
                  QStringLiteral("Only the first %1 %2 are shown. Use a query or a narrower target to see more.")
                      .arg(c.left)
                      .arg(c.key));
    }
    // Down to one item and still too large: nothing but the start of the JSON is left.
    const QJsonObject single = Shaping::bounded({{"items", items(4, 14000)}});
    EXPECT_EQ(single.keys(), (QStringList{"partial_json", "truncated_for_voice"}));
    EXPECT_TRUE(single.value("partial_json").toString().startsWith("{\"items\":[\"eee"));
}

TEST(DriverResultShaping, InlineImagesAndFilePathsLeaveTheResult) {
    const QString image = png64(QSize(8, 6));
    const QString long64 = noisyPng64(QSize(60, 60));
    ASSERT_GT(long64.size(), 4000);
    const QJsonObject result{
        {"content", QJsonArray{QJsonObject{{"type", "image"}, {"data", image}, {"mimeType", "image/png"}},
                               QJsonObject{{"type", "image"}, {"data", png64(QSize(4, 4))}}}},
        {"nested",
         QJsonObject{{"screenshot_file_path", "/run/x.png"}, {"debug_image_path", "/run/y.png"}, {"keep", 1}}},
        {"short_base64", QString(3000, u'A')},
        {"raw_Screenshot", long64},
        {"description", QString(5000, u'd')},
    };
    QList<QByteArray> images;
    const QJsonObject shaped = Shaping::sanitized(result, images).toObject();
    const QJsonObject note{{"type", "image"}, {"note", "sent to you as an image"}};
    EXPECT_EQ(shaped.value("content").toArray(), (QJsonArray{note, note}));
    EXPECT_EQ(shaped.value("nested").toObject(), (QJsonObject{{"keep", 1}}));
    EXPECT_EQ(shaped.value("short_base64").toString().size(), 3000);
    EXPECT_FALSE(shaped.contains("raw_Screenshot")) << "dropped, though an image was already taken";
    EXPECT_EQ(shaped.value("description").toString().size(), 5000);
    ASSERT_EQ(images.size(), 1) << "only the first image is kept";
    EXPECT_EQ(QImage::fromData(images.first(), "JPEG").size(), QSize(8, 6));
}

TEST(DriverResultShaping, WhatIsNoImageIsNotCollected) {
    QList<QByteArray> images;
    const QJsonValue invalid = Shaping::sanitized(QJsonObject{{"type", "image"}, {"data", "not base64!"}}, images);
    EXPECT_EQ(invalid.toObject(), (QJsonObject{{"type", "image"}, {"note", "sent to you as an image"}}));
    const QString wrapped = png64(QSize(8, 8)).insert(8, u'\n');
    (void)Shaping::sanitized(QJsonObject{{"type", "image"}, {"data", wrapped}}, images);
    (void)Shaping::sanitized(QJsonObject{{"type", "image"}, {"data", png64(QSize(1, 1))}}, images);
    EXPECT_TRUE(images.isEmpty());
    EXPECT_FALSE(Shaping::jpeg(QByteArray::fromBase64(png64(QSize(1, 1)).toLatin1())));
    EXPECT_TRUE(Shaping::jpeg(QByteArray::fromBase64(png64(QSize(2, 2)).toLatin1())));
}

TEST(DesktopDriverWording, TheDaemonsNameReadsAsTheLocalControlService) {
    EXPECT_EQ(DesktopComputerDriver::serviceWording("CUA-Driver and cua_driver, Cua Driver, CuaDriver, cua."),
              "local control service and local control service, local control service, local control service, "
              "local control service.");
    const QJsonObject effect = DesktopComputerDriver::transportFailureResult("click", "gone");
    EXPECT_EQ(effect.value("status"), "uncertain");
    EXPECT_EQ(effect.value("side_effect_may_have_started"), true);
    const QJsonObject read = DesktopComputerDriver::transportFailureResult("list_apps", "gone");
    EXPECT_EQ(read, (QJsonObject{{"error", "gone"},
                                 {"status", "failed"},
                                 {"verified", false},
                                 {"effect_committed", false},
                                 {"failure_code", "computer_driver_transport_failed"}}));
}

TEST(DesktopDriverLog, TheLogKeepsItsTailCutBetweenCodePoints) {
    DesktopComputerDriver driver(ComputerUseDriverServices{});
    driver.appendLog(QString(15990, u'a'));
    EXPECT_EQ(driver.recentLog().size(), 15990);
    // A pair whose low half would open the kept tail is dropped whole.
    const QString pair = QString::fromUcs4(U"\U0001F600");
    driver.appendLog(pair + QString(7999, u'b'));
    EXPECT_EQ(driver.recentLog(), QString(7999, u'b'));
    driver.appendLog(QString(8010, u'c') + pair + QString(7998, u'd'));
    EXPECT_EQ(driver.recentLog(), pair + QString(7998, u'd'));
}

}  // namespace
}  // namespace qm::desktopdrivershapingtests
