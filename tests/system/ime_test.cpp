
/*
 * Tests the library's IME and key-input code against an IME call table, kFakeImeApi, whose
 * functions serve strings and candidate lists from s_fakeIme and record the calls made on them.
 * Each test starts with a fresh s_fakeIme and window state, with log lines captured into g_log.
 * Messages go in through HandleImeMessage, and results are read back through the library's query
 * functions and its g_ime and g_system globals. TearDown ends key input, disables the IME and
 * checks that every context taken was released. The cases cover composition, result strings,
 * candidate lists (including corrupted ones and ones that cannot be allocated), IME restore,
 * key-input editing and handles, and cutting text to a caller's buffer without splitting a
 * surrogate pair.
 */
#include "quarn/core/core.h"
#include "quarn/quarn.h"
#include "quarn/system/system.h"
#include "tests/core/log_capture.h"
#include "tests/system/input_fixture.h"

#include <imm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// A stand-in IME: strings it reports, candidates it lists, and the calls it was given.
struct FakeIme {
    // Returned for GCS_COMPSTR as UTF-16 units; the byte count is the size times 2.
    std::wstring composition;
    std::wstring result;
    // Returned directly for GCS_CURSORPOS as a unit offset, not copied into a buffer.
    LONG cursor = 0;
    // Clause offsets copied for GCS_COMPCLAUSE at 4 bytes each, so {0, 3, 5} is 12 bytes.
    std::vector<DWORD> clauses;
    std::vector<std::wstring> candidates;
    // When set, a sizing call still succeeds but the read that follows returns 0.
    bool failCandidateRead = false;
    BOOL open = TRUE;
    // Each open, close, cancel, set-string, enable and disable request is appended in order, so a
    // test can compare the whole sequence.
    std::vector<std::wstring> calls;
    // Goes up in GetContext and down in ReleaseContext; TearDown expects it back at 0.
    int contexts = 0;  // taken and not released
};
FakeIme s_fakeIme;
// Any non-null value serves, since no function here looks at the context it is given.
HIMC const kContext = reinterpret_cast<HIMC>(0x1234);

HIMC WINAPI GetContext(HWND)
{
    s_fakeIme.contexts += 1;
    return kContext;
}

BOOL WINAPI ReleaseContext(HWND, HIMC)
{
    s_fakeIme.contexts -= 1;
    return TRUE;
}

// Copies like the real call: at most the buffer's bytes, and the bytes it needs without one.
LONG Copy(const void* data, DWORD size, void* buffer, DWORD bytes)
{
    // With no buffer or no room the call only reports the byte count, as a caller sizing its
    // buffer expects.
    if (buffer == nullptr || bytes == 0) {
        return static_cast<LONG>(size);
    }
    const DWORD n = size < bytes ? size : bytes;
    std::memcpy(buffer, data, n);
    return static_cast<LONG>(n);
}

LONG WINAPI GetCompositionString(HIMC, DWORD index, void* buffer, DWORD bytes)
{
    switch (index) {
    case GCS_COMPSTR: return Copy(s_fakeIme.composition.data(), s_fakeIme.composition.size() * 2, buffer, bytes);
    case GCS_RESULTSTR: return Copy(s_fakeIme.result.data(), s_fakeIme.result.size() * 2, buffer, bytes);
    case GCS_CURSORPOS: return s_fakeIme.cursor;
    case GCS_COMPCLAUSE: return Copy(s_fakeIme.clauses.data(), s_fakeIme.clauses.size() * 4, buffer, bytes);
    default: return IMM_ERROR_GENERAL;
    }
}

