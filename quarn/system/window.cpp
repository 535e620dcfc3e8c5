// The main window: its record, class and start-up, the second-instance lock, and the window
// procedure's handling of activation, sizing, display changes, dropped files and closing.
#include "quarn/system/system.h"

#include <mmsystem.h>
#include <shellapi.h>

#include <cwchar>

#include "quarn/core/core.h"
#include "quarn/core/screen_settings.h"
#include "quarn/system/window_layout.h"

// The sizing edge from WM_SIZING goes to KeepClientProportions as it comes, so the library's edge
// constants must equal the system's values; the build stops if any of them differs.
static_assert(kSizingLeft == WMSZ_LEFT && kSizingRight == WMSZ_RIGHT && kSizingTop == WMSZ_TOP &&
                  kSizingTopLeft == WMSZ_TOPLEFT && kSizingTopRight == WMSZ_TOPRIGHT && kSizingBottom == WMSZ_BOTTOM &&
                  kSizingBottomLeft == WMSZ_BOTTOMLEFT && kSizingBottomRight == WMSZ_BOTTOMRIGHT,
              "the sizing edges are WM_SIZING's");

// As a static object the record starts zeroed, so the settings an application makes before
// StartMainWindow land in a cleared record.
SystemStateRecord g_system;
int32_t g_inputServed;
int32_t g_charInputServed;

void ResetSystemState()
{
    // Value-initialisation zeroes every field, arrays and pointers included, so unlike
    // KeepAcrossWindowStart nothing set before start-up survives.
    g_system = SystemStateRecord{};
    ClearCharRing(LibraryCharRing());
    OpenCharInput(0);
    g_inputServed = 0;
    g_charInputServed = 0;
    ClearWindowHandlers();
}

