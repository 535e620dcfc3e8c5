/*
 * These tests drive the library's main window both through its public calls and by sending Win32
 * messages straight to it. They then check the window's styles and geometry, the shared g_system
 * state, the log text captured in g_logText, and effects outside the process such as the
 * clipboard, timers and the named instance lock. Each test gets a fresh window from the fixture,
 * and the calls follow one order: settings first, then StartWindowed or StartMainWindow, then
 * messages or pumping, then EndMainWindow or TearDown. Helper threads and a second copy of this
 * test program play the part of other programs.
 */
#include "quarn/system/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quarn/core/core.h"
#include "quarn/core/screen_settings.h"
#include "quarn/graphics/draw_settings.h"
#include "quarn/runtime/runtime.h"
#include "tests/core/log_capture.h"
#include "tests/system/window_fixture.h"
#include "tests/wait_scale.h"

namespace {

// Receives everything the library logs while a test runs; tests search it for exact log lines, and
// one test clears it so a second start is checked on its own.
std::wstring g_logText;

// Binds the fresh-window fixture to g_logText so every test in this file reads the same log
// capture.
class WindowTest : public FreshWindowTest {
protected:
    WindowTest() : FreshWindowTest(&g_logText) {}
};

// The buffer is zero-initialised, so a failed GetClassNameW yields an empty string; names longer
// than 255 characters are cut.
std::wstring ClassOf(HWND window)
{
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// Same pattern as ClassOf: an empty result when the call fails, and titles cut at 255 characters.
std::wstring TextOf(HWND window)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

// Calling SetUp and TearDown by hand gives each case a fresh window inside one test; gtest still
// runs the fixture's own pair around the whole body.
TEST_F(WindowTest, ClassNameAndTitleFollowTheTitleSetBeforeStart)
{
    struct Case {
        const wchar_t* title;
        const wchar_t* className;
        const wchar_t* text;
    };
    // A null title gives a fixed default class name with the caption Quarn, while a set title
    // becomes both the class name and the caption.
    const Case cases[] = {
        {nullptr, L"D123987X", L"Quarn"},
        {L"Vornik", L"Vornik", L"Vornik"},
    };
    for (const Case& c : cases) {
        SetUp();
        StartWindowed(c.title);
        EXPECT_EQ(ClassOf(QueryMainWindow()), c.className);
        EXPECT_EQ(TextOf(QueryMainWindow()), c.text);
        EXPECT_NE(g_logText.find(L"ソフトの二重起動検査... 二重起動はされていませんでした\n"), std::wstring::npos);
        EXPECT_NE(g_logText.find(L"ウインドウクラスを登録します... 登録に成功しました\n"), std::wstring::npos);
        EXPECT_NE(g_logText.find(L"ウインドウの作成に成功しました\n"), std::wstring::npos);
        TearDown();
        // Looking the class up after TearDown proves the window was destroyed, not just hidden.
        EXPECT_EQ(FindWindowW(c.className, nullptr), nullptr) << "the window end removes the window";
    }
}

// Values stored before the start must survive it, while the per-run counters and the quit flag are
// reset; runWhileInactive is expected to be 1 even though this test never sets it.
TEST_F(WindowTest, WindowStartKeepsWhatWasSetBeforeItAndClearsTheRest)
{
    g_system.busy = 1;
    g_system.comInitialised = 1;
    g_system.iconId = 101;
    g_system.scaleX = 2.0;
    g_system.wheelCount = 5;
    g_system.clickCount = 3;
    g_system.quit = 1;
    StartWindowed(L"Vornik");
    EXPECT_EQ(g_system.busy, 1);
    EXPECT_EQ(g_system.comInitialised, 1) << "the shut-down would not end COM";
    EXPECT_EQ(g_system.iconId, 101);
    EXPECT_EQ(g_system.scaleX, 2.0);
    EXPECT_EQ(g_system.runWhileInactive, 1);
    EXPECT_EQ(g_system.wheelCount, 0);
    EXPECT_EQ(g_system.clickCount, 0);
    EXPECT_EQ(g_system.quit, 0);
}

TEST_F(WindowTest, WindowModeGivesAnExactClientAreaCentredOnTheDesktop)
{
    StartWindowed(L"Vornik");
    Settle();
    HWND window = QueryMainWindow();
    RECT client{};
    GetClientRect(window, &client);
    // The client area must be exactly 300 by 60, so the outer frame is sized around it rather than
    // the other way round.
    EXPECT_EQ(client.right - client.left, 300);
    EXPECT_EQ(client.bottom - client.top, 60);

    const LONG style = GetWindowLongW(window, GWL_STYLE);
    const LONG exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    // Every bit of this fixed style mask must be set, while the resizing frame and the maximise
    // box must be absent so the size cannot change.
    EXPECT_EQ(static_cast<DWORD>(style) & 0x80CA0000u, 0x80CA0000u);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
    EXPECT_EQ(exStyle & 0x300, 0x300);
    EXPECT_EQ(exStyle & WS_EX_TOPMOST, 0);

    RECT outer{};
    GetWindowRect(window, &outer);
    const int desktopWidth = GetSystemMetrics(SM_CXSCREEN);
    const int desktopHeight = GetSystemMetrics(SM_CYSCREEN);
    // Centring uses integer division: a 1920-pixel desktop and a 316-pixel-wide outer window give
    // a left edge of (1920 - 316) / 2 = 802.
    EXPECT_EQ(outer.left, (desktopWidth - (outer.right - outer.left)) / 2);
    EXPECT_EQ(outer.top, (desktopHeight - (outer.bottom - outer.top)) / 2);

    // The stored client rectangle is the client area on the screen.
    POINT origin{0, 0};
    // ClientToScreen on (0, 0) gives the screen position of the client origin, which clientRect
    // must match.
    ClientToScreen(window, &origin);
    EXPECT_EQ(g_system.clientRect.left, origin.x);
    EXPECT_EQ(g_system.clientRect.top, origin.y);
    EXPECT_EQ(g_system.clientRect.right - g_system.clientRect.left, 300);
}

// Without the windowed helper, the start takes the full-screen path, which gives a topmost popup
// at the desktop origin.
TEST_F(WindowTest, FullScreenWindowIsATopmostPopupWithoutCursor)
{
    ASSERT_EQ(StartMainWindow(), 0);
    HWND window = QueryMainWindow();
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & (WS_POPUP | WS_CAPTION), DWORD(WS_POPUP));
    EXPECT_NE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    RECT outer{};
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, 0);
    EXPECT_EQ(outer.top, 0);
    EXPECT_EQ(g_system.cursorWanted, 0);
    EXPECT_EQ(g_system.cursorShown, 0);
    EXPECT_NE(g_logText.find(L"フルスクリーンモード用のウインドウを作成します\n"), std::wstring::npos);
    EXPECT_NE(g_logText.find(L"カーソルを不可視にしました\n"), std::wstring::npos);
    EndMainWindow();
    // Ending the window has to restore the cursor that the full-screen start hid.
    EXPECT_EQ(g_system.cursorShown, 1) << "the window end gives the cursor back";
}