// The block is a CANDIDATELIST header with one offset per candidate, followed by each string with
// its terminator. With three two-unit candidates the header is 24 + 12 = 36 bytes, the strings sit
// at 36, 42 and 48, and the block is 54 bytes. The list pointer is taken only after the last
// resize, because resize can move the data.
std::vector<uint8_t> CandidateBlock()
{
    const DWORD count = static_cast<DWORD>(s_fakeIme.candidates.size());
    const DWORD header = static_cast<DWORD>(offsetof(CANDIDATELIST, dwOffset)) + count * sizeof(DWORD);
    std::vector<uint8_t> block(header);
    for (const std::wstring& text : s_fakeIme.candidates) {
        const size_t at = block.size();
        block.resize(at + (text.size() + 1) * 2);
        std::memcpy(block.data() + at, text.c_str(), (text.size() + 1) * 2);
    }
    auto* list = reinterpret_cast<CANDIDATELIST*>(block.data());
    list->dwSize = static_cast<DWORD>(block.size());
    list->dwStyle = IME_CAND_READ;
    list->dwCount = count;
    list->dwPageSize = 9;
    DWORD offset = header;
    for (DWORD i = 0; i < count; ++i) {
        list->dwOffset[i] = offset;
        offset += static_cast<DWORD>((s_fakeIme.candidates[i].size() + 1) * 2);
    }
    return block;
}

// Returns 0 for an empty list, the needed size for a sizing call, and 0 again when the read is set
// to fail or the buffer is too small.
DWORD WINAPI GetCandidateList(HIMC, DWORD, CANDIDATELIST* list, DWORD bytes)
{
    if (s_fakeIme.candidates.empty()) {
        return 0;
    }
    const std::vector<uint8_t> block = CandidateBlock();
    if (list == nullptr || bytes == 0) {
        return static_cast<DWORD>(block.size());
    }
    if (s_fakeIme.failCandidateRead || bytes < block.size()) {
        return 0;
    }
    std::memcpy(list, block.data(), block.size());
    return static_cast<DWORD>(block.size());
}

// Reports the value set in s_fakeIme without recording a call.
BOOL WINAPI GetOpenStatus(HIMC) { return s_fakeIme.open; }

BOOL WINAPI SetOpenStatus(HIMC, BOOL open)
{
    s_fakeIme.calls.push_back(open ? L"open" : L"close");
    return TRUE;
}

// Only a composition cancel is recorded; any other notification succeeds silently.
BOOL WINAPI Notify(HIMC, DWORD action, DWORD index, DWORD)
{
    if (action == NI_COMPOSITIONSTR && index == CPS_CANCEL) {
        s_fakeIme.calls.push_back(L"cancel");
    }
    return TRUE;
}

BOOL WINAPI SetCompositionString(HIMC, DWORD index, const void* text, DWORD bytes, const void*, DWORD)
{
    // The byte count is halved into UTF-16 units, so "set:" is followed by exactly the string
    // passed.
    if (index == SCS_SETSTR) {
        s_fakeIme.calls.push_back(L"set:" + std::wstring(static_cast<const wchar_t*>(text), bytes / 2));
    }
    return TRUE;
}

BOOL WINAPI Enable(HWND, BOOL enable)
{
    s_fakeIme.calls.push_back(enable ? L"enable" : L"disable");
    return TRUE;
}

const ImeApi kFakeImeApi = {
    .getContext = GetContext,
    .releaseContext = ReleaseContext,
    .getCompositionString = GetCompositionString,
    .getCandidateList = GetCandidateList,
    .getOpenStatus = GetOpenStatus,
    .setOpenStatus = SetOpenStatus,
    .notify = Notify,
    .setCompositionString = SetCompositionString,
    .enable = Enable,
};

std::wstring g_log;

