/*
 * Checks the core text, memory and arithmetic helpers against tables of inputs and expected
 * results. Narrow-text results depend on the process-wide character-code format, so those cases
 * set it through CodeFormat, which restores the previous value when the case ends. Wide-text cases
 * check that a high/low surrogate pair acts as one character while a lone surrogate acts as a unit
 * of its own. Edge inputs such as INT32_MIN, NaN, negative limits and empty strings sit beside
 * ordinary ones in the same tables.
 */
#include "quarn/core/core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sets the character-code format for one test and restores it.
class CodeFormat {
public:
    // The current format is read before it is changed, so the destructor can put it back even when
    // an assertion fails partway through the test.
    explicit CodeFormat(int format) : saved_(GetCharacterCodeFormat()) { SetCharacterCodeFormat(format); }
    ~CodeFormat() { SetCharacterCodeFormat(saved_); }

private:
    int saved_;
};

TEST(TextHelpers, DoubleByteLeadRulesPerFormat)
{
    struct Case {
        unsigned char byte;
        int lead[5];  // formats 0 .. 4
    } const cases[] = {
        {0x41, {0, 0, 0, 0, 0}}, {0x7F, {0, 0, 0, 0, 0}}, {0x80, {0, 0, 1, 1, 1}}, {0x81, {1, 1, 1, 1, 1}},
        {0x9F, {1, 1, 1, 1, 1}}, {0xA0, {0, 0, 1, 1, 1}}, {0xDF, {0, 0, 1, 1, 1}}, {0xE0, {1, 1, 1, 1, 1}},
        {0xFC, {1, 1, 1, 1, 1}}, {0xFD, {0, 0, 1, 1, 1}}, {0xFF, {0, 0, 1, 1, 1}},
    };
    // Every byte is checked under every format from 0 to 4. The table shows formats 0 and 1
    // agreeing, with leads only in 0x81..0x9F and 0xE0..0xFC. Formats 2 to 4 agree too, and treat
    // every listed byte from 0x80 up as a lead.
    for (const Case& c : cases)
        for (int f = 0; f < 5; ++f)
            EXPECT_EQ(IsDoubleByteLead(&c.byte, f), c.lead[f]) << std::hex << int(c.byte) << " format " << f;
    const unsigned char sjis = 0x81;
    EXPECT_EQ(IsDoubleByteLead(&sjis, 7), 1);  // unknown formats use the Shift-JIS ranges
}

TEST(TextHelpers, CodePageToFormat)
{
    EXPECT_EQ(CharacterCodeFormatFromCodePage(932), 1);
    EXPECT_EQ(CharacterCodeFormatFromCodePage(949), 2);
    EXPECT_EQ(CharacterCodeFormatFromCodePage(950), 3);
    EXPECT_EQ(CharacterCodeFormatFromCodePage(936), 4);
    // A code page outside the four mapped ones falls back to format 0, shown here with 1252.
    EXPECT_EQ(CharacterCodeFormatFromCodePage(1252), 0);
}

TEST(TextHelpers, FindNarrowCharSkipsDoubleByteCharacters)
{
    // "\x95\x5C" is a Shift-JIS character whose trail byte is '\'.
    struct Case {
        int format;
        const char* text;
        char ch;
        int at;  // -1: not found
    } const cases[] = {
        {1,
         "\x95\x5C"
         "a\\b",
         '\\', 3},
        {1, "\x95\x5C", '\\', -1},
        {0, "ab\\", '\\', 2},
        {1, "", 'a', -1},
        {1, "x\xA0\\", '\\', 2},    // 0xA0 is a single byte in Shift-JIS
        {2, "x\xA0\\\\", '\\', 3},  // ... and a lead byte elsewhere
        {1, "ab\x81", 'z', -1},     // a lead byte at the very end stops cleanly
    };
    // The format is set only for one iteration. In the first case the pair at 0..1 is stepped over
    // as a whole, so its trail 0x5C is not taken for the backslash, which is found at 3. In the
    // format-2 case, 0xA0 at 1 swallows the backslash at 2, giving 3.
    for (const Case& c : cases) {
        CodeFormat f(c.format);
        const char* found = FindNarrowChar(c.text, c.ch);
        // The pointer becomes an offset so that a null result compares as -1.
        EXPECT_EQ(found ? int(found - c.text) : -1, c.at) << c.text << " format " << c.format;
    }
}

