// Graphics composed with the fonts: graphics start-up followed by the font system's start,
// the end of the fonts before graphics end, a screen-mode change that keeps the standard font
// across the new screen, and the public present, which draws the on-screen log first.
#include <windows.h>

#include <cwchar>

#include "quarn/font/font.h"
#include "quarn/graphics/camera.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics_win.h"
#include "quarn/graphics/mask.h"
#include "quarn/graphics/render_backend.h"
#include "quarn/model/model.h"
#include "quarn/runtime/runtime.h"
#include "quarn/system/input.h"

int32_t InitializeGraphics()
{
    const int32_t result = StartGraphicsCore();
    if (result == kGraphicsAlreadyStarted) {
        return 0;
    }
    if (result == kGraphicsDeviceFailed) {
        ShutDownGraphics();
        ShutDownDirect3D();
        return -1;
    }
    if (result == kGraphicsScreenFailed) {
        ShutDownGraphics();
        return -1;
    }
    StartFontSystem();
    return 0;
}

int32_t ShutDownGraphics()
{
    EndFontSystem();
    // The models' buffers belong to the device, which goes with graphics.
    ReleaseModelDeviceBuffers();
    return ShutDownGraphicsCore();
}

// ---- Present

int PresentScreen() { return PresentScreenArea(nullptr); }

int PresentScreenPreservingContents()
{
    if (!g_system.windowed) {
        CurrentRenderBackend()->keepPicture();
    }
    return PresentScreenArea(nullptr);
}

int PresentScreenArea(const RECT* area)
{
    if (!g_system.started || g_system.quit) {
        return -1;
    }
    DrawSettings& s = g_drawSettings;
    if (IsScreenLogShown()) {
        const PixelRect clip = s.clip;
        const BlendMode mode = s.blendMode;
        const int32_t param = s.blendParam;
        const uint32_t bright = s.brightColor;
        StoreDrawClipRect(0, 0, s.drawTargetWidth, s.drawTargetHeight);
        s.blendMode = kBlendModeNone;
        s.blendParam = 0;
        s.brightColor = kNoBrightColor;
        DrawScreenLog();
        s.clip = clip;
        StoreDrawClipRect(clip.left, clip.top, clip.right, clip.bottom);
        s.blendMode = mode;
        s.blendParam = param;
        s.brightColor = bright;
    }
    return PresentScreenCore(area);
}

int32_t PaintScreenArea(const RECT* area)
{
    if (g_drawSettings.drawTarget != kDrawTargetBackScreen) {
        return 0;
    }
    const int32_t keep = g_screenSettings.noVerticalWait;
    g_screenSettings.noVerticalWait = 1;
    const int32_t result = PresentScreenArea(area);
    g_screenSettings.noVerticalWait = keep;
    return result;
}

void CALLBACK RefreshFrontScreen(HWND window, UINT, UINT_PTR id, DWORD)
{
    KillTimer(window, id);
    if (g_drawSettings.drawTarget != kDrawTargetFrontScreen || g_system.layeredWindow) {
        return;
    }
    if (!g_system.windowed) {
        CurrentRenderBackend()->keepPicture();
    }
    PresentScreenArea(nullptr);
    SetTimer(window, kFrontScreenTimerId, kFrontScreenTimerMs, DispatchWindowTimer);
}

// ---- Screen modes