struct ImeTest : ::testing::Test {
    // SetUp installs the IME table before StartCharInput, so any IME call made while input starts
    // already reaches this table.
    void SetUp() override
    {
        s_fakeIme = FakeIme{};
        ResetWindowState(nullptr);
        CaptureLogInto(&g_log);
        SetImeApi(&kFakeImeApi);
        StartCharInput();
        g_system.started = 1;  // key inputs are made while the library runs
    }
    void TearDown() override
    {
        // Ends key input and disables the IME while the IME table is still installed, so the
        // release calls reach it and are counted before the check below.
        EndKeyInput();
        SetImeEnabled(0);
        StartCharInput();
        g_system.started = 0;
        SetImeApi(nullptr);
        SetLogCapture(nullptr, nullptr);
        ResetInputState();
        EXPECT_EQ(s_fakeIme.contexts, 0) << "an input context was not released";
    }
    // Passes a null window; the IME table here ignores windows.
    static LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return HandleImeMessage(nullptr, message, wParam, lParam);
    }
    static std::wstring Composition()
    {
        wchar_t text[kCompositionUnits];
        QueryImeComposition(text, kCompositionUnits, nullptr);
        return text;
    }
    // Drains the character ring by asking for one unit at a time until the call returns 0.
    static std::wstring Taken()
    {
        std::wstring text;
        uint16_t units[2];
        for (int n; (n = TakeCharInput(units, 1)) != 0;) {
            text.append(units, units + n);
        }
        return text;
    }
};

uint32_t s_packCalls;
// Red goes in the low byte and blue in bits 16 to 23, the reverse of the 0x00RRGGBB table below,
// so a colour that skipped the packing would not compare equal.
uint32_t PackForTest(int red, int green, int blue)
{
    ++s_packCalls;
    // A form of its own, so that the colours are seen to come from the packing given.
    return 0xA0000000u | static_cast<uint32_t>(blue) << 16 | static_cast<uint32_t>(green) << 8 |
           static_cast<uint32_t>(red);
}

TEST_F(ImeTest, StartMakesTheFifteenKeyInputColoursInTheGivenForm)
{
    const uint32_t rgb[kKeyInputColours] = {0xFFFFFF, 0xFFFF00, 0xFFFFFF, 0x00FFFF, 0xFFFFFF,
                                            0xFF0000, 0xFFFF14, 0x000000, 0x000000, 0x000000,
                                            0xFFFF00, 0x000000, 0xFFFFFF, 0x000000, 0x808080};
    // The packing must run exactly once per colour, all during StartCharInput.
    s_packCalls = 0;
    StartCharInput(PackForTest);
    EXPECT_EQ(s_packCalls, static_cast<uint32_t>(kKeyInputColours));
    for (int32_t i = 0; i < kKeyInputColours; ++i) {
        const uint32_t c = rgb[i];
        EXPECT_EQ(GetKeyInputColour(i), PackForTest(c >> 16, (c >> 8) & 0xFF, c & 0xFF)) << i;
    }
    // Indexes past either end give 0 instead of a colour.
    EXPECT_EQ(GetKeyInputColour(kKeyInputColours), 0u);
    EXPECT_EQ(GetKeyInputColour(-1), 0u);
    // Restarting without a packing function stores each colour as its raw 0x00RRGGBB value.
    StartCharInput();
    EXPECT_EQ(GetKeyInputColour(6), 0xFFFF14u) << "without a packing: 0x00RRGGBB";
}

TEST_F(ImeTest, CompositionCursorAndClauses)
{
    EXPECT_EQ(Send(WM_IME_STARTCOMPOSITION), 0);
    EXPECT_EQ(g_ime.composing, 1);
    // In UTF-16 this is 5 units, since the first character takes 2.
    s_fakeIme.composition = L"𠮷野家で";  // a surrogate pair first
    s_fakeIme.cursor = 4;                 // units: after "𠮷野家"
    s_fakeIme.clauses = {0, 3, 5};
    Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE);
    EXPECT_EQ(Composition(), L"𠮷野家で");
    int cursor = -1;
    // The length comes back in units, 5, while the IME's unit cursor of 4 is expected back as 3,
    // one per character before it.
    EXPECT_EQ(QueryImeComposition(nullptr, 0, &cursor), 5);
    EXPECT_EQ(cursor, 3);
    EXPECT_EQ(g_ime.clauseCount, 3);
    Send(WM_IME_ENDCOMPOSITION);
    EXPECT_EQ(g_ime.composing, 0);
    EXPECT_EQ(Composition(), L"");
}