TEST(TextHelpers, FindWideCharSkipsSurrogatePairs)
{
    // Units 1..2 form a valid pair, and unit 4 is the same low value standing alone.
    const wchar_t pair[] = {L'a', wchar_t(0xD83D), wchar_t(0xDC00), L'b', wchar_t(0xDC00), 0};
    struct Case {
        wchar_t unit;
        int at;
    } const cases[] = {
        {L'a', 0}, {L'b', 3}, {wchar_t(0xDC00), 4}, {wchar_t(0xD83D), -1}, {L'z', -1},
    };
    // The high unit 0xD83D is not found because it only occurs as the first half of the pair. The
    // lone 0xDC00 is found at 4 even though the same value also sits at 2, inside the pair.
    for (const Case& c : cases) {
        const wchar_t* found = FindWideChar(pair, c.unit);
        EXPECT_EQ(found ? int(found - pair) : -1, c.at) << std::hex << unsigned(c.unit);
    }
    // A lone high surrogate is a unit of its own, at the end or before any unit that is
    // not a low surrogate: what follows it is still found.
    struct Lone {
        std::vector<wchar_t> text;
        wchar_t unit;
        int at;
    } const lones[] = {
        {{L'x', wchar_t(0xD800), 0}, wchar_t(0xD800), 1},
        {{L'x', wchar_t(0xD800), L'\\', L'y', 0}, L'\\', 2},
        {{wchar_t(0xDBFF), wchar_t(0xD800), L'a', 0}, L'a', 2},
        {{wchar_t(0xDBFF), wchar_t(0xDFFF), L'a', 0}, wchar_t(0xDFFF), -1},
    };
    // In the third case 0xDBFF is followed by another high unit, so no pair forms and 'a' is found
    // at 2. In the fourth case 0xDBFF and 0xDFFF do pair, so 0xDFFF is not found on its own.
    for (const Lone& c : lones) {
        const wchar_t* found = FindWideChar(c.text.data(), c.unit);
        EXPECT_EQ(found ? int(found - c.text.data()) : -1, c.at) << std::hex << unsigned(c.unit);
    }
    EXPECT_EQ(FindWideChar(L"", L'a'), nullptr);
}

TEST(TextHelpers, UpperCaseLeavesDoubleByteCharactersAlone)
{
    // Format 1 makes 0x82 a lead byte, so its trail 'a' must stay lower-case. The '{' just past
    // 'z' shows that only a..z are raised.
    CodeFormat f(1);
    char narrow[] =
        "ab\x82"
        "a"
        "cz{";  // 0x82 0x61 is one Shift-JIS character
    // The result points at the terminator, which lets callers append without a second scan.
    char* end = UpperCaseNarrowString(narrow);
    EXPECT_STREQ(narrow,
                 "AB\x82"
                 "a"
                 "CZ{");
    EXPECT_EQ(end, narrow + std::strlen(narrow));

    // A pair is left alone; the letter after a lone high surrogate is still raised.
    wchar_t wide[] = {L'q', wchar_t(0xD800), wchar_t(0xDC61), L'`', L'z', wchar_t(0xDC00), L'b', wchar_t(0xDBFF), L'a',
                      0};
    // The low unit 0xDC61 is left as it is because it belongs to a pair. '`' (just below 'a') is
    // unchanged, and the 'a' after the lone 0xDBFF is raised.
    wchar_t* wend = UpperCaseWideString(wide);
    const wchar_t want[] = {
        L'Q', wchar_t(0xD800), wchar_t(0xDC61), L'`', L'Z', wchar_t(0xDC00), L'B', wchar_t(0xDBFF), L'A', 0};
    EXPECT_EQ(std::wstring(wide), std::wstring(want));
    EXPECT_EQ(wend, wide + 9);
}

