// The screen: its mode, the core of graphics start-up, the draw target, present and its pacing,
// and the display mode's switch (the list of the display's modes is display_modes_win.cpp).
// Starting the fonts with graphics, the screen-mode change and the front-screen refresh are
// the runtime's.
#include <windows.h>
#include <ddraw.h>

#include <cstddef>

#include "quarn/graphics/camera.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics_win.h"
#include "quarn/graphics/lights.h"
#include "quarn/graphics/mask.h"
#include "quarn/graphics/render_backend.h"

int32_t ScreenWidth()
{
    int32_t width = 0;
    // Returns only the configured width, with a null height pointer so that
    // `GetConfiguredScreenSize` leaves the height alone; if the call writes nothing, 0 comes back.
    GetConfiguredScreenSize(&width, nullptr);
    return width;
}

int32_t ScreenHeight()
{
    int32_t height = 0;
    GetConfiguredScreenSize(nullptr, &height);
    return height;
}

// The stored settings as they are, unset zeros included, unlike `ShownScreenMode`, which fills in
// defaults and swaps in 320×240 for a doubled screen; `StoreScreenMode` writes the same four
// fields back, `bits` to `colorBits`.
ScreenMode CurrentScreenMode()
{
    return ScreenMode{g_screenSettings.width, g_screenSettings.height, g_screenSettings.colorBits,
                      g_screenSettings.refreshRate};
}

void StoreScreenMode(const ScreenMode& mode)
{
    g_screenSettings.width = mode.width;
    g_screenSettings.height = mode.height;
    g_screenSettings.colorBits = mode.bits;
    g_screenSettings.refreshRate = mode.refresh;
}

// ---- What the window's messages ask of the screen

int32_t HasDirectDraw() { return GetDirectDrawObject() != nullptr ? 1 : 0; }

int32_t HasGraphRestoreRoutine() { return g_drawSettings.graphRestoreRoutine != nullptr ? 1 : 0; }