TEST_F(ImeTest, OverlongCompositionIsCutAndTerminated)
{
    s_fakeIme.composition.assign(700, L'あ');
    // Filling the buffer with 0xFF shows that the terminator is written by the cut and not left
    // over from earlier contents.
    std::memset(g_ime.composition, 0xFF, sizeof(g_ime.composition));
    // A cursor far past the end is expected to be clamped to the last position the cut text has.
    s_fakeIme.cursor = 100000;
    Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
    EXPECT_EQ(Composition(), std::wstring(kCompositionUnits - 1, L'あ'));
    EXPECT_EQ(g_ime.composition[kCompositionUnits - 1], 0);
    EXPECT_EQ(g_ime.compositionCursor, kCompositionUnits - 1);
}

TEST_F(ImeTest, ResultStringGoesIntoTheRing)
{
    // Opening char input lets the result string reach the ring that Taken drains.
    OpenCharInput(1);  // as while a key input is active
    s_fakeIme.result = L"漢字😀";
    s_fakeIme.composition = L"";
    Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    EXPECT_EQ(Taken(), L"漢字😀");
    EXPECT_EQ(Composition(), L"");  // read again after the result
}

TEST_F(ImeTest, CandidateListReadKeptAndFreedOnce)
{
    s_fakeIme.candidates = {L"漢字", L"感じ", L"幹事"};
    EXPECT_EQ(Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE), 0);
    // An index of -1 with no buffer asks for the count of candidates.
    EXPECT_EQ(QueryImeCandidate(-1, nullptr, 0), 3);
    wchar_t text[8];
    EXPECT_EQ(QueryImeCandidate(1, text, 8), 2);
    EXPECT_STREQ(text, L"感じ");
    // A room of 2 holds one unit and the terminator, so one unit is returned.
    EXPECT_EQ(QueryImeCandidate(2, text, 2), 1);  // cut to the room
    EXPECT_STREQ(text, L"幹");
    // Index 3 is past the three candidates.
    EXPECT_EQ(QueryImeCandidate(3, text, 8), -1);

    s_fakeIme.candidates = {L"換字"};
    Send(WM_IME_NOTIFY, IMN_CHANGECANDIDATE);
    EXPECT_EQ(QueryImeCandidate(-1, nullptr, 0), 1);

    // A failed read leaves no list behind, so closing frees nothing twice.
    const AllocatorTotals before = GetAllocatorTotals();
    s_fakeIme.failCandidateRead = true;
    Send(WM_IME_NOTIFY, IMN_SETCANDIDATEPOS);
    EXPECT_NE(g_log.find(L"漢字変換候補の取得に失敗しました"), std::wstring::npos);
    EXPECT_EQ(g_ime.candidates, nullptr);
    EXPECT_EQ(QueryImeCandidate(-1, nullptr, 0), -1);
    Send(WM_IME_NOTIFY, IMN_CLOSECANDIDATE);
    const AllocatorTotals after = GetAllocatorTotals();
    // The one list held before is freed exactly once across the failed read and the close, which
    // leaves one block fewer.
    EXPECT_EQ(after.blockCount, before.blockCount - 1);  // the one list, freed once

    s_fakeIme.candidates.clear();
    Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE);
    EXPECT_NE(g_log.find(L"漢字変換候補のデータサイズが０でした"), std::wstring::npos);
}