namespace {

// The caller's draw target again, or the back screen when it went with the old screen.
void SelectDrawTargetAgain(int32_t target)
{
    if (SelectDrawTarget(target) != 0) {
        SelectDrawTarget(kDrawTargetBackScreen);
    }
}

bool SameScreenMode(const ScreenMode& a, const ScreenMode& b)
{
    return a.width == b.width && a.height == b.height && a.bits == b.bits && a.refresh == b.refresh;
}

// Runs a start with the software renderer imposed, the setting left as the caller had it.
int32_t StartOnSoftwareRenderer(int32_t (*start)())
{
    ScreenSettings& ss = g_screenSettings;
    const int32_t softwareOnly = ss.softwareOnly;
    ss.softwareOnly = 1;
    const int32_t result = start();
    ss.softwareOnly = softwareOnly;
    return result;
}

// All a screen is shown by: its mode, a 640 x 480 screen standing in for 320 x 240, and the
// window mode.
struct ScreenState {
    ScreenMode mode;
    int32_t doubled;
    int32_t displayFallback;
    int32_t windowed;
};

// Puts a state in place for graphics to start in; the window takes its style when its mode
// changes.
void PutScreenState(const ScreenState& state)
{
    StoreScreenMode(state.mode);
    g_screenSettings.doubled = state.doubled;
    g_screenSettings.displayFallback = state.displayFallback;
    if (state.windowed != g_system.windowed) {
        g_system.windowModeStyleApplied = 1;
        SetWindowModeFlag(state.windowed);
        ApplyWindowModeStyle();
    }
}

// The mode as the application sees it in a state: 320 x 240 while a 640 x 480 screen stands
// in for it.
ScreenMode ShownMode(const ScreenState& state)
{
    ScreenSettings settings{};
    settings.width = state.mode.width;
    settings.height = state.mode.height;
    settings.colorBits = state.mode.bits;
    settings.refreshRate = state.mode.refresh;
    settings.doubled = state.doubled;
    settings.displayFallback = state.displayFallback;
    return ShownScreenMode(settings);
}

bool StartGraphicsIn(const ScreenState& state)
{
    PutScreenState(state);
    return InitializeGraphics() == 0;
}

// Where no screen can be made in the mode and window state it had either: the window, at the
// desktop's own mode, on the software renderer, which needs no display mode and no device;
// at the size it had, then at the default one.
bool StartGraphicsInWindowAtLast(const ScreenMode& shown)
{
    const ScreenMode modes[] = {shown, ScreenMode{kDefaultScreenWidth, kDefaultScreenHeight, kDefaultColorBits, 0}};
    for (const ScreenMode& mode : modes) {
        AppendLog(L"ウインドウモードのソフトウエア描画で画面を作成します\n");
        TakeWindowMode(mode);
        if (StartOnSoftwareRenderer(InitializeGraphics) == 0) {
            return true;
        }
    }
    return false;
}

// A screen-mode change from the window state the screen had (a window-mode change has set the
// new one already). A mode that cannot be made leaves the screen as it was, window and all,
// and is told by -1; a full-screen 320 x 240 first tries 640 x 480 in its place, and where the
// old state cannot be made again, 640 x 480 x 16, then the window: only where not even the
// window shows a screen does the program end.
int32_t ChangeScreenMode(int32_t width, int32_t height, int32_t bits, int32_t force, int32_t refresh,
                         int32_t windowedBefore)
{
    ScreenSettings& ss = g_screenSettings;
    const ScreenState before{CurrentScreenMode(), ss.doubled, ss.displayFallback, windowedBefore};
    if (IsDoubledRequest(width, height, g_system.windowed)) {
        ss.doubled = 1;
        width = kDefaultScreenWidth;
        height = kDefaultScreenHeight;
    } else if (g_system.windowed && force == 1 && ss.doubled && ss.width == kDefaultScreenWidth &&
               ss.height == kDefaultScreenHeight) {
        width = 320;
        height = 240;
        ss.doubled = 0;
    } else {
        ss.doubled = 0;
    }
    const ScreenMode wanted{width == -1 ? ss.width : width, height == -1 ? ss.height : height,
                            bits == -1 ? ss.colorBits : bits, refresh == -1 ? ss.refreshRate : refresh};
    if (SameScreenMode(wanted, before.mode) && force == 0) {
        return 0;
    }
    AppendLog(L"画面モード変更処理を開始します\n");
    PushLogIndent();
    const bool font = ss.started && RememberStandardFont() == 1;
    if (!g_system.started && !ss.started) {
        StoreScreenMode(wanted);
        PopLogIndent();
        return 0;
    }
    const int32_t target = g_drawSettings.drawTarget;
    if (ss.started) {
        ShutDownGraphics();
    }
    StoreScreenMode(wanted);
    int32_t result = 0;
    if (InitializeGraphics() != 0) {
        bool up = false;
        if (wanted.width == 320 && wanted.height == 240) {
            up = StartGraphicsIn(
                ScreenState{ScreenMode{kDefaultScreenWidth, kDefaultScreenHeight, wanted.bits, wanted.refresh},
                            ss.doubled, 1, g_system.windowed});
        }
        if (!up) {
            result = -1;
            AppendLog(L"画面モードを変更できなかったため、元の画面モードに戻します\n");
            const ScreenState fallback{ScreenMode{kDefaultScreenWidth, kDefaultScreenHeight, kDefaultColorBits, 0}, 0,
                                       0, before.windowed};
            up = StartGraphicsIn(before) || StartGraphicsIn(fallback) || StartGraphicsInWindowAtLast(ShownMode(before));
        }
        if (!up) {
            FatalErrorExit(L"予期せぬ画面モード変更不能現象が起きました2\n");
        }
    }
    if (g_system.windowed) {
        ApplyWindowModeStyle();
    }
    // The models' buffers went with the old screen's device: they are built on the new one,
    // as after a device restart.
    RebuildModelBaseBuffers();
    if (font) {
        RecreateStandardFont();
    }
    PopLogIndent();
    AppendLog(L"画面モード変更処理は正常に終了しました\n");
    PumpWindowMessages();
    // A graph target went with the old screen: the back screen takes its place.
    SelectDrawTargetAgain(target);
    return result;
}

}  // namespace