TEST(TextHelpers, CopyCountAndCompare)
{
    wchar_t buffer[8];
    struct Limited {
        const wchar_t* src;
        int max;
        const wchar_t* want;
    } const limited[] = {
        {L"hello", 3, L"hel"},
        {L"hi", 5, L"hi"},
        {L"hi", 0, L""},
        {L"hi", -4, L""},
        {L"abcdefg", 7, L"abcdefg"},
        // A pair the limit would cut goes whole; one that fits, or a lone high unit that ends
        // the text, stays.
        {L"ab\xD83D\xDE00", 3, L"ab"},
        {L"ab\xD83D\xDE00", 4, L"ab\xD83D\xDE00"},
        {L"ab\xD83D\xDE00z", 4, L"ab\xD83D\xDE00"},
        {L"ab\xD83D", 3, L"ab\xD83D"},
        {L"\xD83D\xDE00", 1, L""},
    };
    // The buffer is filled with '#' first, so a missing terminator or an overrun would show as
    // extra characters. A max of zero or below gives an empty string; with max 3 the pair at units
    // 2..3 would be cut, so both halves are dropped and "ab" is left.
    for (const Limited& c : limited) {
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        CopyWideStringLimited(buffer, c.src, c.max);
        EXPECT_EQ(std::wstring(buffer), c.want) << c.max;
    }
    CopyWideString(buffer, L"abc");
    EXPECT_EQ(CountWideUnits(buffer), 3);
    EXPECT_EQ(CountWideUnits(L""), 0);
    char narrow[8];
    CopyNarrowString(narrow, "xyz");
    EXPECT_STREQ(narrow, "xyz");

    // Any difference, even a shorter prefix like "ab" against "abc", gives 1 rather than a signed
    // order.
    EXPECT_EQ(CompareNarrowStrings("abc", "abc"), 0);
    EXPECT_EQ(CompareNarrowStrings("abc", "abd"), 1);
    EXPECT_EQ(CompareNarrowStrings("ab", "abc"), 1);
    EXPECT_EQ(CompareWideStrings(L"abc", L"abc"), 0);
    EXPECT_EQ(CompareWideStrings(L"abc", L"ab"), 1);
    struct LimitedCompare {
        const wchar_t* a;
        const wchar_t* b;
        int count;
        int want;
    } const compares[] = {
        {L"abcX", L"abcY", 3, 0}, {L"abcX", L"abcY", 4, 1}, {L"a", L"b", 0, 0},
        {L"a", L"a", -1, 1},      {L"ab", L"ab", 10, 0},    {L"ab", L"abc", 10, 1},
    };
    // A zero count compares nothing and gives 0. A negative count gives 1, and a prefix difference
    // within the count also gives 1.
    for (const LimitedCompare& c : compares) EXPECT_EQ(CompareWideStringsLimited(c.a, c.b, c.count), c.want) << c.count;
}

