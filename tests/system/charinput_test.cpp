/*
 * Tests the character input ring and the key input editor. The ring holds 1024 UTF-16 units from
 * any start, gives out a surrogate pair whole and passes over lone halves. A peek, which passes 0
 * as the last argument of TakeCharRing, gives what the next take gives. The library's global ring
 * stores units only while it is opened. Other tests cover the mapping of keys and typed codes to
 * units, and counting characters. The editor tests hold a bounded text record, with its cursor,
 * selection and control codes, to whole characters.
 */
#include "quarn/system/charinput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each test starts from a cleared ring; StartAt puts both positions on one slot so that a test can
// begin just before the wrap without pushing and taking its way there.
struct Ring : ::testing::Test {
    CharInputRing ring;
    void SetUp() override { ClearCharRing(&ring); }
    // Moves both positions to the given slot, as after that many pushes and takes.
    void StartAt(int position)
    {
        ring.read = position;
        ring.write = position;
    }
    // Takes one character: 1 unit, or 2 for a surrogate pair, so out must hold two units.
    int Take(uint16_t out[2]) { return TakeCharRing(&ring, out, 1); }
};

TEST_F(Ring, HoldsAtMost1024UnitsFromAnyStart)
{
    // The starts cover the first slot, an odd offset, the middle and 1024, so the ring must take
    // exactly 1024 units and then refuse, whatever its positions were.
    for (int start : {0, 1, 512, 1024}) {
        StartAt(start);
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(PushCharRing(&ring, static_cast<uint16_t>('a' + i % 26)), 0) << start << " " << i;
        }
        EXPECT_EQ(CharRingHasRoom(&ring), 0);
        EXPECT_EQ(PushCharRing(&ring, 'x'), -1);
        uint16_t out[2];
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(Take(out), 1);
            ASSERT_EQ(out[0], 'a' + i % 26);
        }
        // An empty ring gives 0 and sets out[0] to 0.
        EXPECT_EQ(Take(out), 0);
        EXPECT_EQ(out[0], 0);
    }
}

TEST(LibraryRing, KeepsOrderWhileWritingOnAcrossTheEnd)
{
    // The global ring keeps its contents between tests, so it is cleared first.
    ClearCharRing(&g_charInput);
    OpenCharInput(1);  // as while a key input is active
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(PushCharInput(static_cast<uint16_t>(0x100 + i)), 0);
    }
    EXPECT_EQ(CharInputHasRoom(), 0);
    // Taking 1000 and pushing 1000 more writes on across the ring's end; 24 old plus 1000 new
    // units fill it again, so the next push is refused.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(PopCharInputUnit(), 0x100 + i);
    }
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(PushCharInput(static_cast<uint16_t>(0x3000 + i)), 0);
    }
    EXPECT_EQ(PushCharInput(1), -1);
    uint16_t out[2];
    // TakeCharInput and PopCharInputUnit read the same ring: the 24 older units come out before
    // the newer ones.
    for (int i = 1000; i < 1024; ++i) {
        ASSERT_EQ(TakeCharInput(out, 1), 1);
        ASSERT_EQ(out[0], 0x100 + i);
    }
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(PopCharInputUnit(), 0x3000 + i);
    }
    EXPECT_EQ(PopCharInputUnit(), -1);
    EXPECT_EQ(TakeCharInput(out, 1), 0);

    // Closed, as while no key input is active: what is typed is stored nowhere.
    OpenCharInput(0);
    EXPECT_EQ(PushCharInput(u'a'), -1);
    EXPECT_EQ(PopCharInputUnit(), -1);
    OpenCharInput(1);
    EXPECT_EQ(PushCharInput(u'b'), 0);
    EXPECT_EQ(PopCharInputUnit(), u'b');
    // Left closed, as with no key input active, for the tests that follow.
    OpenCharInput(0);
}