namespace {
// What an application may set before start-up survives the window start; everything else
// starts at 0.
void KeepAcrossWindowStart()
{
    static SystemStateRecord kept;
    // The whole record is copied before it is cleared; each line below takes one field back from
    // the copy, and any field not named here starts at zero.
    kept = g_system;
    g_system = SystemStateRecord{};
    SystemStateRecord& s = g_system;
    s.busy = kept.busy;
    // The start-up initialises COM just before the window: its shut-down must still know.
    s.comInitialised = kept.comInitialised;
    s.windowed = kept.windowed;
    s.runWhileInactive = kept.runWhileInactive;
    s.iconId = kept.iconId;
    CopyWideString(s.title, kept.title);
    CopyWideString(s.className, kept.className);
    CopyWideString(s.savedDirectory, kept.savedDirectory);
    // The window handle is kept too; StartMainWindow overwrites it only once creation succeeds,
    // and EndMainWindow reads it to know whether there is a window to end.
    s.mainWindow = kept.mainWindow;
    s.charSet = kept.charSet;
    s.codePage = kept.codePage;
    s.scaleX = kept.scaleX;
    s.scaleY = kept.scaleY;
    s.userWindowMode = kept.userWindowMode;
    s.fixedSize = kept.fixedSize;
    s.fixedWidth = kept.fixedWidth;
    s.fixedHeight = kept.fixedHeight;
    s.fixedPosition = kept.fixedPosition;
    s.fixedX = kept.fixedX;
    s.fixedY = kept.fixedY;
    s.sessionEndRoutine = kept.sessionEndRoutine;
    s.sessionEndData = kept.sessionEndData;
    s.totalMemoryMb = kept.totalMemoryMb;
    s.freeMemoryMb = kept.freeMemoryMb;
    // The DWM module and its entry point are kept, while updateLayeredWindow is not:
    // StartMainWindow looks that one up again on each start.
    s.dwmModule = kept.dwmModule;
    s.dwmEnableComposition = kept.dwmEnableComposition;
    // The menu handle and its wishes survive, so a menu made before start-up is still there for
    // the window; EndMainWindow detaches and destroys it.
    s.menu = kept.menu;
    s.menuInUse = kept.menuInUse;
    s.menuHiddenWish = kept.menuHiddenWish;
}

void ReportMemory()
{
    double total = 0.0;
    double available = 0.0;
    using GlobalMemoryStatusExFn = BOOL(WINAPI*)(LPMEMORYSTATUSEX);
    HMODULE kernel = GetModuleHandleW(L"Kernel32.dll");
    // GlobalMemoryStatusEx is resolved by name at run time, and only when the OS code is at least
    // Windows 2000.
    auto statusEx = kernel != nullptr && g_systemCapability.osCode >= kOsWin2000
                        ? reinterpret_cast<GlobalMemoryStatusExFn>(
                              reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalMemoryStatusEx")))
                        : nullptr;
    if (statusEx != nullptr) {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof(status);
        if (statusEx(&status)) {
            total = static_cast<double>(status.ullTotalPhys);
            available = static_cast<double>(status.ullAvailPhys);
        }
    }
    // Without the newer call, or when it fails and total stays 0, the older GlobalMemoryStatus
    // fills both values.
    if (total == 0.0) {
        MEMORYSTATUS status{};
        status.dwLength = sizeof(status);
        GlobalMemoryStatus(&status);
        // The older call's counts are taken as unsigned 32-bit values before they become doubles.
        total = static_cast<double>(static_cast<uint32_t>(status.dwTotalPhys));
        available = static_cast<double>(static_cast<uint32_t>(status.dwAvailPhys));
    }
    // Bytes to megabytes: a total of 8589934592 bytes gives 8192.00 MB.
    g_system.totalMemoryMb = total / 1048576.0;
    g_system.freeMemoryMb = available / 1048576.0;
    AppendLogFormat(L"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", g_system.totalMemoryMb, g_system.freeMemoryMb);
    wchar_t line[64];
    // Only the free amount goes to the debugger output; the count of 64 keeps the text inside
    // line.
    swprintf(line, 64, L"%.2fMB\n", g_system.freeMemoryMb);
    OutputDebugStringW(line);
}

// Counts how often each clock changes within a short while, and keeps the finer one.
void TestTimerResolution(UINT periodMin)
{
    AppendLog(L"タイマーの精度を検査します\n");
    const DWORD start = timeGetTime();
    DWORD lastMs = start;
    LARGE_INTEGER last{};
    QueryPerformanceCounter(&last);
    int32_t msChanges = 0;
    int32_t counterChanges = 0;
    // The loop ends on the first of: the pump returning nonzero, 60 changes of either clock, or
    // one second by the millisecond clock. Each round samples both clocks once.
    while (PumpWindowMessages() == 0 && msChanges < 60 && counterChanges < 60 && timeGetTime() - start < 1000) {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        if (now.QuadPart != last.QuadPart) {
            ++counterChanges;
            last = now;
        }
        const DWORD ms = timeGetTime();
        if (ms != lastMs) {
            ++msChanges;
            lastMs = ms;
        }
    }
    AppendLogFormat(L"精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", msChanges,
                    counterChanges);
    // The millisecond clock wins only with strictly more changes; on a tie, such as 60 against 60,
    // highResTimer keeps the 1 StartMainWindow set and the performance counter is used.
    if (msChanges > counterChanges) {
        AppendLogFormat(L"マルチメディアタイマーを使用します タイマー分解能 : %d.00 ms ", static_cast<int>(periodMin));
        g_system.highResTimer = 0;
    } else {
        AppendLogFormat(L"パフォーマンスカウンターを使用します タイマー分解能 : %lf KHz ",
                        static_cast<double>(g_system.timerFrequency) / 1000.0);
    }
}

void ChooseCodePage()
{
    // A charSet already set, before start-up or kept from an earlier start, stays with its code
    // page, and the character code format is not set again.
    if (g_system.charSet != 0) {
        return;
    }
    const UINT oem = GetOEMCP();
    // Each of the four recognised OEM code pages gets its own charSet number and becomes the code
    // page: OEM 949 gives charSet 2 and code page 949. Any other gives charSet 1 with code page 0.
    switch (oem) {
    case 932:
        g_system.charSet = 1;
        g_system.codePage = 932;
        break;
    case 949:
        g_system.charSet = 2;
        g_system.codePage = 949;
        break;
    case 950:
        g_system.charSet = 3;
        g_system.codePage = 950;
        break;
    case 936:
        g_system.charSet = 4;
        g_system.codePage = 936;
        break;
    default:
        g_system.charSet = 1;
        g_system.codePage = 0;
        break;
    }
    // The format is derived from codePage, the 0 of the fallback case included.
    SetCharacterCodeFormat(CharacterCodeFormatFromCodePage(static_cast<uint32_t>(g_system.codePage)));
}

// Held from the second-instance test to the window's end: the one test of a second instance.
// Creating a named object is one atomic step, so of two instances started in the same instant
// exactly one gets it first; and it names this library's instances alone, where a window
// class named like the title may belong to any program of the session.
static HANDLE s_instanceLock = nullptr;

void ReleaseInstanceLock()
{
    // The handle is cleared after closing, so later calls from FailWindowStart, TakeInstanceLock
    // or EndMainWindow close nothing.
    if (s_instanceLock != nullptr) {
        CloseHandle(s_instanceLock);
        s_instanceLock = nullptr;
    }
}

// 1 when this process holds the lock named from the window class text, 0 when another
// instance holds it. When the object cannot be made nothing tells of another instance: 1.
int32_t TakeInstanceLock()
{
    wchar_t name[kClassNameUnits + 32] = L"Local\\QuarnInstance.";
    const size_t prefix = std::wcslen(name);
    size_t i = 0;
    // The class name follows the 20-unit prefix; the bound stops one unit short of the buffer's
    // end so the terminator always fits, and any name shorter than className's 256 units is copied
    // whole.
    for (; g_system.className[i] != L'\0' && prefix + i < kClassNameUnits + 31; ++i) {
        // A backslash would name a namespace.
        name[prefix + i] = g_system.className[i] == L'\\' ? L'_' : g_system.className[i];
    }
    name[prefix + i] = L'\0';
    // A lock still held from an earlier start is dropped first, so this process does not find its
    // own object and take itself for another instance.
    ReleaseInstanceLock();
    SetLastError(ERROR_SUCCESS);  // a new object need not clear an older error
    // The mutex serves only as a named object: it is created unowned and never waited on, so only
    // whether the name already existed matters.
    HANDLE lock = CreateMutexW(nullptr, FALSE, name);
    if (lock == nullptr) {
        return 1;
    }
    // The name was already taken: the handle to the other instance's object is closed at once, so
    // this process holds nothing.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(lock);
        return 0;
    }
    s_instanceLock = lock;
    return 1;
}

int32_t FailWindowStart(const wchar_t* line)
{
    ReleaseInstanceLock();
    // Raises quit and clears creatingWindow; the return value is AppendLog's, not a fixed failure
    // code.
    g_system.quit = 1;
    g_system.creatingWindow = 0;
    return AppendLog(line);
}
}  // namespace