TEST_F(WindowTest, ScreenSaverSettingIsTheSameWhileAndAfterTheWindowExists)
{
    // Off first: the system's default is on, which a window that turns it on as it ends
    // would leave looking unchanged.
    BOOL original = FALSE;
    // The user's setting is saved so that it can be put back before any EXPECT runs, so a failing
    // check still leaves the system as it was found.
    SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &original, 0);
    ASSERT_TRUE(SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0));
    StartWindowed(nullptr);
    HWND window = QueryMainWindow();
    BOOL during = TRUE;
    SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &during, 0);
    // While the window exists the screen saver and monitor power-off are refused.
    EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 1);
    // Win32 uses the low four bits of WM_SYSCOMMAND's wParam internally, so the handler must mask
    // them; this checks a masked variant is refused too.
    EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, SC_SCREENSAVE | 3, 0), 1);
    // Monitor power-off is also refused, here with a low bit set in wParam and lParam 2.
    EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, SC_MONITORPOWER | 2, 2), 1);
    EndMainWindow();
    BOOL after = TRUE;
    SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &after, 0);
    // Restored before the checks below, so the system setting is left as found whatever they
    // report.
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, original, nullptr, 0);
    EXPECT_EQ(during, FALSE) << "the setting is the user's while the window exists";
    EXPECT_EQ(after, FALSE) << "and after it";
}

// Counts the test messages that reach the window.
WNDPROC s_originalProcedure;
// Reset before each pump call, so each entry in perCall counts only that call's dispatches.
int s_testMessages;
// Every message goes on to the saved procedure through CallWindowProcW, so the window behaves as
// before; only WM_APP + 7 is counted.
LRESULT CALLBACK CountingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP + 7) {
        ++s_testMessages;
    }
    return CallWindowProcW(s_originalProcedure, window, message, wParam, lParam);
}