TEST_F(Ring, SurrogatePairSplitAcrossTheEndComesOutWhole)
{
    // From the last slot, the high half lands at the end and its low half at slot 0.
    StartAt(kCharRingSlots - 1);
    ASSERT_EQ(PushCharRing(&ring, 0xD83D), 0);  // lands in the last slot
    ASSERT_EQ(ring.write, 0);
    ASSERT_EQ(PushCharRing(&ring, 0xDE00), 0);  // wraps to slot 0
    // The 'z' behind the pair shows that a take stops after the pair.
    PushCharRing(&ring, 'z');
    uint16_t out[2];
    ASSERT_EQ(Take(out), 2);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0xDE00);
    ASSERT_EQ(Take(out), 1);
    EXPECT_EQ(out[0], 'z');
    EXPECT_EQ(out[1], 0);
}

TEST_F(Ring, LoneHighSurrogateWaitsForItsPartner)
{
    StartAt(kCharRingSlots - 1);
    PushCharRing(&ring, 0xD842);
    uint16_t out[2] = {7, 7};
    // A high half with nothing behind it yet gives 0, and read is left on it so that it comes out
    // with its partner later.
    EXPECT_EQ(Take(out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(ring.read, kCharRingSlots - 1);  // put back
    PushCharRing(&ring, 0xDFB7);
    EXPECT_EQ(Take(out), 2);
    EXPECT_EQ(out[0], 0xD842);
    EXPECT_EQ(out[1], 0xDFB7);
    EXPECT_EQ(ring.read, ring.write);
}

// Half a pair is no character: it is passed over, and what follows it comes out on its own
// (an Enter after a lone high half is still an Enter). A high half at the end still waits.
TEST_F(Ring, HalfAPairIsPassedOver)
{
    using Units = std::vector<uint16_t>;
    struct Case {
        Units pushed;
        std::vector<Units> taken;
        int left;  // units still in the ring
    };
    // Each case lists the units pushed, what successive takes give, and how many units stay in the
    // ring; in the last case the low half is passed over and the trailing high half waits.
    const Case cases[] = {
        {{0xD842, kCtrlEnter}, {{kCtrlEnter}}, 0},
        {{0xD842, 'a', 0xD83D, 0xDE00}, {{'a'}, {0xD83D, 0xDE00}}, 0},
        {{0xDE00, 'b'}, {{'b'}}, 0},
        {{0xD842, 0xD83D, 0xDE00}, {{0xD83D, 0xDE00}}, 0},
        {{0xDE00, 0xDE01}, {}, 0},
        {{0xDE00, 0xD842}, {}, 1},
    };
    for (const Case& c : cases) {
        ClearCharRing(&ring);
        for (uint16_t u : c.pushed) {
            PushCharRing(&ring, u);
        }
        std::vector<Units> taken;
        uint16_t peeked[2];
        uint16_t out[2];
        for (;;) {
            // Each take is preceded by a peek that must give the same count and units.
            const int peekedCount = TakeCharRing(&ring, peeked, 0);
            const int n = Take(out);
            EXPECT_EQ(peekedCount, n);
            if (n == 0) {
                break;
            }
            EXPECT_EQ(peeked[0], out[0]);
            EXPECT_EQ(peeked[1], out[1]);
            taken.emplace_back(out, out + n);
        }
        EXPECT_EQ(taken, c.taken) << "case of " << c.pushed.size() << " units from " << c.pushed[0];
        // The units left are (write - read + slots) % slots; e.g. read on the last slot and write
        // on 0 give 1.
        EXPECT_EQ((ring.write - ring.read + kCharRingSlots) % kCharRingSlots, c.left);
    }
}

TEST_F(Ring, PeekGivesWhatTheNextTakeGives)
{
    // Three takes are expected: 'q', the pair, and the control code as one unit.
    const uint16_t units[] = {'q', 0xD83D, 0xDE00, kCtrlLeft};
    for (uint16_t u : units) {
        PushCharRing(&ring, u);
    }
    for (int i = 0; i < 3; ++i) {
        uint16_t peeked[2];
        uint16_t taken[2];
        const int n = TakeCharRing(&ring, peeked, 0);
        EXPECT_EQ(TakeCharRing(&ring, peeked, 0), n);  // peeking twice changes nothing
        ASSERT_EQ(Take(taken), n);
        EXPECT_EQ(peeked[0], taken[0]);
        EXPECT_EQ(peeked[1], taken[1]);
    }
    EXPECT_EQ(ring.read, ring.write);
}

TEST(ControlCodes, EditingKeysAndTheirCodes)
{
    // Each case pairs a virtual key with its control code; 0 means the key has no code.
    const struct {
        int virtualKey;
        uint16_t code;
    } cases[] = {{0x2E, 0x10}, {0x25, 0x1D}, {0x27, 0x1C}, {0x26, 0x1E}, {0x28, 0x1F}, {0x24, 0x1A},
                 {0x23, 0x19}, {0x21, 0x17}, {0x22, 0x15}, {0x41, 0},    {0x0D, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ControlCodeOfKey(c.virtualKey), c.code) << c.virtualKey;
        if (c.code != 0) {
            EXPECT_EQ(IsControlCode(c.code), 1);
        }
    }
    // Units that are not control codes, including a high surrogate and 0x11, which lies between
    // codes.
    for (uint16_t unit : {0u, 8u, 13u, 27u, 0x11u, 0x20u, 0x41u, 0xD800u}) {
        EXPECT_EQ(IsControlCode(unit), 0) << unit;
    }
}

TEST(ControlCodes, TypedCodesKeptOrDropped)
{
    // A typed code becomes one unit or -1 when dropped: 10 becomes 13, 0, 2 and 31 are dropped,
    // and 0x1F600 is dropped since it does not fit in one unit.
    const struct {
        uint32_t code;
        int32_t unit;
    } cases[] = {{10, 13}, {13, 13}, {2, -1},          {0, -1},          {1, 1},       {3, 3},
                 {8, 8},   {9, 9},   {16, 16},         {22, 22},         {24, 24},     {27, 27},
                 {31, -1}, {32, 32}, {0x3042, 0x3042}, {0xD83D, 0xD83D}, {0x1F600, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(CharInputUnitOfCode(c.code), c.unit) << c.code;
    }
}

TEST(ControlCodes, CountCharactersJoinsPairsAndStopsAtZero)
{
    // Over 6 units, counting stops at the zero: 'a', the pair and 'b' give 3; over 3 units, 'a'
    // and the pair give 2.
    const uint16_t text[] = {'a', 0xD83D, 0xDE00, 'b', 0, 'c'};
    EXPECT_EQ(CountCharacters(text, 6), 3);
    EXPECT_EQ(CountCharacters(text, 3), 2);
    EXPECT_EQ(CountCharacters(text, 2), 2);  // a high surrogate cut off by the limit counts alone
    EXPECT_EQ(CountCharacters(text, 0), 0);
}

// A record of at most 8 units over 9 buffer units, which keeps room for the terminating zero, with
// no selection (-1) and empty text; Type inserts one unit per call.
struct Editor : ::testing::Test {
    uint16_t buffer[9];
    KeyInputRecord record{};
    void SetUp() override
    {
        record.maxLength = 8;
        record.text = buffer;
        record.selectionStart = record.selectionEnd = -1;
        buffer[0] = 0;
    }
    void Type(const std::u16string& text)
    {
        for (char16_t u : text) {
            const uint16_t unit = u;
            InsertKeyInputText(&record, &unit, 1);
        }
    }
    // Reads length units from the buffer and does not stop at a zero.
    std::u16string Text() const { return std::u16string(buffer, buffer + record.length); }
};

TEST_F(Editor, TypingMovingAndDeletingStepOverSurrogatePairs)
{
    Type(u"ab");
    const uint16_t pair[2] = {0xD83D, 0xDE00};
    ASSERT_EQ(InsertKeyInputText(&record, pair, 2), 0);
    Type(u"c");
    EXPECT_EQ(Text(), u"ab\U0001F600c");
    // With the cursor after 'c' at 5, the first step moves to 4 and the second crosses both pair
    // units to 2.
    ApplyKeyInputControl(&record, kCtrlLeft);
    ApplyKeyInputControl(&record, kCtrlLeft);  // over the pair in one step
    EXPECT_EQ(record.cursor, 2);
    ApplyKeyInputControl(&record, kCtrlDelete);
    EXPECT_EQ(Text(), u"abc");
    ApplyKeyInputControl(&record, kCtrlEnd);
    InsertKeyInputText(&record, pair, 2);
    ApplyKeyInputControl(&record, kCtrlBackspace);
    EXPECT_EQ(Text(), u"abc");
    EXPECT_EQ(buffer[record.length], 0);
    ApplyKeyInputControl(&record, kCtrlHome);
    ApplyKeyInputControl(&record, kCtrlBackspace);  // nothing before the start
    EXPECT_EQ(Text(), u"abc");
}

TEST_F(Editor, TheMaximumRefusesWholeCharacters)
{
    // Seven units leave room for one more, too few for a pair.
    Type(u"1234567");
    const uint16_t pair[2] = {0xD83D, 0xDE00};
    EXPECT_EQ(InsertKeyInputText(&record, pair, 2), -1);  // would need 9 units
    EXPECT_EQ(Text(), u"1234567");
    // '8' fills the record to 8 units and '9' is refused.
    Type(u"89");
    EXPECT_EQ(Text(), u"12345678");
}

TEST_F(Editor, SelectionIsReplacedByTypingAndDeletedWithTheCursorKeptInside)
{
    Type(u"hello");
    ApplyKeyInputControl(&record, kCtrlSelectAll);
    // With a selection, copy and cut only return requests; the selection stays, so typing then
    // replaces it.
    EXPECT_EQ(ApplyKeyInputControl(&record, kCtrlCopy), kKeyInputCopyRequest);
    EXPECT_EQ(ApplyKeyInputControl(&record, kCtrlCut), kKeyInputCutRequest);
    Type(u"x");
    EXPECT_EQ(Text(), u"x");
    EXPECT_EQ(record.selectionStart, -1);
    EXPECT_EQ(ApplyKeyInputControl(&record, kCtrlCopy), kKeyInputNoRequest);

    Type(u"yz");
    record.selectionStart = 2;  // selection made backwards over "yz"
    record.selectionEnd = 0;
    record.cursor = 3;
    // The selection covers units 0 and 1 whichever end is given first; the cursor at 3 moves back
    // by the 2 units removed, to 1.
    DeleteSelectedText(&record);
    EXPECT_EQ(Text(), u"z");
    EXPECT_EQ(record.cursor, 1);
    EXPECT_EQ(record.selectionEnd, -1);
}

TEST_F(Editor, EnterEndsAndEscapeCancelsOnlyWhenAllowed)
{
    // Escape is ignored until cancelAllowed is set.
    ApplyKeyInputControl(&record, kCtrlEscape);
    EXPECT_EQ(record.end, kKeyInputEditing);
    record.cancelAllowed = 1;
    ApplyKeyInputControl(&record, kCtrlEscape);
    EXPECT_EQ(record.end, kKeyInputCancelled);
    record.end = kKeyInputEditing;
    // Paste returns a request and leaves the record editing, so Enter can still end it.
    EXPECT_EQ(ApplyKeyInputControl(&record, kCtrlPaste), kKeyInputPasteRequest);
    ApplyKeyInputControl(&record, kCtrlEnter);
    EXPECT_EQ(record.end, kKeyInputEntered);
}

}  // namespace