int32_t StartMainWindow()
{
    // Must come first: every field set below is set on the cleared record, which a later call
    // would wipe.
    KeepAcrossWindowStart();

    // The entry point is stored as found, null when user32 has no such export.
    if (HMODULE user = LoadLibraryW(L"user32")) {
        g_system.updateLayeredWindow = reinterpret_cast<void*>(GetProcAddress(user, "UpdateLayeredWindow"));
        FreeLibrary(user);
    }
    if (g_system.className[0] == L'\0') {
        // Without a class name the title is used, and without a title a fixed name, cut to 255
        // units so the terminator fits.
        CopyWideStringLimited(g_system.className, g_system.title[0] != L'\0' ? g_system.title : L"D123987X",
                              kClassNameUnits - 1);
    }
    g_system.instance = GetModuleHandleW(nullptr);
    g_system.mainThreadId = GetCurrentThreadId();

    ReportMemory();

    QueryDesktopMetrics(&g_system.desktopWidth, &g_system.desktopHeight, &g_system.desktopBits);

    g_system.timerFrequency = QueryCounterFrequency();
    // A nonzero counter frequency selects the performance counter; TestTimerResolution may switch
    // back to the millisecond clock.
    g_system.highResTimer = g_system.timerFrequency != 0 ? 1 : 0;
    TIMECAPS caps{};
    timeGetDevCaps(&caps, sizeof(caps));
    // The finest period is requested here and released with the same value in EndMainWindow;
    // timeBeginPeriod and timeEndPeriod calls must pair.
    timeBeginPeriod(caps.wPeriodMin);
    if (g_system.highResTimer) {
        TestTimerResolution(caps.wPeriodMin);
    }
    SeedRandomGenerator(static_cast<uint32_t>(ReadMillisecondClock()));

    // The screen saver stays as the user set it system-wide: while the window exists the
    // window procedure refuses to start it.
    ChooseCodePage();

    AppendLog(L"ソフトの二重起動検査... ");
    // The lock is taken before the class is registered, so a second instance returns -1 with quit
    // raised and leaves no class or window behind.
    if (TakeInstanceLock() == 0) {
        AppendLog(L"二重起動されています、ソフトを終了します\n");
        g_system.quit = 1;
        return -1;
    }
    AppendLog(L"二重起動はされていませんでした\n");

    g_system.creatingWindow = 1;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWindowProcedure;
    wc.hInstance = g_system.instance;
    wc.hIcon = LoadIconW(g_system.instance,
                         MAKEINTRESOURCEW(g_system.iconId != 0 ? (g_system.iconId & 0xFFFF) : 32512));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // With a null background brush nothing erases the client; WM_PAINT fills it black in window
    // mode until started is set.
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    wc.lpszClassName = g_system.className;
    AppendLog(L"ウインドウクラスを登録します... ");
    if (RegisterClassExW(&wc) == 0) {
        return FailWindowStart(L"ウインドウクラスの登録に失敗しました\n");
    }
    AppendLog(L"登録に成功しました\n");

    // The default title is set only after registration, so a class named from the fixed fallback
    // keeps that name.
    if (g_system.title[0] == L'\0') {
        CopyWideString(g_system.title, L"Quarn");
    }

    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    GetConfiguredScreenSize(&screenWidth, &screenHeight);
    HWND window = nullptr;
    if (g_system.windowed) {
        AppendLog(L"ウインドウモード起動用のウインドウを作成します\n");
        g_system.cursorWanted = 1;
        double scaleX = 1.0;
        double scaleY = 1.0;
        QueryWindowScaleRate(&scaleX, &scaleY);
        // The client size is the configured screen size times the scale rates, e.g. 640 × 480 at
        // 1.5 gives 960 × 720; AdjustWindowRectEx then grows it to the outer size.
        RECT r{0, 0, static_cast<LONG>(screenWidth * scaleX), static_cast<LONG>(screenHeight * scaleY)};
        AdjustWindowRectEx(&r, kWindowModeStyle, FALSE, kWindowModeExStyle);
        // The adjusted top is negative by the caption and frame height, so captionOffset is that
        // height: a top of -31 gives 31.
        g_system.captionOffset = -r.top;
        // Centred on the desktop: a 1920-wide desktop and a 966-wide window give dx = (1920 - 966)
        // / 2 = 477.
        const LONG dx = (g_system.desktopWidth - (r.right - r.left)) / 2;
        const LONG dy = (g_system.desktopHeight - (r.bottom - r.top)) / 2;
        OffsetRect(&r, dx, dy);
        window = CreateWindowExW(kWindowModeExStyle, g_system.className, g_system.title, kWindowModeStyle, r.left,
                                 r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr, g_system.instance,
                                 nullptr);
    } else {
        AppendLog(L"フルスクリーンモード用のウインドウを作成します\n");
        g_system.cursorWanted = 0;
        // Full screen takes the configured size at the origin with no adjustment, since the popup
        // style has no frame.
        window = CreateWindowExW(kFullScreenExStyle, g_system.className, g_system.title, kFullScreenStyle, 0, 0,
                                 screenWidth, screenHeight, nullptr, nullptr, g_system.instance, nullptr);
    }
    if (window == nullptr) {
        // The class is removed on failure so that a later start can register it again.
        UnregisterClassW(g_system.className, g_system.instance);
        return FailWindowStart(L"ウインドウの作成に失敗しました\n");
    }
    AppendLog(L"ウインドウの作成に成功しました\n");
    g_system.mainWindow = window;

    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    g_system.closePosted = 0;
    g_system.windowDestroyed = 0;
    // active is set to 1 here, after ShowWindow, whatever activation messages reported meanwhile.
    g_system.active = 1;
    if (!g_system.windowed) {
        AppendLog(L"カーソルを不可視にしました\n");
        SetCursor(nullptr);
    }
    AppendLog(L"ＩＭＥを無効にしました\n");
    // The IME stays enabled only when character input is served and the IME is in use; otherwise
    // it is turned off, though the log line above is written either way.
    if (!(g_charInputServed && IsImeInUse())) {
        WINNLSEnableIME(window, FALSE);
    }
    if (g_system.windowed) {
        RefreshClientRect();
    }
    SetMouseCursorVisible(g_system.cursorWanted);
    g_system.ending = 0;
    BringWindowToTop(window);
    ApplyWindowSize();
    // ApplyWindowSize runs while creatingWindow is still 1; the flag is dropped only as the last
    // step.
    g_system.creatingWindow = 0;
    return 0;
}

