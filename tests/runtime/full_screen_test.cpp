// Full screen as the display allows it: at start-up, in the switch from the window, in a change
// of mode while in full screen and in the device's restart when the program is activated again,
// over a display of the test's own (the modes it lists and those it takes).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "quarn/core/core.h"
#include "quarn/core/screen_settings.h"
#include "quarn/font/font.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics_win.h"
#include "quarn/quarn.h"
#include "quarn/runtime/runtime.h"
#include "quarn/system/system.h"
#include "tests/core/log_capture.h"
#include "tests/core/os_fault_sweep.h"

namespace {

struct LibraryStartUp : ::testing::Test {
    void SetUp() override
    {
        EnableLogFile(0);
        ChangeWindowMode(1);
        AssignWindowTitle(L"QuarnFullScreenTest");
    }
    // A failed assertion leaves the library up: the next test starts it afresh.
    void TearDown() override
    {
        SetDisplayOsApi(nullptr);
        RunLibraryShutDown();
    }
};

// A display of the test's own: the modes it lists and those it takes, which differ for a display
// that refuses a mode it lists; a change that takes a mode is told to the window as the system
// tells it.
struct TestDisplay {
    std::vector<DisplayModeEntry> lists;
    std::vector<DisplayModeEntry> takes;
    DEVMODEW desktop;
    DEVMODEW current;
    int changes;
};
TestDisplay s_display;

DEVMODEW DisplayMode(const DisplayModeEntry& entry)
{
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    mode.dmPelsWidth = static_cast<DWORD>(entry.width);
    mode.dmPelsHeight = static_cast<DWORD>(entry.height);
    mode.dmBitsPerPel = static_cast<DWORD>(entry.colorBits);
    mode.dmDisplayFrequency = static_cast<DWORD>(entry.refreshRate);
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
    return mode;
}

// The mode among these, at any rate where refresh is 0.
const DisplayModeEntry* FindMode(const std::vector<DisplayModeEntry>& modes, int width, int height, int bits,
                                 int refresh)
{
    for (const DisplayModeEntry& m : modes) {
        if (m.width == width && m.height == height && m.colorBits == bits &&
            (refresh == 0 || m.refreshRate == refresh)) {
            return &m;
        }
    }
    return nullptr;
}

// Each size at 16 and 32 bits, 60 Hz.
std::vector<DisplayModeEntry> ModesOfSizes(const std::vector<std::pair<int, int>>& sizes)
{
    std::vector<DisplayModeEntry> modes;
    for (const auto& [width, height] : sizes) {
        modes.push_back({width, height, 16, 60});
        modes.push_back({width, height, 32, 60});
    }
    return modes;
}

BOOL WINAPI EnumerateTestDisplay(LPCWSTR, DWORD index, DEVMODEW* mode)
{
    if (index == ENUM_CURRENT_SETTINGS) {
        *mode = s_display.current;
        return TRUE;
    }
    if (index >= s_display.lists.size()) return FALSE;
    *mode = DisplayMode(s_display.lists[index]);
    return TRUE;
}

LONG WINAPI ChangeTestDisplay(DEVMODEW* mode, DWORD)
{
    ++s_display.changes;
    DEVMODEW next = s_display.desktop;
    if (mode != nullptr) {
        const int refresh = mode->dmFields & DM_DISPLAYFREQUENCY ? static_cast<int>(mode->dmDisplayFrequency) : 0;
        const DisplayModeEntry* taken = FindMode(s_display.takes, static_cast<int>(mode->dmPelsWidth),
                                                 static_cast<int>(mode->dmPelsHeight),
                                                 static_cast<int>(mode->dmBitsPerPel), refresh);
        if (taken == nullptr) return DISP_CHANGE_BADMODE;
        next = DisplayMode(*taken);
    }
    const bool changed = next.dmPelsWidth != s_display.current.dmPelsWidth ||
                         next.dmPelsHeight != s_display.current.dmPelsHeight ||
                         next.dmBitsPerPel != s_display.current.dmBitsPerPel;
    s_display.current = next;
    if (changed && QueryMainWindow() != nullptr) {
        PostMessageW(QueryMainWindow(), WM_DISPLAYCHANGE, next.dmBitsPerPel,
                     MAKELPARAM(next.dmPelsWidth, next.dmPelsHeight));
    }
    return DISP_CHANGE_SUCCESSFUL;
}

const DisplayOsApi kTestDisplay = {.enumerate = EnumerateTestDisplay, .change = ChangeTestDisplay};

// The mode the real display is in: the desktop's, which the test display starts in.
DEVMODEW DesktopMode()
{
    DEVMODEW desktop{};
    desktop.dmSize = sizeof(desktop);
    EXPECT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &desktop));
    return desktop;
}

