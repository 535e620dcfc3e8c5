// What graphs need of the system on Windows (graph_platform.h): whether the library has started
// or is to end, the wait for the window's activation, a GDI bitmap read into a base image, and
// the full path of a file a graph keeps for its restore.
#include "quarn/graphics/graph_platform.h"

#include <windows.h>

#include "quarn/graphics/graphics.h"
#include "quarn/system/system.h"

int32_t GraphLibraryStarted() { return HasLibraryStarted(); }
int32_t GraphQuitRequested() { return IsQuitRequested(); }

void WaitForActiveWindow()
{
    // Without a window (before start-up) there is no activation to wait for.
    if (g_system.mainWindow != nullptr) {
        WaitUntilWindowActive();
    }
}

int32_t HasLibraryStarted() { return g_system.started; }

int32_t GraphReadBitmap(void* bitmap, BaseImage* out)
{
    *out = BaseImage{};
    BITMAP info{};
    if (bitmap == nullptr || GetObjectW(static_cast<HBITMAP>(bitmap), sizeof info, &info) != sizeof info ||
        info.bmWidth < 1 || info.bmHeight < 1) {
        return -1;
    }
    if (AllocXrgbBaseImage(info.bmWidth, info.bmHeight, out) != 0) {
        *out = BaseImage{};
        return -1;
    }
    // Rows of 32-bit pixels take no padding: the image's pitch is the DIB's.
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof header.bmiHeader;
    header.bmiHeader.biWidth = info.bmWidth;
    header.bmiHeader.biHeight = -info.bmHeight;  // top row first
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    const int rows = dc != nullptr ? GetDIBits(dc, static_cast<HBITMAP>(bitmap), 0, static_cast<UINT>(info.bmHeight),
                                               out->pixels, &header, DIB_RGB_COLORS)
                                   : 0;
    if (dc != nullptr) {
        DeleteDC(dc);
    }
    if (rows != info.bmHeight) {
        DiscardBaseImage(out);
        return -1;
    }
    return 0;
}

int32_t GraphResolveFullPath(const wchar_t* path, wchar_t* out, int32_t units)
{
    if (units < 1) {
        return -1;
    }
    const DWORD length = GetFullPathNameW(path, static_cast<DWORD>(units), out, nullptr);
    if (length == 0 || length >= static_cast<DWORD>(units)) {
        return -1;
    }
    return static_cast<int32_t>(length);
}