int32_t BringWindowToFront(HWND window, int32_t topmost)
{
    const DWORD own = GetWindowThreadProcessId(window, nullptr);
    const DWORD foreground = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    // Joining the foreground thread's input and zeroing the foreground lock timeout let
    // SetForegroundWindow take effect; the old timeout is read first and written back after.
    AttachThreadInput(own, foreground, TRUE);
    DWORD timeout = 0;
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SetForegroundWindow(window);
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(timeout)), 0);
    // The result is the detach's, or with topmost 1 SetWindowPos's; the topmost step acts on the
    // main window, not on the window passed in.
    int32_t result = AttachThreadInput(own, foreground, FALSE);
    if (topmost == 1) {
        result = SetWindowPos(g_system.mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
    }
    return result;
}

int32_t UpdateClientRectOnMove(LPARAM position)
{
    if (g_system.userWindowMode) {
        return 0;
    }
    RECT client{};
    GetClientRect(g_system.mainWindow, &client);
    // WM_MOVE packs the client origin as two signed 16-bit values; the cast keeps negative
    // positions, e.g. 0xFF9C gives -100 on a monitor left of the primary.
    const LONG x = static_cast<int16_t>(LOWORD(position));
    const LONG y = static_cast<int16_t>(HIWORD(position));
    // A move leaves the client size as it was, so only the origin comes from the message.
    g_system.clientRect = RECT{x, y, x + client.right - client.left, y + client.bottom - client.top};
    return 0;
}