// A full-screen screen on each renderer: software in 640 x 480, the device in a doubled
// 320 x 240, whose display mode goes through the display's calls as the software one's does.
const struct ScreenOn {
    int hardware, width, height;
} kEachRenderer[] = {{0, 640, 480}, {1, 320, 240}};

// The ways into a full-screen mode: start-up in it, the switch from the window, and a change of
// mode while in full screen (at the desktop's own mode).
enum class FullScreenPath { kAtStartUp, kFromTheWindow, kInFullScreen };

// A full-screen mode asked of a display. Bits 0: none configured (the library's 16).
struct FullScreenRow {
    std::string what;
    int width, height, bits, refresh;
    std::vector<DisplayModeEntry> lists;  // when the mode is asked for
    std::vector<DisplayModeEntry> takes;
    // What it listed when the library read the list, where that was another list; the run-time
    // paths only.
    std::vector<DisplayModeEntry> listedBefore;
    // In full screen, the display takes the mode it is in (the desktop's), unless it refuses that
    // one too.
    bool takesItsOwn = true;
    // The paths it is asked on; all by default.
    std::vector<FullScreenPath> paths = {FullScreenPath::kAtStartUp, FullScreenPath::kFromTheWindow,
                                         FullScreenPath::kInFullScreen};
};

FullScreenRow Row(std::string what, int width, int height, int bits, int refresh, std::vector<DisplayModeEntry> lists,
                  std::vector<DisplayModeEntry> takes)
{
    FullScreenRow row;
    row.what = std::move(what);
    row.width = width;
    row.height = height;
    row.bits = bits;
    row.refresh = refresh;
    row.lists = std::move(lists);
    row.takes = std::move(takes);
    return row;
}

enum class FullScreenOutcome {
    kMade,          // full screen in the mode
    kRefused,       // refused before anything is changed, with the line naming the mode missing
    kWentBack,      // tried and refused by the display: the mode and window state it was in again
    kWindowAtLast,  // not even that: the window on the software renderer
};

struct FullScreenExpectation {
    FullScreenOutcome outcome;
    DisplayModeEntry missing;  // kRefused
    bool rateKept;             // kMade: at the rate asked for
};

// What full screen makes of a row: the display must list the mode the screen is shown in, whole
// (640 x 480 for a doubled 320 x 240, which the software renderer also wants listed itself), and
// take it. A device makes the desktop's own mode itself (Wine's device here: the display of this
// test is not asked), and cannot make any other (Xvfb has one), so the software renderer and this
// display decide there.
FullScreenExpectation ExpectFullScreen(const FullScreenRow& row, FullScreenPath path, int hardware, int bits,
                                       const DEVMODEW& desktop, const std::vector<DisplayModeEntry>& lists,
                                       const std::vector<DisplayModeEntry>& takes)
{
    const int desktopWidth = static_cast<int>(desktop.dmPelsWidth);
    const int desktopHeight = static_cast<int>(desktop.dmPelsHeight);
    const bool doubled = row.width == 320 && row.height == 240;
    std::vector<DisplayModeEntry> needed;
    if (doubled) {
        if (!hardware) needed.push_back({320, 240, bits, 0});
        needed.push_back({640, 480, bits, row.refresh});
    } else {
        needed.push_back({row.width, row.height, bits, row.refresh});
    }
    for (const DisplayModeEntry& need : needed) {
        if (FindMode(lists, need.width, need.height, need.colorBits, need.refreshRate) == nullptr) {
            return {FullScreenOutcome::kRefused, need, false};
        }
    }
    const DisplayModeEntry& shown = needed.back();
    const bool deviceItself = hardware && shown.width == desktopWidth && shown.height == desktopHeight && bits == 32 &&
                              !doubled;
    if (deviceItself || FindMode(takes, shown.width, shown.height, bits, 0) != nullptr) {
        const bool rateKept = deviceItself || FindMode(takes, shown.width, shown.height, bits, row.refresh) != nullptr;
        return {FullScreenOutcome::kMade, {}, rateKept};
    }
    if (path != FullScreenPath::kInFullScreen || hardware ||
        FindMode(takes, desktopWidth, desktopHeight, 32, 0) != nullptr) {
        return {FullScreenOutcome::kWentBack, {}, false};
    }
    return {FullScreenOutcome::kWindowAtLast, {}, false};
}