int ConfigureScreenMode(int width, int height, int colorBits, int refreshRate)
{
    if (width <= 0 || height <= 0 || (colorBits != 8 && colorBits != 16 && colorBits != 32)) {
        return -1;
    }
    if (!g_system.started) {
        StoreScreenMode(ScreenMode{width, height, colorBits, refreshRate});
        return 0;
    }
    ScreenMode requested{width, height, colorBits, refreshRate};
    // In full screen a mode the display does not list is refused before anything is changed.
    if (!g_system.windowed && !SameScreenMode(requested, ShownScreenMode(g_screenSettings)) &&
        !CanShowFullScreen(requested)) {
        return -1;
    }
    // A full-screen 320 x 240 is set up as a doubled 640 x 480 screen: getting that is
    // getting the mode asked for.
    if (IsDoubledRequest(width, height, g_system.windowed)) {
        requested.width = kDefaultScreenWidth;
        requested.height = kDefaultScreenHeight;
    }
    const ScreenMode before = CurrentScreenMode();
    ApplyScreenModeChange(width, height, colorBits, 0, refreshRate);
    return ClassifyModeChange(requested, before, CurrentScreenMode());
}

int32_t ApplyScreenModeChange(int32_t width, int32_t height, int32_t bits, int32_t force, int32_t refresh)
{
    return ChangeScreenMode(width, height, bits, force, refresh, g_system.windowed);
}

int32_t RedoScreenMode(int32_t windowedBefore) { return ChangeScreenMode(-1, -1, -1, 1, -1, windowedBefore); }

int32_t CanShowFullScreen(const ScreenMode& mode)
{
    // Read afresh: the display's modes may have changed since they were read (another monitor,
    // another driver's setting).
    FreeDisplayModeList();
    // The display modes the screen is shown in, whole: 320 x 240 is shown doubled, in the
    // display's 640 x 480, on either renderer; the software renderer goes only where the display
    // lists 320 x 240 as well (at any rate: the display is not switched to it).
    DisplayModeEntry needed[2];
    int32_t count = 0;
    if (IsDoubledRequest(mode.width, mode.height, 0)) {
        if (!IsHardwareRenderingRequested()) {
            needed[count++] = DisplayModeEntry{mode.width, mode.height, mode.bits, 0};
        }
        needed[count++] = DisplayModeEntry{kDefaultScreenWidth, kDefaultScreenHeight, mode.bits, mode.refresh};
    } else {
        needed[count++] = DisplayModeEntry{mode.width, mode.height, mode.bits, mode.refresh};
    }
    for (int32_t i = 0; i < count; ++i) {
        const DisplayModeEntry& need = needed[i];
        if (!IsDisplayModeListed(need)) {
            wchar_t rate[32] = L"";
            if (need.refreshRate != 0) {
                std::swprintf(rate, 32, L" %d Hz", static_cast<int>(need.refreshRate));
            }
            AppendLogFormat(
                L"ディスプレイに %d x %d %d bit%ls の画面モードがないため、フルスクリーンモードに変更できません",
                need.width, need.height, need.colorBits, rate);
            return 0;
        }
    }
    return 1;
}

