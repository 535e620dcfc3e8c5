// The message pump: at most a few messages a call, the wait while the window is inactive, and
// the per-pass work handed up through the window's handler registry.
#include "quarn/system/system.h"

#include "quarn/core/core.h"

constexpr int32_t kMessagesPerCall = 5;

namespace {
bool MayStayInactive() { return !g_system.active && !g_system.runWhileInactive; }

// Takes the next message for this thread. Any waiting message comes first; the thread's own
// posted messages and those of the main window are subsets of "any", so when none waits
// there is nothing further to look for, and one look at the queue does.
bool TakeMessage(MSG* m) { return PeekMessageW(m, nullptr, 0, 0, PM_REMOVE) != FALSE; }

// A key's translation posts its character behind it (WM_CHAR), which the window then stores.
void TranslateAndDispatch(const MSG* m)
{
    TranslateMessage(m);
    DispatchMessageW(m);
}

// Typing: keys and the characters they and the IME bring. System keys (with Alt, F10) and the
// characters they make are not: a queued Alt+F4 is the pump's to handle.
bool IsTyping(UINT message)
{
    switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_DEADCHAR:
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_CHAR: return true;
    default: return false;
    }
}

// The posted messages typing may be, in ranges a look can ask for one at a time.
constexpr UINT kPostedTyping[][2] = {
    {WM_KEYDOWN, WM_DEADCHAR},
    {WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION},
    {WM_IME_CHAR, WM_IME_CHAR},
};

// A message's time and the tick count are the same clock, read by the system and by this thread
// up to a millisecond apart.
constexpr LONG kClockSlackMs = 1;

bool NotAfter(DWORD time, DWORD bound) { return static_cast<LONG>(time - bound) <= kClockSlackMs; }

bool Within(DWORD time, DWORD from, DWORD to)
{
    return static_cast<LONG>(from - time) <= kClockSlackMs && NotAfter(time, to);
}

// The next posted typing message, without taking it: the first in the queue's order, or, when
// something else stands first (a system key's character), the oldest typing behind it. A
// WM_QUIT comes out of any look that takes posted messages once none of them is left.
bool LookAtPostedTyping(MSG* m)
{
    if (PeekMessageW(m, nullptr, WM_KEYFIRST, WM_IME_CHAR, PM_NOREMOVE | PM_QS_POSTMESSAGE) &&
        (m->message == WM_QUIT || IsTyping(m->message))) {
        return true;
    }
    bool found = false;
    for (const auto& range : kPostedTyping) {
        MSG candidate;
        if (PeekMessageW(&candidate, nullptr, range[0], range[1], PM_NOREMOVE | PM_QS_POSTMESSAGE) &&
            candidate.message != WM_QUIT && (!found || static_cast<LONG>(candidate.time - m->time) < 0)) {
            *m = candidate;
            found = true;
        }
    }
    return found;
}
}  // namespace

int32_t PumpWindowMessages()
{
    if (g_system.keyInputGuard) {
        return 0;
    }
    if (g_system.mainWindow == nullptr) {
        return g_system.quit == 1 ? -1 : 0;
    }
    ++g_system.pumpQueuePasses;
    int32_t count = 0;
    bool stop = false;
    for (;;) {
        if ((g_system.closePosted || g_system.active || g_system.runWhileInactive) && (stop || g_system.quit)) {
            break;
        }
        stop = true;
        if (MayStayInactive()) {
            Sleep(1);
        }
        bool leaveAtOnce = false;
        MSG m;
        while (TakeMessage(&m)) {
            if (m.message == WM_ACTIVATEAPP && g_system.windowed == 1) {
                g_system.active = static_cast<int32_t>(m.wParam & 0xFFFF);
            }
            if (g_system.quit) {
                leaveAtOnce = true;
                break;
            }
            if (m.message == WM_QUIT) {
                g_system.quit = 1;
            }
            TranslateAndDispatch(&m);
            if (++count == kMessagesPerCall) {
                count = 0;
                stop = true;
                break;
            }
            stop = false;
        }
        if (leaveAtOnce) {
            break;
        }
        if (MayStayInactive()) {
            RunPumpInactiveRound();
            Sleep(1);
        }
        if (g_system.quit || GetCurrentThreadId() != g_system.mainThreadId) {
            break;
        }
    }
    RunPumpPass();
    return g_system.quit == 1 ? -1 : 0;
}