void LogMouseClick(int32_t button)
{
    // At most 32 clicks are logged; any click while the log is full is dropped.
    if (g_system.clickCount >= kClickLogEntries) {
        return;
    }
    int x = 0;
    int y = 0;
    QueryMousePosition(&x, &y);
    // The position is read when the message is handled, not taken from the message's own
    // coordinates.
    g_system.clicks[g_system.clickCount++] = MouseClick{button, x, y};
}

int32_t DrawInactiveWindowImage(HDC)
{
    // No image to show while inactive is ever chosen; only the shut-down counts as drawn.
    return g_system.ending == 1 ? 0 : -1;
}

int32_t ClearDroppedFiles()
{
    for (int32_t i = 0; i < g_system.droppedFileCount; ++i) {
        // Each name was allocated by StoreDroppedFiles with the tracked allocator and goes back
        // through its counterpart.
        FreeTrackedMemory(g_system.droppedFiles[i]);
        g_system.droppedFiles[i] = nullptr;
    }
    g_system.droppedFileCount = 0;
    return 0;
}

namespace {
void RefreshWindowRect()
{
    if (g_system.mainWindow != nullptr) {
        GetWindowRect(g_system.mainWindow, &g_system.windowRect);
    }
}
}  // namespace

void PostCloseOnce()
{
    // closePosted makes repeated requests post a single WM_CLOSE; EndMainWindow checks and sets
    // the same flag.
    if (!g_system.closePosted) {
        g_system.closePosted = 1;
        PostMessageW(g_system.mainWindow, WM_CLOSE, 0, 0);
    }
}