// Full screen is shown in a display mode the display lists, whole: its size (640 x 480 for a
// 320 x 240 screen, shown doubled; the software renderer also wants 320 x 240 listed), its colour
// bits and its rate. Every screen size, colour depth (the default too) and rate, on both
// renderers, on displays with and without the mode, on one that refuses a mode it lists and on
// one whose list changed since it was read, at start-up, in a switch from the window and in a
// change of mode in full screen: full screen is had, or refused with its line while the program
// stays as it was (start-up in the window), or, where the display refuses what it lists, the
// screen goes back to the mode and window state it was in; never the fatal exit.
TEST_F(LibraryStartUp, FullScreenOnlyInADisplayModeTheDisplayLists)
{
    const DEVMODEW desktop = DesktopMode();
    ASSERT_FALSE(HasFailure());
    const int desktopWidth = static_cast<int>(desktop.dmPelsWidth);
    const int desktopHeight = static_cast<int>(desktop.dmPelsHeight);
    const DisplayModeEntry desktopMode{desktopWidth, desktopHeight, 32, 60};

    std::vector<FullScreenRow> rows;
    // Sizes, on displays with and without 640 x 480 and with and without the size.
    const std::pair<int, int> screens[] = {{320, 240}, {640, 480}, {desktopWidth, desktopHeight}, {300, 60}};
    for (const auto& [width, height] : screens) {
        for (const bool with640 : {false, true}) {
            for (const bool withSize : {false, true}) {
                const bool is640 = width == 640 && height == 480;
                if (is640 && withSize != with640) continue;  // the same list
                std::vector<std::pair<int, int>> sizes;
                if (with640) sizes.push_back({640, 480});
                if (withSize && !is640) sizes.push_back({width, height});
                rows.push_back(Row(std::to_string(width) + " x " + std::to_string(height) + " on a display with" +
                                       (with640 ? "" : "out") + " 640 x 480 and with" + (withSize ? "" : "out") +
                                       " the size",
                                   width, height, 32, 0, ModesOfSizes(sizes), ModesOfSizes(sizes)));
                rows.back().paths = {FullScreenPath::kAtStartUp, FullScreenPath::kFromTheWindow};
            }
        }
    }
    const std::vector<DisplayModeEntry> only32{desktopMode};
    const std::vector<DisplayModeEntry> only640x32{{640, 480, 32, 60}};
    const std::vector<DisplayModeEntry> rates{{640, 480, 32, 60}, {640, 480, 32, 75}};
    // Colour depths: none configured (16, at start-up), 8 (which no display lists), 16 and 32.
    for (const auto& modes : {only640x32, ModesOfSizes({{640, 480}})}) {
        rows.push_back(
            Row(std::string("none configured, 640 x 480 at ") + (modes.size() == 1 ? "32 bits" : "16 and 32"), 640, 480,
                0, 0, modes, modes));
        rows.back().paths = {FullScreenPath::kAtStartUp};
    }
    for (const int bits : {8, 16, 32}) {
        rows.push_back(Row(std::to_string(bits) + " bits, the desktop's size only at 32 bits", desktopWidth,
                           desktopHeight, bits, 0, only32, only32));
    }
    rows.back().paths = {FullScreenPath::kAtStartUp, FullScreenPath::kFromTheWindow};  // in full screen: no change
    // Rates (any, 0, is asked in the rows above): one listed, one not, one listed that the display
    // refuses (the switch takes the mode at the display's rate then, which a change of mode in
    // full screen tells by -1: not the mode asked for).
    for (const int refresh : {60, 75}) {
        rows.push_back(
            Row(std::to_string(refresh) + " Hz, listed at 60 Hz", 640, 480, 32, refresh, only640x32, only640x32));
    }
    rows.push_back(Row("75 Hz, listed at 60 and 75 Hz and taken at 60", 640, 480, 32, 75, rates, only640x32));
    // A display that refuses the modes it lists, in full screen the one it is in too.
    rows.push_back(Row("a display that refuses 640 x 480", 640, 480, 32, 0, ModesOfSizes({{640, 480}}), {}));
    rows.push_back(Row("a display that refuses 320 x 240 and 640 x 480", 320, 240, 32, 0,
                       ModesOfSizes({{320, 240}, {640, 480}}), {}));
    rows.push_back(
        Row("a display that refuses 640 x 480 and the mode it is in", 640, 480, 32, 0, ModesOfSizes({{640, 480}}), {}));
    rows.back().takesItsOwn = false;
    rows.back().paths = {FullScreenPath::kInFullScreen};
    // A list that changed since the library read it.
    rows.push_back(Row("640 x 480 gone from the list since it was read", 640, 480, 32, 0, ModesOfSizes({{800, 600}}),
                       ModesOfSizes({{800, 600}})));
    rows.back().listedBefore = ModesOfSizes({{640, 480}, {800, 600}});
    rows.push_back(Row("800 x 600 come into the list since it was read", 800, 600, 32, 0,
                       ModesOfSizes({{640, 480}, {800, 600}}), ModesOfSizes({{640, 480}, {800, 600}})));
    rows.back().listedBefore = ModesOfSizes({{640, 480}});
    for (const std::size_t stale : {rows.size() - 2, rows.size() - 1}) {
        rows[stale].paths = {FullScreenPath::kFromTheWindow, FullScreenPath::kInFullScreen};
    }

    const int hardwareBefore = IsHardwareRenderingRequested();
    const FullScreenPath paths[] = {FullScreenPath::kAtStartUp, FullScreenPath::kFromTheWindow,
                                    FullScreenPath::kInFullScreen};
    const char* const pathNames[] = {"start-up", "from the window", "in full screen"};
    for (const FullScreenPath path : paths) {
        const bool atStartUp = path == FullScreenPath::kAtStartUp;
        for (const int hardware : {0, 1}) {
            ASSERT_EQ(RequestHardwareRendering(hardware), 0);
            if (!atStartUp) {
                ChangeWindowMode(1);
                ASSERT_EQ(InitializeLibrary(), 0);
            }
            for (const FullScreenRow& row : rows) {
                if (std::find(row.paths.begin(), row.paths.end(), path) == row.paths.end()) continue;
                SCOPED_TRACE(testing::Message() << pathNames[static_cast<int>(path)] << ", "
                                                << (hardware ? "device, " : "software, ") << row.what);
                std::vector<DisplayModeEntry> lists = row.lists;
                std::vector<DisplayModeEntry> takes = row.takes;
                if (path == FullScreenPath::kInFullScreen) {
                    if (!FindMode(lists, desktopWidth, desktopHeight, 32, 60)) lists.push_back(desktopMode);
                    if (row.takesItsOwn && !FindMode(takes, desktopWidth, desktopHeight, 32, 60)) {
                        takes.push_back(desktopMode);
                    }
                }
                LogCapture log;
                int result = 0;
                int graph = -1;
                int keyInput = -1;
                int bits = row.bits != 0 ? row.bits : kDefaultColorBits;
                int rendererBefore = hardware;
                const int fontSize = 23;
                if (atStartUp) {
                    if (row.bits == 0) {
                        ResetScreenSettings();
                        ASSERT_EQ(RequestHardwareRendering(hardware), 0);
                    } else {
                        ConfigureScreenMode(row.width, row.height, row.bits, row.refresh);
                    }
                    s_display = TestDisplay{lists, takes, desktop, desktop, 0};
                    SetDisplayOsApi(&kTestDisplay);
                    ChangeWindowMode(0);
                    ASSERT_EQ(InitializeLibrary(), 0);
                } else {
                    if (path == FullScreenPath::kFromTheWindow) {
                        // A windowed device keeps the desktop's bits, which that call's result tells.
                        ConfigureScreenMode(row.width, row.height, bits, row.refresh);
                        s_display = TestDisplay{row.listedBefore.empty() ? lists : row.listedBefore, takes, desktop,
                                                desktop, 0};
                        SetDisplayOsApi(&kTestDisplay);
                    } else {
                        // Full screen at the desktop's own mode first.
                        ASSERT_EQ(ConfigureScreenMode(desktopWidth, desktopHeight, 32, 0), 0);
                        s_display = TestDisplay{row.listedBefore.empty() ? std::vector<DisplayModeEntry>{desktopMode}
                                                                         : row.listedBefore,
                                                {desktopMode},
                                                desktop,
                                                desktop,
                                                0};
                        if (!row.listedBefore.empty()) s_display.lists.push_back(desktopMode);
                        SetDisplayOsApi(&kTestDisplay);
                        ASSERT_EQ(ChangeWindowMode(0), 0);
                        ASSERT_EQ(IsWindowedMode(), 0);
                    }
                    CountDisplayModes();  // the application reads the list
                    s_display.lists = lists;
                    s_display.takes = takes;
                    s_display.changes = 0;
                    graph = CreateBlankGraph(16, 16);
                    ASSERT_GE(graph, 0);
                    keyInput = CreateKeyInput(8, 0);
                    ASSERT_GE(keyInput, 0);
                    EXPECT_EQ(SetStandardFontSize(fontSize), 0);
                    rendererBefore = g_screenSettings.hardwareActive;
                    if (path == FullScreenPath::kFromTheWindow) {
                        bits = GetConfiguredColorBits();  // a windowed device takes the desktop's
                        result = ChangeWindowMode(0);
                    } else {
                        result = ConfigureScreenMode(row.width, row.height, bits, row.refresh);
                    }
                }
                const FullScreenExpectation expected = ExpectFullScreen(row, path, hardware, bits, desktop, lists,
                                                                        takes);
                const FullScreenOutcome outcome = expected.outcome;
                const bool inFullScreen = path == FullScreenPath::kInFullScreen;
                const bool full = outcome == FullScreenOutcome::kMade ||
                                  (inFullScreen && outcome != FullScreenOutcome::kWindowAtLast);
                const bool made = outcome == FullScreenOutcome::kMade;
                const bool doubled = row.width == 320 && row.height == 240;
                EXPECT_EQ(result, atStartUp || (made && (expected.rateKept || !inFullScreen)) ? 0 : -1);
                EXPECT_EQ(IsWindowedMode(), full ? 0 : 1);
                EXPECT_EQ(g_screenSettings.started, 1);
                EXPECT_EQ((GetWindowLongW(QueryMainWindow(), GWL_STYLE) & WS_CAPTION) != 0, !full);
                int width = 0;
                int height = 0;
                QueryScreenSizeAndDepth(&width, &height, nullptr);
                EXPECT_EQ(width, made || !inFullScreen ? row.width : desktopWidth);
                EXPECT_EQ(height, made || !inFullScreen ? row.height : desktopHeight);
                if (made) {
                    EXPECT_EQ(g_screenSettings.doubled, doubled ? 1 : 0);
                } else if (outcome == FullScreenOutcome::kWindowAtLast) {
                    EXPECT_EQ(g_screenSettings.hardwareActive, 0);
                } else {
                    EXPECT_EQ(g_screenSettings.hardwareActive, rendererBefore);
                }
                const bool refused = outcome == FullScreenOutcome::kRefused;
                if (refused) {
                    const DisplayModeEntry& missing = expected.missing;
                    wchar_t rate[32] = L"";
                    if (missing.refreshRate != 0) std::swprintf(rate, 32, L" %d Hz", missing.refreshRate);
                    wchar_t refusal[160];
                    std::swprintf(refusal, 160,
                                  L"ディスプレイに %d x %d %d bit%ls "
                                  L"の画面モードがないため、フルスクリーンモードに変更できません",
                                  missing.width, missing.height, missing.colorBits, rate);
                    EXPECT_TRUE(log.Contains(refusal)) << testing::PrintToString(log.Joined());
                    EXPECT_EQ(s_display.changes, 0) << "nothing was tried";
                } else {
                    EXPECT_FALSE(log.Contains(L"の画面モードがないため")) << testing::PrintToString(log.Joined());
                }
                EXPECT_EQ(log.Contains(L"画面モードを変更できなかったため、元の画面モードに戻します\n"),
                          !atStartUp && !made && !refused);
                EXPECT_EQ(log.Contains(L"フルスクリーンモードで画面を作成できないため、ウインドウモードで起動します\n"),
                          atStartUp && outcome == FullScreenOutcome::kWentBack);
                EXPECT_EQ(log.Contains(L"ウインドウモードのソフトウエア描画で画面を作成します\n"),
                          outcome == FullScreenOutcome::kWindowAtLast);
                if (!atStartUp) {
                    // As a mode change leaves them: graphs end with the screen, the standard font
                    // is made again at its size, key inputs stay.
                    EXPECT_EQ(TestGraphHandle(graph), refused ? 1 : 0);
                    const FontRecord* font = GetFontRecord(GetStandardFontHandle());
                    ASSERT_NE(font, nullptr);
                    EXPECT_EQ(font->size, fontSize);
                    EXPECT_EQ(QueryKeyInputEnd(keyInput), 0);
                    EXPECT_EQ(DeleteKeyInput(keyInput), 0);
                }
                EXPECT_EQ(WipeDrawScreen(nullptr), 0);
                EXPECT_EQ(PresentScreen(), 0);
                EXPECT_EQ(ChangeWindowMode(1), 0);
                EXPECT_EQ(IsWindowedMode(), 1);
                if (atStartUp) {
                    EXPECT_EQ(RunLibraryShutDown(), 0);
                }
                EXPECT_EQ(s_display.current.dmPelsWidth, desktop.dmPelsWidth) << "the display's own mode again";
                EXPECT_EQ(s_display.current.dmPelsHeight, desktop.dmPelsHeight);
                SetDisplayOsApi(nullptr);
            }
            if (!atStartUp) {
                EXPECT_EQ(RunLibraryShutDown(), 0);
            }
        }
    }
    ConfigureScreenMode(640, 480, 16, 0);
    RequestHardwareRendering(hardwareBefore);
}