// A candidate list the allocator cannot hold is left out with its line, and the program goes on:
// the next list is read again.
TEST_F(ImeTest, ACandidateListWithoutMemoryIsLeftOut)
{
    s_fakeIme.candidates = {L"漢字", L"感じ"};
    // The countdown is set only around the open notification and cleared again, so the change
    // notification that follows reads with normal allocation.
    GetAllocatorDebugSettings()->failCountdown = 1;
    EXPECT_EQ(Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE), 0);
    GetAllocatorDebugSettings()->failCountdown = 0;
    EXPECT_NE(g_log.find(L"漢字変換候補を保存するメモリの確保に失敗しました"), std::wstring::npos);
    EXPECT_EQ(QueryImeCandidate(-1, nullptr, 0), -1);
    Send(WM_IME_NOTIFY, IMN_CHANGECANDIDATE);
    EXPECT_EQ(QueryImeCandidate(-1, nullptr, 0), 2);
}

TEST_F(ImeTest, BrokenCandidateListsAreRefused)
{
    s_fakeIme.candidates = {L"一", L"二"};
    Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE);
    ASSERT_NE(g_ime.candidates, nullptr);
    wchar_t text[8];
    // Each corruption is written into the kept copy of the list, so the query's own checks must
    // refuse it.
    g_ime.candidates->dwOffset[1] = 0x7FFFFFF0;  // outside the block
    EXPECT_EQ(QueryImeCandidate(1, text, 8), -1);
    g_ime.candidates->dwOffset[1] = 2;  // inside the header
    EXPECT_EQ(QueryImeCandidate(1, text, 8), -1);
    // A count this large would need more offset bytes than the block holds.
    g_ime.candidates->dwCount = 0x40000000;  // more offsets than the block holds
    EXPECT_EQ(QueryImeCandidate(-1, nullptr, 0), -1);
    // With the count restored, index 0 reads again as one unit, showing that the earlier refusals
    // left the list usable.
    g_ime.candidates->dwCount = 2;
    EXPECT_EQ(QueryImeCandidate(0, text, 8), 1);
    // A last string without its terminator.
    auto* bytes = reinterpret_cast<uint8_t*>(g_ime.candidates);
    // The second offset now points at the last unit of the block, which is overwritten so no
    // terminator follows it.
    g_ime.candidates->dwOffset[1] = static_cast<DWORD>(g_ime.candidateBytes - 2);
    *reinterpret_cast<wchar_t*>(bytes + g_ime.candidateBytes - 2) = L'x';
    EXPECT_EQ(QueryImeCandidate(1, text, 8), -1);
}

TEST_F(ImeTest, EnablingCallsTheSystemOnlyOnAChange)
{
    SetImeEnabled(1);
    // The second call changes nothing, so only one enable request reaches the IME.
    SetImeEnabled(1);
    EXPECT_EQ(s_fakeIme.calls, std::vector<std::wstring>{L"enable"});
    EXPECT_EQ(IsImeInUse(), 1);
    s_fakeIme.candidates = {L"候補"};
    Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE);
    // Disabling also drops the candidate list that the open notification stored.
    SetImeEnabled(0);
    EXPECT_EQ(g_ime.candidates, nullptr);
    EXPECT_EQ(s_fakeIme.calls.back(), L"disable");
}

TEST_F(ImeTest, ActivationRestoresTheComposition)
{
    // The IME is still disabled here, so no restore is scheduled.
    FlagImeRestore();  // IME off: nothing to restore
    EXPECT_EQ(g_ime.restoreStep, 0);
    SetImeEnabled(1);
    // The restore needs the IME both enabled and open.
    g_ime.open = 1;
    FlagImeRestore();
    EXPECT_EQ(g_ime.restoreStep, 1);
    s_fakeIme.composition = L"にほん";
    s_fakeIme.calls.clear();
    // One step runs the whole restore sequence recorded below and then clears restoreStep.
    ProcessKeyInputStep();
    EXPECT_EQ(s_fakeIme.calls, (std::vector<std::wstring>{L"cancel", L"close", L"open", L"open", L"set:にほん"}));
    EXPECT_EQ(g_ime.restoreStep, 0);
}