void TakeWindowMode(const ScreenMode& mode) { PutScreenState(ScreenState{mode, 0, 0, 1}); }

// ---- Device restart

namespace {

// Whether the device that started in a restart takes everything the restart makes again on
// it: the images other renderers made for the graphs are made on it ahead, its own images get
// their textures again, the fonts that need a texture glyph cache get one ahead, and the mask
// screen its textures. When it cannot, nothing made ahead stays: each graph keeps the image it
// has and each font its cache, and the device with what it made goes.
bool DeviceHoldsEverything(const RenderBackend* device)
{
    if (MakeGraphImagesAhead() != 0) {
        return false;
    }
    if (device->device->restoreDevice() != 0) {
        DropGraphImagesMadeAhead();
        return false;
    }
    if (MakeFontCachesAhead() != 0) {
        DropGraphImagesMadeAhead();
        return false;
    }
    if (g_maskScreen.exists && BuildMaskScreen(1) != 0) {
        DropFontCachesMadeAhead();
        DropGraphImagesMadeAhead();
        return false;
    }
    return true;
}

// What a restart gives back into images made anew: the graphs' pictures (by the installed
// restore routine, which restores from the files when the application installed none; one of
// its own refills what it holds in memory, after a mode change as after a loss) and the
// models' textures. 0, or -1 when a model texture could not be given its picture again.
int32_t RefillRestartedImages()
{
    RunGraphRestore();
    return RestoreModelTextures();
}

// What the draw state holds that the renderer in use keeps in its own state (what a draw-state
// change tells it, and the blend graph) given to it again as it stands, on whichever renderer
// the restart ended.
void GiveDrawStateAgain(const RenderBackend* backend)
{
    const DrawSettings& s = g_drawSettings;
    const int32_t changes[] = {kRenderBlendInputs, kRenderFilterMode, kRenderFog};
    for (const int32_t change : changes) {
        backend->applyDrawState(change);
    }
    if (s.blendGraph != -1) {
        backend->selectBlendGraph(s.blendGraph, s.blendBorderPos, s.blendBorderRange);
    }
}

}  // namespace