// Full screen that the display no longer takes when the program is activated again (another
// monitor, a mode changed while it was away): the device's restart cannot make it, and the
// screen comes up in the window at the desktop's own mode, on the software renderer, graphs
// lost as a failed restart loses them, where the program ended. The device is had in a doubled
// 320 x 240, whose display mode this display makes.
TEST_F(LibraryStartUp, FullScreenTheDisplayNoLongerTakesGoesToTheWindowOnActivation)
{
    const DEVMODEW desktop = DesktopMode();
    ASSERT_FALSE(HasFailure());
    const int hardwareBefore = IsHardwareRenderingRequested();
    for (const ScreenOn& start : kEachRenderer) {
        SCOPED_TRACE(start.hardware ? "device" : "software");
        ASSERT_EQ(RequestHardwareRendering(start.hardware), 0);
        const std::vector<DisplayModeEntry> modes = ModesOfSizes({{320, 240}, {640, 480}});
        s_display = TestDisplay{modes, modes, desktop, desktop, 0};
        ConfigureScreenMode(start.width, start.height, 32, 0);
        SetDisplayOsApi(&kTestDisplay);
        ChangeWindowMode(0);
        ASSERT_EQ(InitializeLibrary(), 0);
        ASSERT_EQ(IsWindowedMode(), 0);
        ASSERT_EQ(g_screenSettings.hardwareActive, start.hardware);
        EXPECT_EQ(SetStandardFontSize(23), 0);
        const int graph = CreateBlankGraph(16, 16);
        ASSERT_GE(graph, 0);
        LogCapture log;
        s_display.lists.clear();
        s_display.takes.clear();
        SendMessageW(QueryMainWindow(), WM_ACTIVATE, WA_ACTIVE, 0);
        EXPECT_TRUE(log.Contains(L"ウインドウモードのソフトウエア描画で画面を作成します\n"))
            << testing::PrintToString(log.Joined());
        EXPECT_EQ(IsWindowedMode(), 1);
        EXPECT_EQ(g_screenSettings.started, 1);
        EXPECT_EQ(g_screenSettings.hardwareActive, 0);
        EXPECT_NE(GetWindowLongW(QueryMainWindow(), GWL_STYLE) & WS_CAPTION, 0);
        int width = 0;
        int height = 0;
        QueryScreenSizeAndDepth(&width, &height, nullptr);
        EXPECT_EQ(width, start.width);
        EXPECT_EQ(height, start.height);
        EXPECT_EQ(TestGraphHandle(graph), 0);
        const FontRecord* font = GetFontRecord(GetStandardFontHandle());
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->size, 23);
        EXPECT_EQ(s_display.current.dmPelsWidth, desktop.dmPelsWidth) << "the display's own mode again";
        EXPECT_EQ(WipeDrawScreen(nullptr), 0);
        EXPECT_EQ(PresentScreen(), 0);
        EXPECT_EQ(PumpLibraryMessages(), 0);
        EXPECT_EQ(RunLibraryShutDown(), 0);
        ChangeWindowMode(1);
        SetDisplayOsApi(nullptr);
    }
    ConfigureScreenMode(640, 480, 16, 0);
    RequestHardwareRendering(hardwareBefore);
}

