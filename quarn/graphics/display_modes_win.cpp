// The display's modes of 16 colour bits or more, listed on first use and freed with the
// renderers, the mode the display is in, and the table of calls they are read and changed by.
#include <windows.h>

#include "quarn/graphics/graphics_win.h"

namespace {

const DisplayOsApi kSystemDisplay = {
    .enumerate = EnumDisplaySettingsW,
    .change = ChangeDisplaySettingsW,
};
const DisplayOsApi* s_display = nullptr;  // null: the system's

const DisplayOsApi* Display() { return s_display != nullptr ? s_display : &kSystemDisplay; }

// A mode was set through the table and not given back yet.
bool s_displaySwitched = false;

DisplayModeEntry DisplayModeOf(const DEVMODEW& mode)
{
    return DisplayModeEntry{static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight),
                            static_cast<int>(mode.dmBitsPerPel), static_cast<int>(mode.dmDisplayFrequency)};
}

// The list, built on first use (process heap).
DisplayModeEntry* s_displayModes = nullptr;
int32_t s_displayModeCount = 0;

void BuildDisplayModeList()
{
    if (s_displayModes != nullptr) {
        return;
    }
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    int32_t count = 0;
    for (DWORD i = 0; Display()->enumerate(nullptr, i, &mode); ++i) {
        if (mode.dmBitsPerPel >= 16) {
            ++count;
        }
    }
    s_displayModeCount = 0;
    if (count == 0) {
        return;
    }
    s_displayModes = static_cast<DisplayModeEntry*>(HeapAlloc(GetProcessHeap(), 0, sizeof(DisplayModeEntry) * count));
    if (s_displayModes == nullptr) {
        return;
    }
    // The list is enumerated a second time; a mode that appeared since is left out.
    for (DWORD i = 0; s_displayModeCount < count && Display()->enumerate(nullptr, i, &mode); ++i) {
        if (mode.dmBitsPerPel >= 16) {
            s_displayModes[s_displayModeCount++] = DisplayModeOf(mode);
        }
    }
}
}  // namespace

const DisplayOsApi* SetDisplayOsApi(const DisplayOsApi* api)
{
    const DisplayOsApi* before = Display();
    s_display = api;
    s_displaySwitched = false;
    FreeDisplayModeList();
    return before;
}

LONG ChangeDisplayMode(DEVMODEW* mode, DWORD flags)
{
    const LONG result = Display()->change(mode, flags);
    if (mode == nullptr || result == DISP_CHANGE_SUCCESSFUL) {
        s_displaySwitched = mode != nullptr;
    }
    return result;
}

void GiveBackDisplayMode()
{
    if (s_displaySwitched) {
        ChangeDisplayMode(nullptr, 0);
    }
}

void FreeDisplayModeList()
{
    if (s_displayModes != nullptr) {
        HeapFree(GetProcessHeap(), 0, s_displayModes);
        s_displayModes = nullptr;
    }
    s_displayModeCount = 0;
}

int CountDisplayModes()
{
    BuildDisplayModeList();
    return s_displayModeCount;
}

DisplayModeEntry FetchDisplayMode(int index)
{
    BuildDisplayModeList();
    if (index < 0 || index >= s_displayModeCount) {
        return DisplayModeEntry{-1, -1, -1, -1};
    }
    return s_displayModes[index];
}

DisplayModeEntry CurrentDisplayMode()
{
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    if (!Display()->enumerate(nullptr, ENUM_CURRENT_SETTINGS, &mode)) {
        return DisplayModeEntry{-1, -1, -1, -1};
    }
    return DisplayModeOf(mode);
}

int32_t IsDisplayModeListed(const DisplayModeEntry& mode)
{
    BuildDisplayModeList();
    for (int32_t i = 0; i < s_displayModeCount; ++i) {
        const DisplayModeEntry& e = s_displayModes[i];
        if (e.width == mode.width && e.height == mode.height && e.colorBits == mode.colorBits &&
            (mode.refreshRate == 0 || e.refreshRate == mode.refreshRate)) {
            return 1;
        }
    }
    return 0;
}
