// The runtime: the library's start-up and shut-down sequences, the per-pass work of the message
// pump and the window messages that belong to the layers below it. It is the one part that
// knows every subsystem and calls each directly, in the order their start, end and pass work
// need, and composes graphics with the fonts. Its public entries (InitializeLibrary,
// PumpLibraryMessages, ChangeWindowMode, ConfigureScreenMode and the presents) are declared in
// quarn/quarn.h. Windows build only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "quarn/graphics/graphics.h"

// The whole start-up, in its fixed order; the caller holds the library lock. 0, or -1
// when the window, input or graphics could not start (or the screen is 24-bit), or when a
// quit (a close, the session's end) came in while it ran.
int32_t RunLibraryStartUp();
// Ends every subsystem in the reverse order of start-up. Does nothing before start-up has
// completed. Always 0.
int32_t RunLibraryShutDown();

// Fills the window's handler registry with the runtime's pump work and the handlers of the
// messages of sound and network (start-up does so before it makes the window).
void RegisterRuntimeWindowHandlers();
// The handlers of the messages that the screen answers (paint and display change) and of the
// front-screen timer; start-up registers them as graphics starts.
void RegisterScreenWindowHandlers();

// ---- Graphics with the fonts
// Graphics start (already started: 0 at once), then the font system's start. On failure
// graphics are ended again (the fonts first) and -1 returned.
int32_t InitializeGraphics();
// The fonts end, then graphics. Always 0.
int32_t ShutDownGraphics();
// A screen-mode change: -1 keeps a value. With force 0 an unchanged mode does nothing. Graphics
// restart in the new mode (a full-screen 320 x 240 falling back to 640 x 480) and the standard
// font is made again as it was: 0. A mode that cannot be made puts the screen back in the mode
// and window state it was in, or failing that in 640 x 480 x 16, or failing that in a window on
// the software renderer (only where none of these starts does the program end): -1, with the
// line saying so.
int32_t ApplyScreenModeChange(int32_t width, int32_t height, int32_t bits, int32_t force, int32_t refresh);
// Redoes the screen mode with every value kept, forced: a window-mode change, which has set the
// window mode already; a failure goes back to the one given.
int32_t RedoScreenMode(int32_t windowedBefore);
// 1 when full screen can show the mode (320 x 240 standing for a doubled screen): the display
// lists, read afresh, the modes it is shown in whole (size, colour bits and, unless 0, refresh
// rate): that mode, or 640 x 480 for 320 x 240 (the software renderer also wants 320 x 240
// listed). Otherwise 0, with the line naming the mode missing.
int32_t CanShowFullScreen(const ScreenMode& mode);
// Sets the screen to be shown in a window at the mode given, not doubled, restyling the window:
// where full screen cannot be made, the window at the desktop's own mode takes its place.
void TakeWindowMode(const ScreenMode& mode);
// Ends the device and starts it again, with the mode given (mode change 1; -1 keeps a value)
// or the current one (0), and brings graphs, fonts and device states back. When the device
// does not come back, graphics end and start again on the software screen (graphs are lost),
// in a window where full screen cannot be made again; when not even that starts, the fatal
// exit.
int32_t RestartGraphicsDevice(int32_t modeChange, int32_t width, int32_t height, int32_t bits, int32_t refresh);
// A lost device: RestartGraphicsDevice(0, -1, -1, -1, -1), and its result.
int32_t RestartDeviceKeepingMode();
// WM_PAINT after start-up: presents the area when the back screen is the draw target, without
// waiting for the vertical blank.
int32_t PaintScreenArea(const RECT* area);
// The front-screen timer's work: re-presents while the front screen is the draw target.
void CALLBACK RefreshFrontScreen(HWND window, UINT message, UINT_PTR id, DWORD time);
