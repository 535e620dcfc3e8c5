// The screen's Windows half: the renderers' start and end, the draw target's timer, present
// and its pacing, and the display's modes. Starting graphics also starts the fonts, a mode change
// re-creates the standard font and the public present draws the on-screen log first: those
// compositions are the runtime's, which calls the functions here and the font layer's in turn.
// Windows build only.
#pragma once

#include <windows.h>

#include <ddraw.h>

#include <cstdint>

#include "quarn/core/required_slot.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics.h"
#include "quarn/system/system.h"

// The window timer that re-presents the front screen while it is the draw target.
constexpr UINT_PTR kFrontScreenTimerId = 32767;
constexpr UINT kFrontScreenTimerMs = 32;

// ---- Start, end and the device
// Results of StartGraphicsCore.
enum {
    kGraphicsStarted = 0,         // started now: the fonts start next
    kGraphicsAlreadyStarted = 1,  // nothing done
    kGraphicsDeviceFailed = -1,   // the caller ends graphics, then the renderer's device
    kGraphicsScreenFailed = -2,   // the caller ends graphics
};
// Graphics start without the fonts: screen defaults, the device, the screen images and the
// draw settings.
// The screen size the application configured (the back buffer's and the software screen's).
int32_t ScreenWidth();
int32_t ScreenHeight();

int32_t StartGraphicsCore();
// Graphics end without the fonts: graphs, the front-screen timer, the device and the screen
// images. Does nothing before graphics have started. Always 0.
int32_t ShutDownGraphicsCore();
// The renderer's start: "d3d9.dll" and the vertical-blank object, then each back end of the
// start order until one starts (device back ends skipped when the software renderer was asked
// for). 0, or -1 when the module or the object could not be had or no back end started.
int32_t StartDirect3D();
// Its end: the back end in use stopped (a lock of its draw target first), the display's own
// mode given back, the fallback back end in use, the vertical-blank object and the module
// released. Always 0.
int32_t ShutDownDirect3D();
int32_t CreateDirectDrawObject();
// Begins making the DirectDraw object on a thread of its own; the next CreateDirectDrawObject
// takes it (with the same results and log lines as making it there). Once per object.
void BeginDirectDrawAhead();
// Waits for an object begun ahead and releases it: for a start-up that fails before graphics.
void DiscardDirectDrawAhead();
// The vertical-blank object, or null.
IDirectDraw7* GetDirectDrawObject();
// Zero-fills the record and returns it.
DDCAPS* ClearDirectDrawCaps(DDCAPS* caps);
// The run-time loaded "d3d9.dll", for the Direct3D 9 back end.
HMODULE GetDirect3DModule();

int32_t ResetDrawSettings();

int32_t IsFullScreenMode();
int32_t ReturnZero();

// ---- Present and its pacing
// The present without the on-screen log: -1 before start-up or once the program quits.
int32_t PresentScreenCore(const RECT* area);
int32_t MeasureRefreshPeriod();
int32_t WaitForVerticalBlankPaced();

// ---- Screen modes
// The display's modes and their change: the screen's calls onto the system's display settings
// (EnumDisplaySettingsW and ChangeDisplaySettingsW of the primary display), one table, in whose
// place tests put a display of their own.
struct DisplayOsApi {
    // The mode of the index, or of ENUM_CURRENT_SETTINGS: nonzero with the mode, 0 past the list.
    RequiredSlot<BOOL WINAPI(LPCWSTR device, DWORD index, DEVMODEW* mode)> enumerate;
    // A mode with its flags, or null for the one the display keeps: DISP_CHANGE_*.
    RequiredSlot<LONG WINAPI(DEVMODEW* mode, DWORD flags)> change;
};
// Puts a display in place of the system's (null: the system's again) and forgets the list of
// modes read from the one before, and any mode set on it; returns the one before.
const DisplayOsApi* SetDisplayOsApi(const DisplayOsApi* api);
// Changes the display's mode through the table; null gives the display back the mode it keeps.
LONG ChangeDisplayMode(DEVMODEW* mode, DWORD flags);
// Gives the display back the mode it keeps when a change through the table left it in another.
void GiveBackDisplayMode();
int32_t SwitchDisplaySettings();
// 1 when the list holds the mode: its size and colour bits, and its refresh rate unless that is
// 0 (any).
int32_t IsDisplayModeListed(const DisplayModeEntry& mode);
// The display's mode as it stands, or -1 in every field when it cannot be read.
DisplayModeEntry CurrentDisplayMode();
int32_t SetDisplayFallbackFlag(int32_t flag);
// Frees the display-mode list (it is built again on its next use).
void FreeDisplayModeList();
// The mode the screen settings hold now, and storing one into them.
ScreenMode CurrentScreenMode();
void StoreScreenMode(const ScreenMode& mode);

// ---- What the window's messages ask of the screen
int32_t HasDirectDraw();
int32_t HasGraphRestoreRoutine();