namespace {
// The window's own part of an activation change; the rest belongs to the layers above.
void ApplyActivation(HWND window, WPARAM wParam)
{
    // The low word of WM_ACTIVATE's wParam is the activation state: WA_ACTIVE and WA_CLICKACTIVE
    // both count as active.
    g_system.active = LOWORD(wParam) != 0 ? 1 : 0;
    if (WindowMessageHandler handler = FindWindowMessageHandler(WM_ACTIVATE)) {
        handler(window, WM_ACTIVATE, wParam, 0);
    }
}

void HideCursorWhileUnwanted()
{
    if (g_system.cursorShown == 0) {
        SetCursor(nullptr);
        // ShowCursor keeps a display counter; lowering it until it goes negative hides the cursor
        // however many shows came before.
        while (ShowCursor(FALSE) >= 0) {
        }
    }
}

void HandleDisplayChange(HWND window, WPARAM wParam, LPARAM lParam)
{
    if (WindowMessageHandler handler = FindWindowMessageHandler(WM_DISPLAYCHANGE)) {
        handler(window, WM_DISPLAYCHANGE, wParam, lParam);
    }
    // A display change after the close was posted still reaches the handler but is not flagged.
    if (!g_system.closePosted) {
        g_system.displayChanged = 1;
    }
}

void KeepProportionsWhileSizing(WPARAM edge, RECT* proposed)
{
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    GetConfiguredScreenSize(&screenWidth, &screenHeight);
    // Adjusting an empty rect yields only what the styles add around the client; the tool bar's
    // height is then added to the vertical part.
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(g_system.mainWindow, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(g_system.mainWindow, GWL_EXSTYLE)));
    PixelRect rect{proposed->left, proposed->top, proposed->right, proposed->bottom};
    // KeepClientProportions reshapes the proposed outer rectangle from the dragged edge and writes
    // the resulting scale rates into the record.
    KeepClientProportions(static_cast<int32_t>(edge), frame.right - frame.left,
                          frame.bottom - frame.top + QueryToolBarHeight(), screenWidth, screenHeight, &rect,
                          &g_system.scaleX, &g_system.scaleY);
    *proposed = RECT{rect.left, rect.top, rect.right, rect.bottom};
}

void StoreDroppedFiles(HDROP drop)
{
    // Index 0xFFFFFFFF asks for the number of files; a length query counts units without the
    // terminator, hence the +1 below.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    // Files past the 1000-entry limit are skipped and an allocation failure stops the copy; names
    // already stored stay.
    for (UINT i = 0; i < count && g_system.droppedFileCount < kDroppedFileLimit; ++i) {
        const UINT units = DragQueryFileW(drop, i, nullptr, 0) + 1;
        auto* name = static_cast<wchar_t*>(AllocTrackedMemory(units * sizeof(wchar_t), "", 0));
        if (name == nullptr) {
            break;
        }
        DragQueryFileW(drop, i, name, units);
        g_system.droppedFiles[g_system.droppedFileCount++] = name;
    }
    // DragFinish runs on every path, releasing the drop handle the message handed over.
    DragFinish(drop);
}

// A close, and the end of the Windows session: the window goes, and with it the pump.
void CloseMainWindow()
{
    DestroyWindow(g_system.mainWindow);
    // An ending of 1 marks the library's own shut-down and is kept; a close outside it becomes 4.
    if (g_system.ending == 0) {
        g_system.ending = 4;
    }
}
}  // namespace