int32_t DispatchWaitingTyping()
{
    if (g_system.mainWindow == nullptr || g_system.quit) {
        return 0;
    }
    // Only what was typed before this call, whose messages bear earlier times, and what those
    // post behind them while they are handled (a key's character, an IME's characters). What
    // is typed later waits: a steady stream of typing cannot hold the caller here.
    const DWORD begun = GetTickCount();
    DWORD handledFrom = 0;  // while the last message typed before was handled
    DWORD handledTo = 0;
    bool handledOne = false;
    int32_t dispatched = 0;
    for (;;) {
        // An open ring takes no more than it holds: the rest waits in the queue, in order.
        if (IsCharInputOpen() && !CharInputHasRoom()) {
            break;
        }
        MSG m;
        UINT queue = PM_QS_POSTMESSAGE;
        bool quit = false;
        bool typedBefore = false;
        bool postedWhileHandled = false;
        if (LookAtPostedTyping(&m)) {
            quit = m.message == WM_QUIT;
            postedWhileHandled = handledOne && Within(m.time, handledFrom, handledTo);
            typedBefore = !postedWhileHandled && NotAfter(m.time, begun);
        } else if (PeekMessageW(&m, nullptr, WM_KEYDOWN, WM_KEYUP, PM_NOREMOVE | PM_QS_INPUT)) {
            queue = PM_QS_INPUT;
            typedBefore = NotAfter(m.time, begun);
        }
        if (!(quit || typedBefore || postedWhileHandled) ||
            !PeekMessageW(&m, nullptr, m.message, m.message, PM_REMOVE | queue)) {
            break;
        }
        if (m.message == WM_QUIT) {
            g_system.quit = 1;  // the program ends, as when the pump takes it
            break;
        }
        const DWORD start = GetTickCount();
        TranslateAndDispatch(&m);
        ++dispatched;
        if (typedBefore) {
            handledFrom = start;
            handledTo = GetTickCount();
            handledOne = true;
        }
    }
    return dispatched;
}

void WaitUntilWindowActive()
{
    // With no window there is nothing that could become active: waiting would never end.
    if (g_system.mainWindow == nullptr || g_system.painting || g_system.active ||
        (g_system.runWhileInactive && g_system.windowed == 1)) {
        return;
    }
    while (PumpWindowMessages() == 0 && !g_system.active) {
    }
}

int32_t IsQuitRequested() { return g_system.quit; }
HWND QueryMainWindow() { return g_system.mainWindow; }
int32_t IsWindowedMode() { return g_system.windowed; }
int32_t IsWindowActive() { return g_system.active; }
int32_t IsClosePosted() { return g_system.closePosted; }

int32_t QueryDesktopMetrics(int32_t* width, int32_t* height, int32_t* colourBits)
{
    int32_t w = g_system.desktopWidth;
    int32_t h = g_system.desktopHeight;
    int32_t bits = g_system.desktopBits;
    if (g_system.mainWindow == nullptr) {
        w = GetSystemMetrics(SM_CXSCREEN);
        h = GetSystemMetrics(SM_CYSCREEN);
        HDC screen = GetDC(nullptr);
        bits = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
        ReleaseDC(nullptr, screen);
    }
    if (width != nullptr) {
        *width = w;
    }
    if (height != nullptr) {
        *height = h;
    }
    if (colourBits != nullptr) {
        *colourBits = bits;
    }
    return 0;
}
