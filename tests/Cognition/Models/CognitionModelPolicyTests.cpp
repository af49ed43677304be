#include <gtest/gtest.h>

#include "Cognition/Models/CognitionModelPolicy.h"

namespace qm::cognitionmodelpolicytests {
namespace {

using CognitionModelPolicy::ThinkingMode;

QStringList names(std::initializer_list<const char*> list) {
    QStringList result;
    for (const char* name : list) result.append(QString::fromUtf8(name));
    return result;
}

TEST(CognitionModelPolicy, RanksTextAndVisionModels) {
    const QStringList four =
        names({"gemini-2.5-flash", "gemini-2.5-flash-lite", "gemini-3-flash-preview", "gemini-flash-latest"});
    EXPECT_EQ(CognitionModelPolicy::rankedTextModels(four),
              names({"gemini-2.5-flash-lite", "gemini-2.5-flash", "gemini-flash-latest", "gemini-3-flash-preview"}));
    EXPECT_EQ(CognitionModelPolicy::rankedVisionModels(four),
              names({"gemini-2.5-flash", "gemini-flash-latest", "gemini-3-flash-preview", "gemini-2.5-flash-lite"}));
    EXPECT_TRUE(CognitionModelPolicy::rankedTextModels({}).isEmpty());

    // Prefix stripped and de-duplicated at the first place; case keeps both.
    EXPECT_EQ(CognitionModelPolicy::rankedVisionModels(
                  names({"models/gemini-2.5-flash", "gemini-2.5-flash", "Gemini-2.5-Flash", "gemini-3-flash"})),
              names({"gemini-3-flash", "gemini-2.5-flash", "Gemini-2.5-Flash"}));
    // Ineligible names never appear.
    EXPECT_TRUE(CognitionModelPolicy::rankedTextModels(
                    names({"gemini-2.5-flash-live", "gemini-2.5-flash-native-audio", "gemini-2.5-flash-image",
                           "gemini-2.5-flash-tts", "gemini-embedding-flash", "gemini-robotics-flash", "gemini-pro",
                           "palm-flash"}))
                    .isEmpty());
    EXPECT_EQ(CognitionModelPolicy::rankedVisionModels(
                  names({"gemini-2.0-flash-exp", "gemini-flash-latest", "gemini-1.5-flash"})),
              names({"gemini-1.5-flash", "gemini-flash-latest", "gemini-2.0-flash-exp"}));
}

TEST(CognitionModelPolicy, ThinkingModes) {
    const struct {
        const char* model;
        ThinkingMode mode;
    } cases[] = {
        {"gemini-3.7-flash", ThinkingMode::lowLevel},
        {"models/gemini-3.7-flash", ThinkingMode::lowLevel},
        {"gemini-3.8-flash-lite", ThinkingMode::minimalLevel},
        {"GEMINI-3-FLASH", ThinkingMode::minimalLevel},
        {"gemini-2.5-flash-lite", ThinkingMode::zeroBudget},
        {"gemini-2.0-flash", ThinkingMode::omitted},
        {"gemini-2.5", ThinkingMode::omitted},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CognitionModelPolicy::thinkingMode(QString::fromUtf8(c.model)), c.mode) << c.model;
    EXPECT_EQ(
        CognitionModelPolicy::interactiveOrder(names({"gemini-2.5-flash", "gemini-3-flash", "gemini-3-flash-lite"})),
        names({"gemini-3-flash", "gemini-2.5-flash", "gemini-3-flash-lite"}));
}

}  // namespace
}  // namespace qm::cognitionmodelpolicytests