TEST_F(WindowTest, PumpDispatchesAtMostFiveMessagesACall)
{
    StartWindowed(nullptr);
    Settle();
    HWND window = QueryMainWindow();
    // SetWindowLongPtrW returns the previous procedure, which CountingProcedure forwards to and
    // which the end of the test puts back.
    s_originalProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingProcedure)));
    for (int i = 0; i < 12; ++i) {
        PostMessageW(window, WM_APP + 7, 0, 0);
    }
    std::vector<int> perCall;
    for (int call = 0; call < 4; ++call) {
        s_testMessages = 0;
        EXPECT_EQ(PumpWindowMessages(), 0);
        perCall.push_back(s_testMessages);
    }
    // Twelve posted messages drain as 5, 5 and 2, and the fourth call finds none but still returns
    // 0 because nothing asked to quit.
    EXPECT_EQ(perCall, (std::vector<int>{5, 5, 2, 0}));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s_originalProcedure));
}

TEST_F(WindowTest, CloseEndsTheLoopForGood)
{
    StartWindowed(nullptr);
    PostMessageW(QueryMainWindow(), WM_CLOSE, 0, 0);
    int result = 0;
    // A close takes several passes to go through, so the loop pumps up to 20 times until the pump
    // reports an ending.
    for (int i = 0; i < 20 && result == 0; ++i) {
        result = PumpLibraryMessages();
    }
    EXPECT_EQ(result, -1);
    // After a close, ending holds 4 and the window is destroyed; later pumps keep returning -1, so
    // the loop cannot restart.
    EXPECT_EQ(g_system.ending, 4);
    EXPECT_EQ(g_system.windowDestroyed, 1);
    EXPECT_EQ(IsQuitRequested(), 1);
    EXPECT_EQ(PumpWindowMessages(), -1);
    EXPECT_NE(g_logText.find(L"ウインドウを閉じようとしています\n"), std::wstring::npos);
    EXPECT_NE(g_logText.find(L"ソフトを終了する準備が整いました\n"), std::wstring::npos);
}

// The application's session-end routine: how often it ran, and whether the window was still
// there to answer when it did.
struct SessionEndCalls {
    int calls = 0;
    bool beforeTheAnswer = false;
};
void RecordSessionEnd(void* data)
{
    auto* calls = static_cast<SessionEndCalls*>(data);
    ++calls->calls;
    // The check runs inside the routine itself, so true means the routine ran while the main
    // window still existed.
    calls->beforeTheAnswer = IsWindow(QueryMainWindow()) != FALSE;
}

TEST_F(WindowTest, EndOfTheSessionEndsTheLoopAsACloseDoes)
{
    SessionEndCalls calls;
    SetSessionEndRoutine(RecordSessionEnd, &calls);  // set before start-up, it holds after
    StartWindowed(nullptr);
    HWND window = QueryMainWindow();
    // Asked first: the session may end; the window stays until it does.
    EXPECT_NE(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), 0);
    // WM_ENDSESSION with FALSE means the session end was called off, so no routine runs and the
    // window stays.
    EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
    EXPECT_EQ(PumpLibraryMessages(), 0) << "an ending that was called off changes nothing";
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(calls.calls, 0);

    // The application's routine has run by the time the window answers.
    EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF), 0);
    EXPECT_EQ(calls.calls, 1);
    EXPECT_TRUE(calls.beforeTheAnswer);
    // The window is destroyed before SendMessageW returns, meaning before the session actually
    // ends.
    EXPECT_FALSE(IsWindow(window)) << "gone before the session ends";
    EXPECT_EQ(IsQuitRequested(), 1);
    EXPECT_EQ(PumpLibraryMessages(), -1);
    EXPECT_EQ(g_system.ending, 4);
    EXPECT_NE(g_logText.find(L"ソフトを終了する準備が整いました\n"), std::wstring::npos);
}

TEST_F(WindowTest, CloseDuringShutDownKeepsTheEndingState)
{
    StartWindowed(nullptr);
    // With a shut-down already under way, a close must leave ending at 1 rather than moving it to
    // its own value.
    g_system.ending = 1;
    SendMessageW(QueryMainWindow(), WM_CLOSE, 0, 0);
    EXPECT_EQ(g_system.ending, 1);
}