int32_t RestartGraphicsDevice(int32_t modeChange, int32_t width, int32_t height, int32_t bits, int32_t refresh)
{
    const RenderBackend* before = CurrentRenderBackend();
    const ScreenMode modeBefore = CurrentScreenMode();
    DrawSettings& s = g_drawSettings;
    const int32_t target = s.drawTarget;
    // The camera the caller set: the draw-target selection below puts the default one in its
    // place, and the caller's comes back while the target keeps its size.
    const CameraState camera = KeepCamera();
    const int32_t targetWidth = s.drawTargetWidth;
    const int32_t targetHeight = s.drawTargetHeight;
    // What the device holds for the graphs belongs to the device that goes: released first,
    // made again on the new one.
    if (before->device != nullptr) {
        before->device->loseDevice();
    }
    ReleaseModelDeviceBuffers();
    ShutDownDirect3D();
    if (modeChange == 1) {
        StoreScreenMode(ScreenMode{width == -1 ? modeBefore.width : width, height == -1 ? modeBefore.height : height,
                                   bits == -1 ? modeBefore.bits : bits, refresh == -1 ? modeBefore.refresh : refresh});
    } else {
        ShutDownInput();  // it starts again at the next key query
    }
    int32_t started = StartDirect3D();
    const RenderBackend* now = CurrentRenderBackend();
    const bool sameScreen = ScreenWidth() == modeBefore.width && ScreenHeight() == modeBefore.height;
    if (started == 0 && now == before && now->device == nullptr && sameScreen) {
        return 0;  // the software screen never went away
    }
    // A device that comes back after another renderer starts its states anew; one that was
    // restarted keeps its cache, which is sent to it whole below. The software screen is
    // made again.
    bool screenMade = started == 0 && ((now == before && now->device != nullptr) || now->makeScreen() == 0);
    if (screenMade && now->device != nullptr && !DeviceHoldsEverything(now)) {
        // The device cannot hold everything the application holds (its texture budget is
        // stricter than the software screen's memory, on which graphs and fonts may have been
        // made since a fallback): it goes again, and the software renderer keeps them all.
        AppendLog(L"デバイスにすべてのグラフィックを作成できないため、ソフトウエア描画を続けます\n");
        now->device->loseDevice();
        ShutDownDirect3D();
        started = StartOnSoftwareRenderer(StartDirect3D);
        now = CurrentRenderBackend();
        screenMade = started == 0 && now->makeScreen() == 0;
    }
    if (!screenMade) {
        // No screen could be made: drawing must not go on without one. Graphics start again
        // on the software renderer (in the window, where the display no longer takes the
        // full-screen mode), and what the application held goes with them: the restart says
        // so, a line for each font, each graph and the mask screen, and fails. The fonts go
        // first, and their glyph caches' graphs with them: those are no graphs of the
        // application's.
        ReportEveryFontLost();
        const bool font = RememberStandardFont() == 1;
        DestroyAllFonts();
        ReportEveryGraphLost();
        if (g_maskScreen.exists) {
            AppendLog(L"グラフィックスを始め直すため、マスクスクリーンは失われます\n");
        }
        const ScreenMode shown = ShownScreenMode(g_screenSettings);
        ShutDownGraphics();
        if (StartOnSoftwareRenderer(InitializeGraphics) != 0 && !StartGraphicsInWindowAtLast(shown)) {
            FatalErrorExit(L"デバイスの再起動に失敗しました\n");
        }
        if (font) {
            RecreateStandardFont();
        }
        SelectDrawTargetAgain(target);
        return -1;
    }
    if (now != before) {
        before->releaseScreen();
    }
    // Every font keeps its handle, with the glyph cache the renderer in use draws from, empty
    // (on the device, made ahead), before the graphs move: a texture cache's graph that a
    // memory cache replaces goes with the old renderer rather than be made again on the new
    // one, and only the application's graphs are left to move. A font whose cache could not be
    // made is named in the log, and the restart fails.
    int32_t result = RecreateAllFonts();
    // Every graph keeps its handle and rectangle: an image another renderer made is made again,
    // empty, by the one in use (the device's made ahead, its own images given their textures
    // again). A graph that could not be kept is named in the log, and the restart fails.
    if (RemakeGraphImages() != 0) {
        result = -1;
    }
    // The mask screen's bytes are kept; what the renderer draws under the mask through is made
    // on the one in use, at the screen's size (on the device, ahead). A mask screen the
    // renderer refuses goes, with its line, and the restart fails.
    if (RestoreMaskScreen() != 0) {
        AppendLog(L"マスクスクリーンを作り直せなかったため、マスクスクリーンを削除しました\n");
        EndMaskScreen();
        result = -1;
    }
    SelectDrawTargetAgain(target);
    // Every state is sent to a new device, whose buffers are wiped; what it holds of the old
    // one's textures is forgotten, so the blend graph's comes back with the draw state.
    if (now->device != nullptr) {
        now->device->resumeDrawing();
    }
    GiveDrawStateAgain(now);
    if (RefillRestartedImages() != 0) {
        result = -1;
    }
    // The models' buffers go onto the new device once their textures are back.
    RebuildModelBaseBuffers();
    if (now->device != nullptr) {
        now->device->resendCoreStates();
    }
    if (s.drawTargetWidth == targetWidth && s.drawTargetHeight == targetHeight) {
        RestoreCamera(&camera);
    }
    return result;
}

int32_t RestartDeviceKeepingMode() { return RestartGraphicsDevice(0, -1, -1, -1, -1); }