// What is typed while no key input is active reaches none, neither text nor an Enter. What is
// typed while one is, after its Enter too, reaches it or the next one activated.
TEST_F(ImeTest, TypingReachesOnlyTheInputActiveWhenTyped)
{
    // Nothing is active while these units are pushed, so none of them, including the Enter, may
    // reach the input activated next.
    for (int i = 0; i < 40; ++i) {
        PushCharInput(u'z');
    }
    PushCharInput(kCtrlEnter);
    const int first = CreateKeyInput(16, 1);
    ASSERT_EQ(ActivateKeyInput(first), 0);
    ASSERT_EQ(ProcessKeyInputStep(), 0);
    wchar_t text[17];
    EXPECT_EQ(GetKeyInputText(first, text, 17), 0);
    EXPECT_EQ(QueryKeyInputEnd(first), 0);

    // A high half with no low one after it is no character.
    for (uint16_t unit : {uint16_t{u'o'}, uint16_t{u'k'}, uint16_t{0xD842}, kCtrlEnter, uint16_t{u'x'}, kCtrlEnter}) {
        PushCharInput(unit);
    }
    ProcessKeyInputStep();
    EXPECT_STREQ((GetKeyInputText(first, text, 17), text), L"ok");
    EXPECT_EQ(QueryKeyInputEnd(first), 1);

    const int second = CreateKeyInput(16, 1);
    ASSERT_EQ(ActivateKeyInput(second), 0);
    ProcessKeyInputStep();
    EXPECT_STREQ((GetKeyInputText(second, text, 17), text), L"x");
    EXPECT_EQ(QueryKeyInputEnd(second), 1);

    // With no input active, the 'q' and its Enter are typed to nothing, so the second input keeps
    // "x" and is not ended again.
    ASSERT_EQ(ActivateKeyInput(-1), 0);
    PushCharInput(u'q');
    PushCharInput(kCtrlEnter);
    ASSERT_EQ(ActivateKeyInput(second), 0);
    ProcessKeyInputStep();
    EXPECT_STREQ((GetKeyInputText(second, text, 17), text), L"x");
    EXPECT_EQ(QueryKeyInputEnd(second), 0);
}

// Every copy of text out to a caller's room is cut before a surrogate pair the room would cut:
// the key input's text, the composition, a candidate and the clipboard, at every room.
TEST_F(ImeTest, TextCutToTheRoomNeverEndsInHalfAPair)
{
    // Four units: 'a', a surrogate pair and 'b'.
    const std::wstring text =
        L"a\xD83D\xDE00"
        L"b";
    const int input = CreateKeyInput(16, 0);
    ASSERT_EQ(ActivateKeyInput(input), 0);
    for (wchar_t unit : text) {
        PushCharInput(static_cast<uint16_t>(unit));
    }
    ProcessKeyInputStep();
    s_fakeIme.composition = text;
    Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    s_fakeIme.candidates = {text};
    Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE);
    ASSERT_EQ(SetClipboardText(text.c_str()), 0);
    struct Copy {
        const char* what;
        int (*copy)(int input, wchar_t* dst, int capacity);  // the units it says it copied
    };
    const Copy copies[] = {
        {"key input", [](int handle, wchar_t* dst, int capacity) { return GetKeyInputText(handle, dst, capacity); }},
        {"composition", [](int, wchar_t* dst, int capacity) { return QueryImeComposition(dst, capacity, nullptr); }},
        {"candidate", [](int, wchar_t* dst, int capacity) { return QueryImeCandidate(0, dst, capacity); }},
        {"clipboard",
         [](int, wchar_t* dst, int capacity) {
             return GetClipboardText(dst, capacity) == 0 ? static_cast<int>(std::wcslen(dst)) : -1;
         }},
    };
    // Each room counts the terminator. A room of 3 holds only "a", because the pair would need
    // units 2 and 3 and leave no room for the terminator; a room of 4 takes the pair.
    const struct {
        int capacity;
        const wchar_t* copied;
    } rooms[] = {{1, L""},
                 {2, L"a"},
                 {3, L"a"},
                 {4, L"a\xD83D\xDE00"},
                 {5,
                  L"a\xD83D\xDE00"
                  L"b"},
                 {9,
                  L"a\xD83D\xDE00"
                  L"b"}};
    for (const Copy& c : copies) {
        for (const auto& room : rooms) {
            wchar_t dst[16];
            // Filling with '#' shows any copy that leaves out its terminator.
            std::fill(std::begin(dst), std::end(dst), L'#');
            const int units = c.copy(input, dst, room.capacity);
            EXPECT_EQ(std::wstring(dst), room.copied) << c.what << ", room " << room.capacity;
            EXPECT_EQ(units, static_cast<int>(std::wcslen(room.copied))) << c.what << ", room " << room.capacity;
        }
    }
}

