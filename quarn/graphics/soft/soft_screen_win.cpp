// The software screen's Windows half: its start (the display mode in full screen, the refresh
// period) and its present through GDI.
#include <windows.h>

#include <cstddef>

#include "quarn/graphics/graphics_win.h"
#include "quarn/graphics/soft/soft_backend.h"

// The present's header is handed to GDI as a BITMAPINFO with three colour masks after it.
static_assert(sizeof(ScreenDibHeader) == sizeof(BITMAPINFOHEADER) + 3 * sizeof(DWORD), "DIB header layout");
// These checks keep the fields GDI reads at the same offsets they have in BITMAPINFOHEADER, so the
// cast further down reads the right fields.
static_assert(offsetof(ScreenDibHeader, compression) == offsetof(BITMAPINFOHEADER, biCompression), "DIB header layout");
static_assert(offsetof(ScreenDibHeader, clrImportant) == offsetof(BITMAPINFOHEADER, biClrImportant),
              "DIB header layout");

// A windowed screen keeps the display mode. In full screen a failed switch returns -1 before the
// refresh period is measured.
int32_t StartSoftwareScreen()
{
    if (!g_system.windowed && SwitchDisplaySettings() < 0) {
        return -1;
    }
    MeasureRefreshPeriod();
    return 0;
}

// Returns 0 even when nothing is shown, as with an invalid primary image or no window DC. A
// doubled request stretches a 320 by 240 source starting at row sh - 240 over the default screen
// size. A request with an area copies the mapped source to that window rectangle. Any other
// request shows the whole image at destination.
int32_t PresentSoftwareScreen(const PresentRequest* request)
{
    const int32_t sw = ScreenWidth();
    const int32_t sh = ScreenHeight();
    const bool half = request->doubled != 0;
    // A null area or mapped source becomes a zero rectangle; only the area path reads them.
    const PixelRect given = request->area != nullptr ? *request->area : PixelRect{};
    const PixelRect mapped = request->mappedSource != nullptr ? *request->mappedSource : PixelRect{};
    const PixelRect destination = request->destination;
    MEMIMG* image = &g_screenImages.primary;
    if (!TestMemImgValid(image)) {
        return 0;
    }
    // The wait comes before the header and DC are set up, so the copy starts just after the
    // vertical blank.
    if (!g_screenSettings.noVerticalWait) {
        WaitForVerticalBlankPaced();
    }
    ScreenDibHeader header;
    BuildScreenDibHeader(&header, image);
    const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(&header);
    HDC dc = g_system.mainWindow != nullptr ? GetDC(g_system.mainWindow) : nullptr;
    if (dc == nullptr) {
        return 0;
    }
    const void* bits = image->pixels;
    if (half) {
        StretchDIBits(dc, 0, 0, kDefaultScreenWidth, kDefaultScreenHeight, 0, sh - 240, 320, 240, bits, info,
                      DIB_RGB_COLORS, SRCCOPY);
        g_screenSettings.lastPresent = PixelRect{0, 0, kDefaultScreenWidth, kDefaultScreenHeight};
    } else if (request->area != nullptr) {
        // The mapped rectangle is turned into DIB source coordinates measured against the screen
        // height sh.
        const DibSourceRect from = BottomUpSourceRect(mapped, sh);
        StretchDIBits(dc, given.left, given.top, given.right - given.left, given.bottom - given.top, from.x, from.y,
                      from.width, from.height, bits, info, DIB_RGB_COLORS, SRCCOPY);
    } else {
        const int32_t dw = destination.right - destination.left;
        const int32_t dh = destination.bottom - destination.top;
        // Kept where the picture went, so that repaint rectangles below a tool bar map back.
        g_screenSettings.lastPresent = destination;
        // For example, a 640 by 480 screen with destination 0,0,1280,960 is stretched, while
        // destination 0,0,640,480 is copied unscaled.
        if (dw == sw && dh == sh) {
            SetDIBitsToDevice(dc, destination.left, destination.top, static_cast<DWORD>(sw), static_cast<DWORD>(sh), 0,
                              0, 0, static_cast<UINT>(sh), bits, info, DIB_RGB_COLORS);
        } else {
            StretchDIBits(dc, destination.left, destination.top, dw, dh, 0, 0, sw, sh, bits, info, DIB_RGB_COLORS,
                          SRCCOPY);
        }
    }
    ReleaseDC(g_system.mainWindow, dc);
    return 0;
}