// What the registered timer handlers were called with.
std::vector<UINT_PTR> s_timerCalls;
// The first handler records the plain id and the second adds 100, so 106 shows that id 6 reached
// its own handler.
void CALLBACK RecordTimer(HWND, UINT, UINT_PTR id, DWORD) { s_timerCalls.push_back(id); }
void CALLBACK RecordTimerPlus100(HWND, UINT, UINT_PTR id, DWORD) { s_timerCalls.push_back(id + 100); }
void CALLBACK IgnoreTimer(HWND, UINT, UINT_PTR, DWORD) {}

TEST_F(WindowTest, TimersReachTheHandlerOfTheirIdAndOthersAreKilled)
{
    StartWindowed(nullptr);
    HWND window = QueryMainWindow();
    s_timerCalls.clear();
    ASSERT_EQ(RegisterWindowTimerHandler(5, RecordTimer), 0);
    ASSERT_EQ(RegisterWindowTimerHandler(6, RecordTimerPlus100), 0);
    // Calling the dispatcher directly stands in for a WM_TIMER arriving for that id.
    DispatchWindowTimer(window, WM_TIMER, 5, 0);
    DispatchWindowTimer(window, WM_TIMER, 6, 0);
    EXPECT_EQ(s_timerCalls, (std::vector<UINT_PTR>{5, 106}));

    // A timer without a handler stops.
    ASSERT_NE(SetTimer(window, 7, 10000, DispatchWindowTimer), 0u);
    DispatchWindowTimer(window, WM_TIMER, 7, 0);
    // KillTimer fails because the dispatcher already killed the timer, since it had no handler.
    EXPECT_EQ(KillTimer(window, 7), FALSE) << "already killed";
    // Registering nullptr removes the handler for id 5, so its next tick is treated as having no
    // handler.
    ASSERT_EQ(RegisterWindowTimerHandler(5, nullptr), 0);
    ASSERT_NE(SetTimer(window, 5, 10000, DispatchWindowTimer), 0u);
    DispatchWindowTimer(window, WM_TIMER, 5, 0);
    EXPECT_EQ(KillTimer(window, 5), FALSE) << "its handler was removed";
    // Neither killed timer added a record, so only the first two calls are listed.
    EXPECT_EQ(s_timerCalls.size(), 2u);

    // A real tick goes the same way.
    ASSERT_NE(SetTimer(window, 6, 1, DispatchWindowTimer), 0u);
    for (int i = 0; i < 200 && s_timerCalls.size() < 3; ++i) {
        PumpWindowMessages();
        Sleep(1);
    }
    KillTimer(window, 6);
    EXPECT_GE(s_timerCalls.size(), 3u);
    EXPECT_EQ(s_timerCalls[2], 106u);

    // Id 6 still holds one slot and id 5 was removed, so new ids fill all but the last slot: with
    // N slots, N - 1 registrations succeed and the Nth returns -1.
    for (int32_t slot = 0; slot < kWindowTimerSlots; ++slot) {
        EXPECT_EQ(RegisterWindowTimerHandler(static_cast<UINT_PTR>(200 + slot), IgnoreTimer),
                  slot < kWindowTimerSlots - 1 ? 0 : -1)
            << "one slot is taken by id 6";
    }
    // Leaves no handlers registered for the tests that follow.
    ClearWindowHandlers();
}