namespace {

// ---- Draw target

int32_t TargetSize(int32_t target, const GraphDrawInfo& info, int32_t* width, int32_t* height)
{
    // Both screen targets take the configured screen size, and the targets that are not screens
    // take the graph's size from `info`.
    if (target == kDrawTargetBackScreen || target == kDrawTargetFrontScreen) {
        *width = ScreenWidth();
        *height = ScreenHeight();
        return 1;
    }
    // -3 and -5 count as screen targets in `SelectDrawTarget` but leave the caller's values, which
    // there are the current target's size, so neither the size nor the clip is reset.
    if (target == -3 || target == -5) {
        return 0;  // the size stays as it is
    }
    *width = info.width;
    *height = info.height;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------

int32_t ReturnZero() { return 0; }

int32_t IsFullScreenMode() { return g_system.windowed ? 0 : 1; }

int32_t SetDisplayFallbackFlag(int32_t flag)
{
    g_screenSettings.displayFallback = flag;
    return 0;
}

// The flag is stored inverted as `noVerticalWait`: 0 sets it to 1, and any other value sets it to
// 0. `GetVerticalSyncWait` inverts it back, and layered presents skip the blank wait while it is
// 1.
int SetVerticalSyncWait(int flag)
{
    g_screenSettings.noVerticalWait = flag == 0 ? 1 : 0;
    return 0;
}

int GetVerticalSyncWait() { return g_screenSettings.noVerticalWait == 0 ? 1 : 0; }

int QueryScreenSizeAndDepth(int* width, int* height, int* colorBits)
{
    // Reports the shown mode: a doubled default-size screen reports 320×240. Each pointer may be
    // null, and its value is then skipped.
    const ScreenMode shown = ShownScreenMode(g_screenSettings);
    if (width != nullptr) {
        *width = shown.width;
    }
    if (height != nullptr) {
        *height = shown.height;
    }
    if (colorBits != nullptr) {
        *colorBits = shown.bits;
    }
    return 0;
}

int32_t StartGraphicsCore()
{
    if (g_screenSettings.started) {
        return kGraphicsAlreadyStarted;
    }
    ResetGraphTable();
    // Defaults are filled in before the doubled check, so an unset size is never taken for a
    // doubled request.
    if (g_screenSettings.width == 0) {
        g_screenSettings.width = kDefaultScreenWidth;
    }
    if (g_screenSettings.height == 0) {
        g_screenSettings.height = kDefaultScreenHeight;
    }
    if (g_screenSettings.colorBits == 0) {
        g_screenSettings.colorBits = kDefaultColorBits;
    }
    // A full-screen 320×240 request is made at the default size and marked doubled; the present
    // then shows its top-left 320×240 stretched.
    if (IsDoubledRequest(g_screenSettings.width, g_screenSettings.height, g_system.windowed)) {
        g_screenSettings.doubled = 1;
        g_screenSettings.width = kDefaultScreenWidth;
        g_screenSettings.height = kDefaultScreenHeight;
    }
    if (StartDirect3D() != 0) {
        return kGraphicsDeviceFailed;
    }
    // Set once the device is up and before the screen is made, so it stays set if `makeScreen`
    // fails; `ResetDrawSettings` below needs it set to select the front screen.
    g_screenSettings.started = 1;
    if (CurrentRenderBackend()->makeScreen() != 0) {
        return kGraphicsScreenFailed;
    }
    ResetDrawSettings();
    BuildMemImgBlendTables();
    return kGraphicsStarted;
}

int32_t ResetDrawSettings()
{
    ApplyDrawSettingDefaults();
    CreateDefaultLight();
    // `SelectDrawTarget` refuses any target before start-up, so the front screen is selected only
    // once graphics are started.
    if (g_screenSettings.started) {
        SelectDrawTarget(kDrawTargetFrontScreen);
    }
    return 0;
}

int SelectDrawTarget(int target)
{
    if (!g_screenSettings.started) {
        return -1;
    }
    WaitForActiveWindow();
    GraphDrawInfo info{};
    // Screen targets need no graph description; any other value must name a graph that describes
    // itself and is a render target, else -1.
    const bool screen = target == kDrawTargetBackScreen || target == -3 || target == kDrawTargetFrontScreen ||
                        target == -5;
    if (!screen) {
        if (DescribeGraph(target, &info) != 0 || !info.renderTarget) {
            return -1;
        }
    }
    DrawSettings& s = g_drawSettings;
    // Mask drawing is off while the renderer changes target and is restored on both the failing
    // and the succeeding path.
    const int32_t maskDrawing = s.maskDrawing;
    SwitchMaskDrawing(0);
    s.maskDrawing = 0;
    if (CurrentRenderBackend()->selectTarget(target, screen ? nullptr : &info) != 0) {
        // The renderer cannot draw into it: the target stays as it was.
        s.maskDrawing = maskDrawing;
        SwitchMaskDrawing(maskDrawing);
        return -1;
    }

    s.drawTarget = target;
    // Choosing the front screen also starts the main window's front-screen timer.
    if (target == kDrawTargetFrontScreen && g_system.mainWindow != nullptr) {
        SetTimer(g_system.mainWindow, kFrontScreenTimerId, kFrontScreenTimerMs, DispatchWindowTimer);
    }

    // Both sides start at the current size, so targets that keep their size change nothing. A new
    // size resets the clip to the whole target: going from a 640×480 screen to a 256×256 graph
    // stores the clip 0,0,256,256. An unchanged size stores the old clip again.
    int32_t width = s.drawTargetWidth;
    int32_t height = s.drawTargetHeight;
    TargetSize(target, info, &width, &height);
    if (width != s.drawTargetWidth || height != s.drawTargetHeight) {
        s.drawTargetWidth = width;
        s.drawTargetHeight = height;
        StoreDrawClipRect(0, 0, width, height);
    } else {
        StoreDrawClipRect(s.clip.left, s.clip.top, s.clip.right, s.clip.bottom);
    }
    // The new target's surface took the renderer's viewport to the whole of it: the clip
    // comes back on the target's own pixels.
    if (!s.emptyClip) {
        CurrentRenderBackend()->applyClip();
    }
    // The camera follows the final size, so it comes after the size and clip are settled.
    ApplyTargetCamera(width, height);
    s.maskDrawing = maskDrawing;
    SwitchMaskDrawing(maskDrawing);
    return 0;
}

int GetDrawTarget() { return g_drawSettings.drawTarget; }

namespace {

// The layered window takes the whole back screen's picture on either renderer: the back screen
// becomes the draw target for as long as its pixels are read, then the target and its clip are
// what they were.
int32_t PresentLayeredScreen()
{
    if (!g_screenSettings.noVerticalWait) {
        WaitForVerticalBlankPaced();
    }
    DrawSettings& s = g_drawSettings;
    const int32_t target = s.drawTarget;
    const PixelRect clip = s.clip;
    // When the back screen cannot be selected, -1 returns before any pixels are read, with the
    // target unchanged.
    if (target != kDrawTargetBackScreen && SelectDrawTarget(kDrawTargetBackScreen) != 0) {
        return -1;
    }
    const PixelRect whole{0, 0, s.drawTargetWidth, s.drawTargetHeight};
    BaseImage image{};
    // Stays -1 when the lock fails; the old target is restored either way.
    int32_t result = -1;
    if (LockBackBuffer(&whole, &image) == 0) {
        result = PresentToLayeredWindow(&image, nullptr, g_system.layeredImageAlpha);
        UnlockBackBuffer();
    }
    if (target != kDrawTargetBackScreen) {
        SelectDrawTarget(target);
        // Reselecting a target of another size resets the clip to the whole of it, so the saved
        // clip is stored again explicitly.
        StoreDrawClipRect(clip.left, clip.top, clip.right, clip.bottom);
    }
    return result;
}

}  // namespace

int32_t PresentScreenCore(const RECT* area)
{
    // Presents nothing before the system has started or once it is quitting.
    if (!g_system.started || g_system.quit) {
        return -1;
    }
    if (g_system.layeredWindow) {
        return PresentLayeredScreen();
    }
    const int32_t sw = ScreenWidth();
    const int32_t sh = ScreenHeight();
    PixelRect given{};
    PixelRect mapped{};
    if (area != nullptr) {
        given = PixelRect{area->left, area->top, area->right, area->bottom};
        // The area is in window pixels and is mapped onto screen pixels through the last present
        // rectangle: with a last present of 0,0,1280,960 on a 640×480 screen, 100,100,300,300
        // becomes 50,50,150,150.
        mapped = MapPresentRect(given, g_screenSettings.lastPresent, sw, sh);
    }

    // A doubled screen presents only its top-left 320×240. Windowed, that goes to the default
    // size; full screen, it goes to the whole screen.
    const bool half = IsShownDoubled(g_screenSettings) != 0;
    const PixelRect source = half ? PixelRect{0, 0, 320, 240} : PixelRect{0, 0, sw, sh};
    PixelRect destination{0, 0, sw, sh};
    if (g_system.windowed) {
        if (half) {
            destination = PixelRect{0, 0, kDefaultScreenWidth, kDefaultScreenHeight};
        } else {
            double sx = 1.0;
            double sy = 1.0;
            // A window that is not doubled scales by the window's rate, truncated: 640×480 at 1.5
            // gives 960×720.
            QueryWindowScaleRate(&sx, &sy);
            destination = PixelRect{0, 0, static_cast<int32_t>(sw * sx), static_cast<int32_t>(sh * sy)};
        }
    }
    // With a tool bar, the destination keeps its height but sits at the bottom of the client area.
    if (QueryToolBarHeight() > 0 && g_system.mainWindow != nullptr) {
        RECT client{};
        GetClientRect(g_system.mainWindow, &client);
        const int32_t height = destination.bottom - destination.top;
        destination.top = client.bottom - height;
        destination.bottom = destination.top + height;
    }

    const PresentRequest request{area != nullptr ? &given : nullptr, area != nullptr ? &mapped : nullptr, source,
                                 destination, half ? 1 : 0};
    return CurrentRenderBackend()->present(&request);
}

// ---- Vertical blank

namespace {

// The blank wait; false when it failed, which paces nothing either.
bool WaitForBlank(IDirectDraw7* draw) { return SUCCEEDED(draw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr)); }

// Where the blank wait cannot pace: one wait to the time the next blank is due.
void WaitForTimedBlank()
{
    const int64_t now = ReadMicrosecondClock(1);
    const int64_t due = NextTimedBlank(g_screenSettings.lastBlankTime, g_screenSettings.refreshPeriod, now);
    if (due > now) {
        // The sleep rounds up to whole milliseconds: 16,200 µs left sleeps 17 ms. `NextTimedBlank`
        // returns `now` once a full period or more behind, so no wait happens and the schedule
        // restarts from the present time.
        Sleep(static_cast<DWORD>((due - now + 999) / 1000));
    }
    // The next frame is due a period after this one was due, so that the wait's own lateness
    // does not add up.
    g_screenSettings.lastBlankTime = due;
}

}  // namespace

int32_t WaitForVerticalBlankPaced()
{
    if (g_screenSettings.timedPacing) {
        WaitForTimedBlank();
        return 0;
    }
    IDirectDraw7* draw = GetDirectDrawObject();
    // The threshold is the period less 3000 µs, or 4000 µs while no period is known. With 16,667
    // µs, the code sleeps in 1 ms steps until 13,667 µs have passed since the last blank, and only
    // then waits for the blank. Past the threshold it waits at once and yields afterwards.
    const int64_t threshold = PacingThreshold(g_screenSettings.refreshPeriod);
    auto waitBlank = [draw]() {
        if (draw != nullptr) {
            WaitForBlank(draw);
        }
        // The time is taken after the wait even without DirectDraw or when the wait fails, so the
        // threshold still counts from here.
        g_screenSettings.lastBlankTime = ReadMicrosecondClock(1);
    };
    if (ReadMicrosecondClock(1) - g_screenSettings.lastBlankTime < threshold) {
        Sleep(0);
        while (ReadMicrosecondClock(1) - g_screenSettings.lastBlankTime < threshold) {
            Sleep(1);
        }
        waitBlank();
    } else {
        waitBlank();
        Sleep(0);
    }
    return 0;
}

int32_t MeasureRefreshPeriod()
{
    g_screenSettings.refreshPeriod = -1;
    g_screenSettings.timedPacing = 0;
    IDirectDraw7* draw = GetDirectDrawObject();
    if (draw != nullptr) {
        // The first wait lines up on a blank; then each probe times one more wait. Any failed wait
        // marks the blank wait as returning at once and stops the probes.
        bool atOnce = !WaitForBlank(draw);
        int64_t probes[kBlankWaitProbes];
        int64_t before = ReadMicrosecondClock(1);
        for (int32_t i = 0; i < kBlankWaitProbes && !atOnce; ++i) {
            atOnce = !WaitForBlank(draw);
            const int64_t now = ReadMicrosecondClock(1);
            probes[i] = now - before;
            before = now;
        }
        // `||` short-circuits, so the probe intervals are checked only when the loop filled every
        // one of them.
        atOnce = atOnce || BlankWaitReturnsAtOnce(probes, kBlankWaitProbes);
        RefreshMeter meter;
        StartRefreshMeter(&meter, before);
        int64_t measured = -1;
        // The first interval only seeds the meter, which returns an average once 10 successive
        // intervals lie within 1000 µs of the one before; that takes at least 11 of the 60 rounds.
        for (int32_t round = 0; round < 60 && !atOnce; ++round) {
            if (!WaitForBlank(draw)) {
                atOnce = true;
                break;
            }
            const int64_t now = ReadMicrosecondClock(1);
            const int64_t period = FeedRefreshMeter(&meter, now);
            if (period >= 0) {
                measured = period;
                break;
            }
            Sleep(5);
        }
        // A blank wait that paces keeps the measured period, or -1. Otherwise pacing is timed from
        // the display's rate, or from `kAssumedRefreshHz` when that rate's period is below
        // `kShortestDisplayPeriodUs`. Without DirectDraw the period stays -1, untimed.
        g_screenSettings.refreshPeriod = ChoosePacingPeriod(measured, atOnce ? 1 : 0, CurrentDisplayMode().refreshRate,
                                                            &g_screenSettings.timedPacing);
    }
    // One paced wait ends the measurement, so `lastBlankTime` starts from a fresh blank.
    WaitForVerticalBlankPaced();
    return 0;
}

// ---- Display modes

int32_t SwitchDisplaySettings()
{
    const uint32_t width = static_cast<uint32_t>(ScreenWidth());
    const uint32_t height = static_cast<uint32_t>(ScreenHeight());
    const uint32_t bits = static_cast<uint32_t>(GetConfiguredColorBits());
    AppendLogFormat(L"画面モードの変更処理を開始します %u x %u  %u bit ", width, height, bits);
    // Only 16 and 32 bits are tried; other depths return before the log indent is pushed, so
    // nothing is popped.
    if (bits != 16 && bits != 32) {
        return -1;
    }
    PushLogIndent();
    AppendLog(L"画面解像度を変更します... ");
    auto attempt = [](DWORD flags) {
        DEVMODEW mode{};
        mode.dmSize = 220;
        mode.dmBitsPerPel = static_cast<DWORD>(GetConfiguredColorBits());
        mode.dmPelsWidth = static_cast<DWORD>(ScreenWidth());
        mode.dmPelsHeight = static_cast<DWORD>(ScreenHeight());
        mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
        if (g_screenSettings.refreshRate != 0) {
            mode.dmFields |= DM_DISPLAYFREQUENCY;
            mode.dmDisplayFrequency = static_cast<DWORD>(g_screenSettings.refreshRate);
        }
        return ChangeDisplayMode(&mode, flags) == DISP_CHANGE_SUCCESSFUL;
    };
    // The first try is full screen at the configured refresh. The second drops the refresh, which
    // stays 0 in the settings, and passes no flags. A 320×240 request then falls back to the
    // default size, with `displayFallback` set so that it is still shown at 320×240.
    bool done = attempt(CDS_FULLSCREEN);
    if (!done) {
        g_screenSettings.refreshRate = 0;
        done = attempt(0);
    }
    if (!done && g_screenSettings.width == 320 && g_screenSettings.height == 240) {
        g_screenSettings.width = kDefaultScreenWidth;
        g_screenSettings.height = kDefaultScreenHeight;
        g_screenSettings.displayFallback = 1;
        done = attempt(0);
        if (done) {
            ApplyWindowModeStyle();
        }
    }
    // Both outcomes log and pop the indent pushed above.
    if (!done) {
        AppendLog(L"画面モードの変更に失敗しました\n");
        PopLogIndent();
        return -1;
    }
    AppendLog(L"成功しました\n");
    PopLogIndent();
    return 0;
}