// Whether the failing call was the one giving the display back its own mode.
bool s_giveBackFailed = false;

// Each call to the display failing in turn, over the switch to full screen, an activation there
// (the device's restart) and the switch back, on both renderers (the device's in a doubled
// 320 x 240, whose display mode goes through those calls): each switch made or refused as a
// whole, the program never ended, every block given back, and the window at the display's own
// mode at the end, unless giving it back was the call that failed.
TEST_F(LibraryStartUp, EveryFailingDisplayCallLeavesTheScreenWhole)
{
    const DEVMODEW desktop = DesktopMode();
    ASSERT_FALSE(HasFailure());
    const int hardwareBefore = IsHardwareRenderingRequested();
    for (const ScreenOn& screen : kEachRenderer) {
        SCOPED_TRACE(screen.hardware ? "device" : "software");
        // The one mode either is shown in, so that the runs are as few as the calls.
        const std::vector<DisplayModeEntry> modes{{640, 480, 32, 60}};
        s_display = TestDisplay{modes, modes, desktop, desktop, 0};
        ASSERT_EQ(RequestHardwareRendering(screen.hardware), 0);
        ConfigureScreenMode(screen.width, screen.height, 32, 0);
        ASSERT_EQ(InitializeLibrary(), 0);
        // Once round first: what start-up alone makes is not counted against the runs.
        SetDisplayOsApi(&kTestDisplay);
        ASSERT_EQ(ChangeWindowMode(0), 0);
        ASSERT_EQ(ChangeWindowMode(1), 0);
        test::OsFaultSweep<DisplayOsApi> sweep;
        sweep.name = "display";
        sweep.inner = &kTestDisplay;
        sweep.install = SetDisplayOsApi;
        sweep.calls = {
            test::Failing<&DisplayOsApi::enumerate>("enumerate",
                                                    [](LPCWSTR, DWORD, DEVMODEW*) -> BOOL { return FALSE; }),
            test::Failing<&DisplayOsApi::change>("change",
                                                 [](DEVMODEW* mode, DWORD) -> LONG {
                                                     s_giveBackFailed = mode == nullptr;
                                                     return DISP_CHANGE_FAILED;
                                                 }),
        };
        sweep.run = [&](const test::OsFault& fault) {
            s_giveBackFailed = false;
            const int result = ChangeWindowMode(0);
            EXPECT_EQ(IsWindowedMode(), result == 0 ? 0 : 1);
            if (fault.call == nullptr) {
                EXPECT_EQ(result, 0);
            }
            EXPECT_EQ(g_screenSettings.started, 1);
            if (!IsWindowedMode()) {
                SendMessageW(QueryMainWindow(), WM_ACTIVATE, WA_ACTIVE, 0);
                EXPECT_EQ(g_screenSettings.started, 1);
            }
            EXPECT_EQ(ChangeWindowMode(1), 0);
            EXPECT_EQ(IsWindowedMode(), 1);
            EXPECT_EQ(g_screenSettings.started, 1);
            EXPECT_EQ(WipeDrawScreen(nullptr), 0);
            EXPECT_EQ(PresentScreen(), 0);
            if (!s_giveBackFailed) {
                EXPECT_EQ(s_display.current.dmPelsWidth, desktop.dmPelsWidth) << "the display's own mode again";
            }
            s_display.current = desktop;
        };
        EXPECT_GT(test::SweepFailingOsCalls(sweep), 0u);
        EXPECT_EQ(RunLibraryShutDown(), 0);
    }
    ConfigureScreenMode(640, 480, 16, 0);
    RequestHardwareRendering(hardwareBefore);
}

}  // namespace