TEST(MemoryHelpers, FillCompareCopyAndOverlappingMove)
{
    unsigned char a[16], b[16];
    // FillBytes returns the value it filled with.
    EXPECT_EQ(FillBytes(a, 0x5A, 16), 0x5A);
    EXPECT_EQ(FillBytes(b, 0x5A, 16), 0x5A);
    EXPECT_EQ(CompareBytes(a, b, 16), 0);
    b[15] = 0;
    EXPECT_EQ(CompareBytes(a, b, 16), 1);
    // Limiting the comparison to 15 bytes leaves out the changed last byte.
    EXPECT_EQ(CompareBytes(a, b, 15), 0);
    for (int i = 0; i < 16; ++i) a[i] = static_cast<unsigned char>(i);
    CopyBytes(b, a, 16);
    EXPECT_EQ(std::memcmp(a, b, 16), 0);

    // Bytes 0..9 land in 2..11 and must be read before they are overwritten, giving 0,1,0,1,2..9.
    // Bytes 12..15 are untouched.
    MoveBytes(a + 2, a, 10);  // forward overlap
    const unsigned char up[] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15};
    EXPECT_EQ(std::memcmp(a, up, 16), 0);
    // Bytes 2..11, which now hold 0..9, move down to 0..9. Positions 10 and 11 keep their 8 and 9.
    MoveBytes(a, a + 2, 10);  // backward overlap
    const unsigned char down[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 9, 12, 13, 14, 15};
    EXPECT_EQ(std::memcmp(a, down, 16), 0);
    // A zero-length copy between null pointers is expected to return without touching memory.
    CopyBytes(nullptr, nullptr, 0);
}

TEST(ArithmeticHelpers, FormatIntegerWide)
{
    struct Case {
        int32_t value;
        int radix;
        const wchar_t* want;
    } const cases[] = {
        {-255, 16, L"-ff"},
        {0, 10, L"0"},
        {123456, 10, L"123456"},
        {5, 2, L"101"},
        {35, 36, L"z"},
        {INT32_MIN, 10, L"-2147483648"},
        {INT32_MAX, 16, L"7fffffff"},
        {INT32_MIN, 2, L"-10000000000000000000000000000000"},
        {10, 1, L""},
        {10, 37, L""},
    };
    for (const Case& c : cases) {
        // 34 units hold the longest result, INT32_MIN in base 2: a sign, 32 digits and the
        // terminator.
        wchar_t out[34];
        // The buffer is returned even when the radix is outside 2..36 and the result is empty.
        EXPECT_EQ(FormatIntegerWide(c.value, out, c.radix), out);
        EXPECT_EQ(std::wstring(out), c.want) << c.value << " radix " << c.radix;
    }
}

TEST(ArithmeticHelpers, TruncationAbsoluteValuesAndRoots)
{
    struct Case {
        double value;
        int32_t want;
    } const cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {0.0, 0},
        {2147483647.0, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {2147483648.0, INT32_MIN},
        {-3e10, INT32_MIN},
        {std::nan(""), INT32_MIN},
    };
    // Values are truncated toward zero. Anything outside the int32 range, and NaN, gives
    // INT32_MIN; 2147483648.0 is just one past INT32_MAX.
    for (const Case& c : cases) EXPECT_EQ(TruncateDoubleToInt(c.value), c.want) << c.value;
    EXPECT_EQ(TruncateFloatToInt(-7.99f), -7);
    EXPECT_EQ(TruncateFloatToInt(3e9f), INT32_MIN);
    EXPECT_EQ(AbsoluteInt(-5), 5);
    // +2^31 cannot be represented, so INT32_MIN comes back unchanged.
    EXPECT_EQ(AbsoluteInt(INT32_MIN), INT32_MIN);
    EXPECT_EQ(AbsoluteFloat(-1.5f), 1.5f);
    EXPECT_EQ(SquareRootFloat(16.0f), 4.0f);
    float s = 0, c = 0;
    ComputeSinCos(0.5f, &s, &c);
    EXPECT_NEAR(s, std::sin(0.5), 1e-6);
    EXPECT_NEAR(c, std::cos(0.5), 1e-6);
    EXPECT_EQ(IsHighSurrogateUnit(wchar_t(0xD7FF)), 0);
    EXPECT_EQ(IsHighSurrogateUnit(wchar_t(0xD800)), 1);
    EXPECT_EQ(IsHighSurrogateUnit(wchar_t(0xDBFF)), 1);
    EXPECT_EQ(IsHighSurrogateUnit(wchar_t(0xDC00)), 0);
}

}  // namespace