TEST_F(ImeTest, KeyInputTakesTheRingAndTheLastDeletionSwitchesTheImeOff)
{
    // The two rooms are 6 and 4 units, and a room of 0 is refused.
    const int first = CreateKeyInput(6, 1);
    const int second = CreateKeyInput(4, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // The bits under this mask carry the handle's type, which the last deletion below alters to
    // give a handle of another type.
    EXPECT_EQ(first & 0x78000000, 0x38000000);
    EXPECT_EQ(CreateKeyInput(0, 0), -1);
    ASSERT_EQ(ActivateKeyInput(first), 0);
    EXPECT_EQ(IsImeInUse(), 1);

    // After 'a', 'b' and the pair, Left moves the cursor before the pair and Backspace deletes
    // 'b', so 'c' lands between 'a' and the pair, giving "ac" plus the pair, 4 units.
    const uint16_t typed[] = {u'a', u'b', 0xD83D, 0xDE00, kCtrlLeft, kCtrlBackspace, u'c'};
    for (uint16_t unit : typed) {
        PushCharInput(unit);
    }
    PushCharInput(0xD842);  // its partner has not come yet
    ASSERT_EQ(ProcessKeyInputStep(), 0);
    wchar_t text[16];
    EXPECT_EQ(GetKeyInputText(first, text, 16), 4);
    EXPECT_STREQ(text, L"ac😀");
    // The low half completes the pair held back by the previous step, and it is inserted at the
    // cursor, after 'c'.
    PushCharInput(0xDFB7);
    PushCharInput(kCtrlEnter);
    PushCharInput(u'z');  // after the end: stays for the next reader
    ProcessKeyInputStep();
    EXPECT_STREQ((GetKeyInputText(first, text, 16), text), L"ac𠮷😀");
    EXPECT_EQ(QueryKeyInputEnd(first), 1);
    EXPECT_EQ(Taken(), L"z");

    // A composition longer than the room left is cancelled.
    ActivateKeyInput(second);
    // A five-unit composition is more than the second input's room of 4 units, so the step cancels
    // it.
    g_ime.composing = 1;
    CopyWideString(g_ime.composition, L"あいうえお");
    s_fakeIme.calls.clear();
    ProcessKeyInputStep();
    EXPECT_EQ(s_fakeIme.calls, std::vector<std::wstring>{L"cancel"});
    EXPECT_EQ(Composition(), L"");

    EXPECT_EQ(DeleteKeyInput(first), 0);
    EXPECT_EQ(DeleteKeyInput(first), -1);  // stale handle
    EXPECT_EQ(QueryKeyInputEnd(first), -1);
    // The IME stays in use while any key input remains.
    EXPECT_EQ(IsImeInUse(), 1);
    EXPECT_EQ(DeleteKeyInput(second), 0);
    EXPECT_EQ(IsImeInUse(), 0);
    EXPECT_EQ(ProcessKeyInputStep(), 0);                 // no active handle any more
    EXPECT_EQ(DeleteKeyInput(second ^ 0x08000000), -1);  // another type
}

}  // namespace