TEST_F(WindowTest, QuitMessageEndsThePump)
{
    StartWindowed(nullptr);
    // WM_QUIT goes to the thread's queue; once the pump sees it, it returns -1 and keeps returning
    // -1 afterwards.
    PostQuitMessage(0);
    int result = 0;
    for (int i = 0; i < 5 && result == 0; ++i) {
        result = PumpWindowMessages();
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(PumpWindowMessages(), -1);
}

TEST_F(WindowTest, PumpWithoutWindowReportsOnlyTheQuitFlag)
{
    // With no window, the pump's result depends only on g_system.quit.
    EXPECT_EQ(PumpWindowMessages(), 0);
    g_system.quit = 1;
    EXPECT_EQ(PumpWindowMessages(), -1);
}

// Runs the wait on its own thread, so a wait that never returns shows up as a timeout instead of a
// hung test.
DWORD WINAPI WaitForActivation(void*)
{
    WaitUntilWindowActive();
    return 0;
}

TEST_F(WindowTest, WaitForActivationReturnsWhenThereIsNoWindow)
{
    SetRunWhileInactive(0);
    g_system.active = 0;
    HANDLE waiter = CreateThread(nullptr, 0, WaitForActivation, nullptr, 0, nullptr);
    ASSERT_NE(waiter, nullptr);
    // scaled_wait_ms stretches the timeout for slow machines.
    EXPECT_EQ(WaitForSingleObject(waiter, scaled_wait_ms(5000)), WAIT_OBJECT_0);
    CloseHandle(waiter);
}

TEST_F(WindowTest, TypedCharactersAreFilteredIntoTheRing)
{
    StartWindowed(nullptr);
    HWND window = QueryMainWindow();
    OpenCharInput(1);  // as while a key input is active
    struct Case {
        WPARAM code;
        int stored;  // -1: dropped
    };
    // A line feed (10) is stored as 13, and the other codes below 32 are dropped unless they are
    // listed here as kept; printable and non-ASCII characters are kept unchanged.
    const Case cases[] = {
        {10, 13}, {13, 13}, {2, -1},  {0, -1},  {7, -1},  {31, -1}, {1, 1},       {3, 3},           {8, 8},
        {9, 9},   {16, 16}, {22, 22}, {24, 24}, {27, 27}, {32, 32}, {L'a', L'a'}, {0x65E5, 0x65E5},
    };
    for (const Case& c : cases) {
        SendMessageW(window, WM_CHAR, c.code, 0);
        EXPECT_EQ(PopCharInputUnit(), c.stored) << "code " << c.code;
        // The second pop must be empty, so each WM_CHAR stores at most one unit.
        EXPECT_EQ(PopCharInputUnit(), -1);
    }
    // Keys without a character give their control codes.
    SendMessageW(window, WM_KEYDOWN, VK_LEFT, 0);
    SendMessageW(window, WM_KEYDOWN, VK_DELETE, 0);
    SendMessageW(window, WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(PopCharInputUnit(), 0x1D);
    EXPECT_EQ(PopCharInputUnit(), 0x10);
    EXPECT_EQ(PopCharInputUnit(), -1);
    // While no key input is active nothing typed is kept.
    OpenCharInput(0);
    SendMessageW(window, WM_CHAR, L'a', 0);
    SendMessageW(window, WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(PopCharInputUnit(), -1);
}

TEST_F(WindowTest, ClipboardRoundTripCutsToTheCapacity)
{
    StartWindowed(nullptr);
    const wchar_t* text = L"日本語 text";
    ASSERT_EQ(SetClipboardText(text), 0);
    // A null buffer with capacity 0 asks for the needed size: "日本語 text" has 8 UTF-16 units, so
    // the size must be at least (8 + 1) * 2 + 1 = 19.
    const int size = GetClipboardText(nullptr, 0);
    EXPECT_GE(size, static_cast<int>((wcslen(text) + 1) * sizeof(wchar_t)) + 1);
    wchar_t buffer[64];
    ASSERT_EQ(GetClipboardText(buffer, 64), 0);
    EXPECT_STREQ(buffer, text);
    wchar_t small[4] = {L'x', L'x', L'x', L'x'};
    // A capacity of 4 holds three characters plus the terminator, so the text is cut to "日本語".
    ASSERT_EQ(GetClipboardText(small, 4), 0);
    EXPECT_STREQ(small, L"日本語");
    // A real buffer with capacity 0 is refused, and so is a null text.
    EXPECT_EQ(GetClipboardText(small, 0), -1);
    EXPECT_EQ(SetClipboardText(nullptr), -1);
}

// Opens the clipboard, says so, and keeps it open until released.
struct ClipboardHolder {
    // opened is signalled once OpenClipboard has been tried, release tells the thread to let go,
    // and held records whether the open succeeded.
    HANDLE opened, release;
    BOOL held;
};
// Opens the clipboard with no owner window; the wait is bounded, so the thread ends even if
// release is never signalled, and it closes only what it actually opened.
DWORD WINAPI HoldClipboard(void* p)
{
    auto* h = static_cast<ClipboardHolder*>(p);
    h->held = OpenClipboard(nullptr);
    SetEvent(h->opened);
    WaitForSingleObject(h->release, scaled_wait_ms(10000));
    if (h->held) CloseClipboard();
    return 0;
}

TEST_F(WindowTest, ClipboardHeldElsewhereIsRefused)
{
    StartWindowed(nullptr);
    ASSERT_EQ(SetClipboardText(L"before"), 0);
    // Another thread holds the clipboard open, as another program might.
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ClipboardHolder holder{opened, release, FALSE};
    HANDLE thread = CreateThread(nullptr, 0, HoldClipboard, &holder, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(opened, scaled_wait_ms(10000)), WAIT_OBJECT_0);
    // Asserted, so a refusal below cannot come from a thread that failed to take the clipboard.
    ASSERT_TRUE(holder.held);
    EXPECT_EQ(SetClipboardText(L"while held"), -1);
    SetEvent(release);
    // The holder must have closed the clipboard before this test reads it back.
    WaitForSingleObject(thread, scaled_wait_ms(10000));
    CloseHandle(thread);
    CloseHandle(opened);
    CloseHandle(release);
    wchar_t buffer[32] = {};
    ASSERT_EQ(GetClipboardText(buffer, 32), 0);
    EXPECT_STREQ(buffer, L"before") << "the refused text never reached the clipboard";
}

TEST_F(WindowTest, ClickLogKeepsTheFirst32Presses)
{
    StartWindowed(nullptr);
    HWND window = QueryMainWindow();
    const UINT presses[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
    for (int i = 0; i < 40; ++i) {
        // Forty presses cycle through left, right and middle, but only the first 32 are logged, so
        // press 31 (31 % 3 = 1) is a right press, button 2.
        SendMessageW(window, presses[i % 3], 0, 0);
    }
    // A button release adds no entry to the log.
    SendMessageW(window, WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(g_system.clickCount, 32);
    EXPECT_EQ(g_system.clicks[0].button, 1);
    EXPECT_EQ(g_system.clicks[1].button, 2);
    EXPECT_EQ(g_system.clicks[2].button, 4);
    EXPECT_EQ(g_system.clicks[31].button, 2);
}

TEST_F(WindowTest, ActivationMessagesFollowTheirWords)
{
    StartWindowed(nullptr);
    HWND window = QueryMainWindow();
    // The window is already active after the start, so WM_ACTIVATEAPP TRUE leaves it at 1, FALSE
    // clears it, and WM_ACTIVATE WA_ACTIVE sets it again.
    SendMessageW(window, WM_ACTIVATEAPP, TRUE, 0);
    EXPECT_EQ(IsWindowActive(), 1) << "WM_ACTIVATEAPP TRUE changes nothing";
    SendMessageW(window, WM_ACTIVATEAPP, FALSE, 0);
    EXPECT_EQ(IsWindowActive(), 0);
    SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(IsWindowActive(), 1);
    // Running while inactive, an inactive window does not hold the pump.
    SendMessageW(window, WM_ACTIVATE, WA_INACTIVE, 0);
    // runWhileInactive is 1 after the start, so the pump returns at once.
    EXPECT_EQ(PumpWindowMessages(), 0);
}

// The exit code is the pump's result plus 10: 10 means it returned 0 and 9 means -1.
DWORD WINAPI PumpOnOtherThread(void*) { return static_cast<DWORD>(PumpWindowMessages() + 10); }

TEST_F(WindowTest, InactiveWindowHoldsOnlyTheMainThreadUntilActivation)
{
    StartWindowed(nullptr);
    Settle();
    // Turns off running while inactive and marks the window inactive, so the pump on the main
    // thread would block.
    SetRunWhileInactive(0);
    g_system.active = 0;
    // Another thread gets one pass and its answer.
    HANDLE other = CreateThread(nullptr, 0, PumpOnOtherThread, nullptr, 0, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(WaitForSingleObject(other, scaled_wait_ms(5000)), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(other, &code);
    CloseHandle(other);
    EXPECT_EQ(code, 10u);
    EXPECT_EQ(IsWindowActive(), 0);
    // The main thread stays in the pump until the activation passes through it.
    PostMessageW(QueryMainWindow(), WM_ACTIVATEAPP, TRUE, 0);
    // The pump blocks until the posted activation has been dispatched, then returns with the
    // window active.
    EXPECT_EQ(PumpWindowMessages(), 0);
    EXPECT_EQ(IsWindowActive(), 1);
}

TEST_F(WindowTest, WheelAndDesktopQueries)
{
    StartWindowed(nullptr);
    HWND window = QueryMainWindow();
    // Each notch is 120: two up and one down leave a count of 1.
    SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    EXPECT_EQ(g_system.wheelCount, 1);
    int width = 0;
    int height = 0;
    int bits = 0;
    QueryDesktopMetrics(&width, &height, &bits);
    EXPECT_EQ(width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(height, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_GT(bits, 8);
    EXPECT_EQ(IsWindowedMode(), 1);
}

TEST_F(WindowTest, SettingsBeforeStartOnlyStoreTheirValues)
{
    // Before the start, the mode call only stores its value, so repeating it is accepted and still
    // no window exists.
    EXPECT_EQ(ChangeWindowMode(1), 0);
    EXPECT_EQ(ChangeWindowMode(1), 0);
    EXPECT_EQ(IsWindowedMode(), 1);
    EXPECT_EQ(QueryMainWindow(), nullptr);
    // Scale rates that are zero or negative are replaced by 1.0, both in the reply and in
    // g_system.
    g_system.scaleX = 0.0;
    g_system.scaleY = -2.0;
    double x = 0.0;
    double y = 0.0;
    EXPECT_EQ(QueryWindowScaleRate(&x, &y), 1.0);
    EXPECT_EQ(y, 1.0);
    EXPECT_EQ(g_system.scaleX, 1.0);
    EXPECT_EQ(g_system.scaleY, 1.0);
    EXPECT_NE(g_logText.find(L"ウインドウモードフラグが立てられました\n"), std::wstring::npos);
}

TEST_F(WindowTest, CursorVisibilityChangesOnlyOnAChangedWish)
{
    StartWindowed(nullptr);
    Settle();
    // Hiding takes effect at once; DrainQueue then empties the queue, so the check below sees only
    // what the repeated call posts.
    SetMouseCursorVisible(0);
    EXPECT_EQ(g_system.cursorShown, 0);
    DrainQueue();
    SetMouseCursorVisible(0);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, QueryMainWindow(), WM_SETCURSOR, WM_SETCURSOR, PM_NOREMOVE))
        << "an unchanged wish posts nothing";
    // Passing -1 posts WM_SETCURSOR again even though the wish did not change.
    SetMouseCursorVisible(-1);
    EXPECT_TRUE(PeekMessageW(&m, QueryMainWindow(), WM_SETCURSOR, WM_SETCURSOR, PM_NOREMOVE))
        << "-1 re-applies the wish";
    SetMouseCursorVisible(1);
    EXPECT_EQ(g_system.cursorShown, 1);
}

TEST_F(WindowTest, ModeChangeAfterStartRestylesWithoutWaitingForever)
{
    StartWindowed(nullptr);
    Settle();
    HWND window = QueryMainWindow();
    // Nothing reports a display change here: the call must still come back.
    const DWORD start = GetTickCount();
    EXPECT_EQ(ChangeWindowMode(0), 0);
    // Subtracting unsigned tick counts still gives the elapsed time when the counter wraps.
    EXPECT_LT(GetTickCount() - start, 10000u);
    EXPECT_EQ(IsWindowedMode(), 0);
    // modeChanging must be back at 0, so no change is left half done.
    EXPECT_EQ(g_system.modeChanging, 0);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & (WS_CAPTION | WS_POPUP), DWORD(WS_POPUP));
    EXPECT_NE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

    // Going back to windowed mode restores the same style bits and the exact 300 by 60 client
    // area.
    EXPECT_EQ(ChangeWindowMode(1), 0);
    Settle();
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & 0x80CA0000u, 0x80CA0000u);
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 300);
    EXPECT_EQ(client.bottom, 60);
}

TEST_F(WindowTest, InstanceStartingInTheSameInstantIsRefused)
{
    // Another instance that has taken its lock but has no window yet, as when two start at
    // once: its lock is named from the class text.
    const wchar_t* lockName = L"Local\\QuarnInstance.QuarnSameInstant";
    // Clearing the error first means GetLastError reports only on CreateMutexW; the next check
    // makes sure this test created the lock fresh.
    SetLastError(ERROR_SUCCESS);
    HANDLE other = CreateMutexW(nullptr, FALSE, lockName);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    UseApplicationWindowSettings(L"QuarnSameInstant");
    // The held lock makes the start fail before any window exists, and it also sets the quit flag.
    EXPECT_EQ(StartMainWindow(), -1);
    EXPECT_EQ(QueryMainWindow(), nullptr);
    EXPECT_EQ(IsQuitRequested(), 1);
    EXPECT_NE(g_logText.find(L"ソフトの二重起動検査... 二重起動されています、ソフトを終了します\n"),
              std::wstring::npos);
    // Closing the only handle destroys the named mutex, so the next start finds no other instance.
    CloseHandle(other);

    // With the other gone the start goes through and holds the lock until the window ends.
    g_system.quit = 0;
    g_logText.clear();
    ASSERT_EQ(StartMainWindow(), 0);
    EXPECT_NE(g_logText.find(L"二重起動はされていませんでした\n"), std::wstring::npos);
    // OpenMutexW succeeds only while some handle keeps the named mutex alive.
    HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, lockName);
    EXPECT_NE(held, nullptr) << "held while the window exists";
    if (held != nullptr) CloseHandle(held);
    EndMainWindow();
    HANDLE after = OpenMutexW(SYNCHRONIZE, FALSE, lockName);
    EXPECT_EQ(after, nullptr) << "released at the window's end";
    if (after != nullptr) CloseHandle(after);
}

// A window whose class is named like the title is not another instance: the system's edit
// control stands for a window of any program of the session.
TEST_F(WindowTest, WindowOfAClassNamedLikeTheTitleIsNoSecondInstance)
{
    // A popup Edit control stands for another program's window; FindWindowW must find it before
    // the start, so the check below is meaningful.
    HWND edit = CreateWindowExW(0, L"Edit", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    ASSERT_EQ(FindWindowW(L"Edit", nullptr), edit);
    UseApplicationWindowSettings(L"Edit");
    EXPECT_EQ(StartMainWindow(), 0);
    EXPECT_NE(QueryMainWindow(), nullptr);
    EXPECT_EQ(IsQuitRequested(), 0);
    EXPECT_NE(g_logText.find(L"ソフトの二重起動検査... 二重起動はされていませんでした\n"), std::wstring::npos);
    EndMainWindow();
    DestroyWindow(edit);
}

// The second program of the pair: started by the test below with this variable set.
constexpr wchar_t kSecondInstanceVariable[] = L"QUARN_TEST_SECOND_INSTANCE";

// Runs only when its parent test sets the variable, which supplies the parent's title;
// GetEnvironmentVariableW returns 0 when the variable is unset.
TEST_F(WindowTest, SecondInstanceChild)
{
    wchar_t title[64] = {};
    if (GetEnvironmentVariableW(kSecondInstanceVariable, title, 64) == 0) {
        GTEST_SKIP() << "runs only as the second program of SecondInstanceIsRefused";
    }
    ChangeWindowMode(1);
    AssignWindowTitle(title);
    EXPECT_EQ(StartMainWindow(), -1);
    EXPECT_EQ(QueryMainWindow(), nullptr);
    EXPECT_EQ(IsQuitRequested(), 1);
    EXPECT_EQ(PumpWindowMessages(), -1);
    EXPECT_NE(g_logText.find(L"ソフトの二重起動検査... 二重起動されています、ソフトを終了します\n"),
              std::wstring::npos);
    // No class registration was logged, so the instance check comes before registration.
    EXPECT_EQ(g_logText.find(L"ウインドウクラスを登録します"), std::wstring::npos);
}

TEST_F(WindowTest, SecondInstanceIsRefused)
{
    StartWindowed(L"QuarnTwinTest");
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    // Reruns this same test program, filtered down to the child test.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=WindowTest.SecondInstanceChild";
    // A null environment in CreateProcessW makes the child inherit this one; the variable is
    // cleared right after, so later tests in this process do not see it.
    SetEnvironmentVariableW(kSecondInstanceVariable, L"QuarnTwinTest");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                        &process);
    SetEnvironmentVariableW(kSecondInstanceVariable, nullptr);
    ASSERT_TRUE(created);
    // Keep serving this window while the second program looks for it.
    DWORD waited = WAIT_TIMEOUT;
    // Pumps for up to 3000 waits of 10 ms each while the child runs.
    for (int i = 0; i < 3000 && waited == WAIT_TIMEOUT; ++i) {
        PumpWindowMessages();
        waited = WaitForSingleObject(process.hProcess, 10);
    }
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // gtest exits with 0 only when every check in the child passed.
    EXPECT_EQ(exitCode, 0u) << "the second program's checks failed";
    // The first instance keeps its window and its run state after refusing the second.
    EXPECT_NE(QueryMainWindow(), nullptr);
    EXPECT_EQ(IsQuitRequested(), 0);
}

}  // namespace