LRESULT CALLBACK MainWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        AppendLog(L"ウインドウが破棄されようとしています\n");
        // windowDestroyed ends EndMainWindow's wait loop, and PostQuitMessage queues WM_QUIT for
        // the pump.
        g_system.windowDestroyed = 1;
        PostQuitMessage(0);
        g_system.quit = 1;
        AppendLog(L"ソフトを終了する準備が整いました\n");
        break;
    case WM_MOVE:
        RefreshWindowRect();
        // While the window mode is changing, moves are not taken as the client origin.
        if (g_system.windowed && !g_system.modeChanging) {
            UpdateClientRectOnMove(lParam);
        }
        break;
    case WM_SIZE:
        RefreshWindowRect();
        // A minimised window has no client area to fit.
        if (wParam != SIZE_MAXIMIZED && wParam != SIZE_MINIMIZED) {
            ApplyWindowSize();
        }
        break;
    case WM_ACTIVATE: ApplyActivation(window, wParam); break;
    case WM_ACTIVATEAPP:
        // Only the loss of the application's activation is acted on here; gaining it arrives
        // through WM_ACTIVATE.
        if (wParam == FALSE) {
            ApplyActivation(window, 0);
        }
        break;
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        HDC dc = BeginPaint(window, &paint);
        // Full screen paints nothing here, but BeginPaint and EndPaint still validate the region,
        // so WM_PAINT is not sent again for it.
        if (g_system.windowed) {
            g_system.painting = 1;
            if (!g_system.started) {
                FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            } else if (WindowMessageHandler handler = FindWindowMessageHandler(WM_PAINT)) {
                handler(window, WM_PAINT, 0, reinterpret_cast<LPARAM>(&paint.rcPaint));
            }
            g_system.painting = 0;
        }
        EndPaint(window, &paint);
        return 0;
    }
    case WM_CLOSE:
        AppendLog(L"ウインドウを閉じようとしています\n");
        CloseMainWindow();
        return 0;
    case WM_ENDSESSION:
        // The session may end the process as soon as this returns, before the program's own
        // ending has run: what the application keeps is saved by its routine first. Then the
        // pump ends, as on a close.
        if (wParam != FALSE) {
            AppendLog(L"Windows のセッションが終了します\n");
            if (void (*routine)(void*) = g_system.sessionEndRoutine) {
                g_system.sessionEndRoutine = nullptr;  // the session ends once
                routine(g_system.sessionEndData);
            }
            CloseMainWindow();
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        LogMouseClick(message == WM_LBUTTONDOWN ? 1 : (message == WM_RBUTTONDOWN ? 2 : 4));
        HideCursorWhileUnwanted();
        break;
    case WM_SETCURSOR:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: HideCursorWhileUnwanted(); break;
    case WM_DISPLAYCHANGE: HandleDisplayChange(window, wParam, lParam); break;
    case WM_NCHITTEST:
        // In full screen with hardware drawing active, the top 8 screen rows report the menu area;
        // HIWORD of lParam is the cursor's screen y.
        if (!g_system.windowed && g_screenSettings.hardwareActive && HIWORD(lParam) < 8) {
            return HTMENU;
        }
        break;
    case WM_KEYDOWN:
        // Only while the ring has room does a key with a control code go in; ControlCodeOfKey's 0
        // leaves other keys to their WM_CHAR.
        if (CharInputHasRoom()) {
            if (const int32_t code = ControlCodeOfKey(static_cast<int32_t>(wParam))) {
                PushCharInput(static_cast<uint16_t>(code));
            }
        }
        break;
    case WM_CHAR:
    case WM_IME_CHAR: {
        const int32_t unit = CharInputUnitOfCode(static_cast<uint32_t>(wParam));
        // A negative unit means the code has nothing for the ring and is dropped.
        if (unit >= 0) {
            PushCharInput(static_cast<uint16_t>(unit));
        }
        // The system's handling of an IME character posts it again as WM_CHAR, behind whatever
        // was typed after it: it is stored here, in its place.
        if (message == WM_IME_CHAR) {
            return 0;
        }
        break;
    }
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
        // IME messages reach the IME handler only once character input is served; until then the
        // system handles them.
        if (g_charInputServed) {
            return HandleImeMessage(window, message, wParam, lParam);
        }
        break;
    case WM_SYSCOMMAND: {
        // The low four bits of the command are the system's own.
        const WPARAM command = wParam & 0xFFF0;
        // Returning without DefWindowProc keeps the monitor from powering off and the screen saver
        // from starting while this window exists.
        if (command == SC_MONITORPOWER || command == SC_SCREENSAVE) {
            return 1;
        }
        break;
    }
    // Each message counts one step whatever its delta: 240 adds 1 and -120 subtracts 1.
    case WM_MOUSEWHEEL: g_system.wheelCount += static_cast<int16_t>(HIWORD(wParam)) > 0 ? 1 : -1; break;
    case WM_MOVING:
        RefreshWindowRect();
        if (!g_system.windowed) {
            *reinterpret_cast<RECT*>(lParam) = g_system.windowRect;
        }
        break;
    case WM_SIZING:
        KeepProportionsWhileSizing(wParam, reinterpret_cast<RECT*>(lParam));
        RefreshWindowRect();
        break;
    case WM_DROPFILES: StoreDroppedFiles(reinterpret_cast<HDROP>(wParam)); break;
    // These two messages only set flags from wParam: 1 sets, any other value clears.
    case 0x46F: g_system.inputFlag46F = wParam == 1 ? 1 : 0; break;
    case 0x470: g_system.inputFlag470 = wParam == 1 ? 1 : 0; break;
    default:
        // MCI notifications and socket events, handled by the layers above when registered.
        if (WindowMessageHandler handler = FindWindowMessageHandler(message)) {
            // A registered handler's result is returned as it is, and DefWindowProc is not called.
            return handler(window, message, wParam, lParam);
        }
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int32_t EndMainWindow()
{
    HWND window = g_system.mainWindow;
    if (window == nullptr) {
        return 0;
    }
    // The IME is turned back on before the window goes.
    WINNLSEnableIME(window, TRUE);
    g_system.cursorWanted = 1;
    if (g_system.cursorShown != 1) {
        // The cursor's counter is raised until it reaches 0 or more, which shows it, and a
        // WM_SETCURSOR is posted so the client area's cursor is set again.
        while (ShowCursor(TRUE) < 0) {
        }
        PostMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), HTCLIENT);
        g_system.cursorShown = 1;
    }
    if (g_system.menu != nullptr) {
        // The menu is detached first so that the window holds no handle to a destroyed menu.
        SetMenu(window, nullptr);
        DestroyMenu(g_system.menu);
        g_system.menu = nullptr;
        g_system.menuInUse = 0;
    }
    if (g_system.toolBar != nullptr) {
        DestroyWindow(g_system.toolBar);
        g_system.toolBar = nullptr;
    }
    if (g_system.toolBarBitmap != nullptr) {
        DeleteObject(g_system.toolBarBitmap);
        g_system.toolBarBitmap = nullptr;
    }
    if (g_system.windowRegion != nullptr) {
        // The system owns a region once it is set on a window.
        SetWindowRgn(window, nullptr, FALSE);
        g_system.windowRegion = nullptr;
    }
    if (!g_system.closePosted) {
        g_system.closePosted = 1;
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    // The close is pumped until WM_DESTROY sets windowDestroyed or the pump returns nonzero.
    while (PumpWindowMessages() == 0 && !g_system.windowDestroyed) {
    }
    // Once the quit flag is up the pump dispatches nothing more, so the close may still be
    // waiting: the window goes now, or its class could not be removed.
    if (!g_system.windowDestroyed && IsWindow(window)) {
        DestroyWindow(window);
    }
    // A class can be removed only when no window of it is left, hence after the destroy above.
    UnregisterClassW(g_system.className, g_system.instance);
    ReleaseInstanceLock();
    if (g_charInputServed) {
        EndKeyInput();
    }
    ClearDroppedFiles();
    TIMECAPS caps{};
    // The same period StartMainWindow began, read again from the device caps.
    timeGetDevCaps(&caps, sizeof(caps));
    timeEndPeriod(caps.wPeriodMin);
    DeleteLayeredPicture();
    // With mainWindow null, a further call returns 0 at once.
    g_system.mainWindow = nullptr;
    return 0;
}
