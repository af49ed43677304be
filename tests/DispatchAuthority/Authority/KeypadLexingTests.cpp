#include <gtest/gtest.h>

#include <string>

#include <QStringList>

#include "DispatchAuthority/Authority/KeypadLexing.h"
#include "KeypadKeyText.h"

using namespace qm;
namespace Keypad = KeypadSequencePolicy;

namespace {

// Numbers as written ("12345.6"), symbols as "+ - * / = %", words as they are;
// "none" for a refusal.
std::string spelledLexemes(const QString& text) {
    const auto lexed = Keypad::lexemes(text);
    if (!lexed) return "none";
    QStringList pieces;
    for (const Keypad::Lexeme& lexeme : *lexed) {
        if (const auto* number = std::get_if<Keypad::NumberLexeme>(&lexeme)) {
            pieces.append(keypadKeysText(number->keys));
        } else if (const auto* symbol = std::get_if<Keypad::SymbolLexeme>(&lexeme)) {
            pieces.append(keypadKeyText(symbol->key));
        } else {
            pieces.append(std::get<Keypad::WordLexeme>(lexeme).word);
        }
    }
    return pieces.join(u' ').toStdString();
}

}  // namespace

TEST(KeypadLexing, ButtonTitles) {
    struct Row {
        QString title;
        const char* key;
    };
    const Row rows[] = {
        {"  7\n", "7"},     {"0", "0"},
        {"All Clear", "C"}, {"Clear", "C"},
        {"AC", "none"},     {"C", "none"},
        {"x", "none"},      {"\u0663", "none"},  // Arabic-Indic three: only ASCII digits are titles
        {"12", "none"},     {"Decimal Point", "."},
        {".", "."},         {"Plus", "+"},
        {"\u2212", "-"},    {"minus", "-"},
        {"\u00d7", "*"},    {"*", "*"},
        {"Times", "*"},     {"\u00f7", "/"},
        {"/", "/"},         {"Equal", "="},
        {"%", "%"},         {"Percent", "%"},
        {"Open", "none"},
    };
    for (const Row& row : rows) {
        const auto key = Keypad::keyForTitle(row.title);
        EXPECT_EQ((key ? keypadKeyText(*key) : QStringLiteral("none")).toStdString(), row.key)
            << row.title.toStdString();
    }
}

TEST(KeypadLexing, DigitsOfEveryScriptButNotSuperscripts) {
    EXPECT_EQ(Keypad::decimalDigit(u"7"), '7');
    EXPECT_EQ(Keypad::decimalDigit(u"\u0663"), '3');  // Arabic-Indic
    EXPECT_EQ(Keypad::decimalDigit(u"\uff15"), '5');  // full width
    EXPECT_EQ(Keypad::decimalDigit(u"\u0966"), '0');  // Devanagari
    EXPECT_EQ(Keypad::decimalDigit(u"\u00b2"), std::nullopt);
    EXPECT_EQ(Keypad::decimalDigit(u"\u00bd"), std::nullopt);
    EXPECT_EQ(Keypad::decimalDigit(u"\u2167"), std::nullopt);   // Roman numeral eight
    EXPECT_EQ(Keypad::decimalDigit(u"7\u20e3"), std::nullopt);  // keycap: two scalars
    EXPECT_EQ(Keypad::decimalDigit(u"a"), std::nullopt);
}

TEST(KeypadLexing, Lexemes) {
    struct Row {
        QString text;
        const char* lexemes;
    };
    const Row rows[] = {
        {"", ""},
        {"12,345.6", "12345.6"},
        {"1,23", "1 23"},
        {"12,3456", "12 3456"},
        {"1,234,567", "1234567"},
        {"1.2.3", "1.2 3"},
        {"3.", "3"},
        {".5", "5"},
        {"What\u2019s 5\u00d73?", "what's 5 * 3"},
        {"\u0663+\u0664", "3 + 4"},
        {"8 \u2212 2 = ", "8 - 2 ="},
        {"6 / 3 % *", "6 / 3 % *"},
        {"5x3", "5 x 3"},
        {"press 7next", "press 7 next"},
        {"twenty one", "21"},
        {"ninety nine", "99"},
        {"nineteen", "19"},
        {"zero", "0"},
        {"Twenty Five", "25"},
        {"three point five", "3.5"},
        {"3 point 14", "3.14"},
        {"three point fourteen", "3.14"},
        {"point 5", "point 5"},
        {"1.5 point 2", "1.5 point 2"},
        {"hundred", "hundred"},
        {"one two", "none"},
        {"ten five", "none"},
        {"twenty zero", "none"},
        {"five hundred", "none"},
        {"5 hundred", "none"},
        {"three point one four", "none"},
        {"twenty-five hundred", "none"},
    };
    for (const Row& row : rows) EXPECT_EQ(spelledLexemes(row.text), row.lexemes) << row.text.toStdString();
}

// A hyphen straight between a tens word and a unit joins one number; every
// other hyphen is a minus.
TEST(KeypadLexing, HyphenatedNumberWordsAreOneNumber) {
    struct Row {
        QString text;
        const char* lexemes;
    };
    const Row rows[] = {
        {"twenty-five", "25"},           {"Forty-Two plus one", "42 plus 1"},
        {"ninety-nine-three", "99 - 3"}, {"5-3", "5 - 3"},
        {"five - three", "5 - 3"},       {"five-three", "5 - 3"},
        {"twenty - five", "20 - 5"},     {"twenty -five", "20 - 5"},
        {"twenty-zero", "20 - 0"},       {"twenty-twelve", "20 - 12"},
        {"twenty\u2212five", "20 - 5"},
    };
    for (const Row& row : rows) EXPECT_EQ(spelledLexemes(row.text), row.lexemes) << row.text.toStdString();
}

TEST(KeypadLexing, WordTables) {
    EXPECT_EQ(Keypad::units().size(), 20);
    EXPECT_EQ(Keypad::tens().size(), 8);
    EXPECT_EQ(Keypad::leadWords().size(), 50);
    EXPECT_EQ(Keypad::shownValueWords().size(), 15);
    EXPECT_EQ(Keypad::factorWords().size(), 6);
    EXPECT_EQ(Keypad::units().value("nineteen"), 19);
    EXPECT_EQ(Keypad::tens().value("ninety"), 90);
}
