// What the portable graph and drawing code needs from the window and file layers. One source
// per platform implements it.
#pragma once

#include <cstdint>

#include "quarn/image/image.h"

// 1 once the library has started. The native build has no start-up and no window: drawing
// there counts as started.
int32_t GraphLibraryStarted();
// 1 once the program is to end (never in the native build).
int32_t GraphQuitRequested();
// Reads a GDI bitmap (an HBITMAP) into a new 32-bit image of its size without alpha, top row
// first: 0, or -1 when it is no bitmap that can be read or its pixels find no memory (the
// native build has no bitmaps).
int32_t GraphReadBitmap(void* bitmap, BaseImage* out);
// Writes the full form of the path into out (units, terminator included); returns its length
// in units, or -1 when it does not fit or cannot be resolved.
int32_t GraphResolveFullPath(const wchar_t* path, wchar_t* out, int32_t units);
