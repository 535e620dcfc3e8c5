// Graph images on the Direct3D 9 device: their textures, the upload, colour fills, copies of
// the draw target, and the release and re-creation around a device restart. Windows build
// only.
#pragma once

#include <windows.h>

#include <d3d9.h>

#include <cstdint>

#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics.h"

// The textures (and system-memory twins) of every tile that has none, counted against the
// budget again where the image's went with a restart: 0, or -1 with its log line. An image of
// the software renderer has none to make (0).
int32_t CreateGraphImageTextures(GraphImage* image);
// The device back end's image operations (see RenderBackend).
int32_t DeviceMakeGraphImage(GraphImage* image, int32_t levels, int32_t alpha, int32_t paletted, int32_t compression);
int32_t TransferImageToGraphTextures(GraphRecord* graph, const BaseImage* picture, const BaseImage* alpha, int32_t left,
                                     int32_t top, int32_t width, int32_t height, int32_t destX, int32_t destY);
// Releases the image's textures (a device restart makes them again); their bytes leave the
// budget until then.
void DeviceReleaseGraphImage(GraphImage* image);
// The image's last reference went (or its making failed): its textures go, their bytes leave
// the budget, and its tiles' block is freed.
void DeviceFreeGraphImage(GraphImage* image);
// Every texel of a texture is held twice in the process: the managed pool keeps a copy in
// system memory beside the device's texture, or a system-memory twin stands beside a
// default-pool texture, and under Wine the device's texture is process memory too (its GL
// rasteriser is software). A 32-bit process has 2 GiB of address space, of which Wine, run
// through an emulator, leaves some 400 MiB free once the device has started, and a picture
// taken into a texture passes through a copy of its own size. The live images' textures,
// counted twice, stay within the budget: 256 MiB of texels, whose system-memory copies leave
// room for such a picture beside them. A graph that would pass it is refused at creation,
// where textures made beyond what the process holds would later take pictures that never
// arrive (Wine's GL reports success when its memory runs out). The mask screen's textures
// count the same way; textures a restart released leave the budget until they are made again.
constexpr int64_t kDeviceTextureCopies = 2;
constexpr int64_t kDeviceTextureBudget = int64_t{512} << 20;
// The budget in force: kDeviceTextureBudget, which the tests lower to find the device refusing
// what the software screen holds without filling the process.
extern int64_t g_deviceTextureBudget;
// Counts bytes of textures about to be made against the budget: 0, or -1 (nothing counted)
// when they do not fit beside those held. The bytes go back when the textures go.
int32_t TakeDeviceTextureBytes(int64_t bytes);
void GiveDeviceTextureBytes(int64_t bytes);
// What the textures held now count against the budget.
int64_t HeldDeviceTextureBytes();
// The bytes every level of a texture of the size takes in the format (DXT: 4 x 4 blocks), as
// the budget counts them.
int64_t TextureBytes(int32_t width, int32_t height, D3DFORMAT format, int32_t levels);
int32_t DevicePaintGraph(GraphRecord* graph, int32_t red, int32_t green, int32_t blue, int32_t alpha);
// Before a device restart every tile's objects go (always 0); after it they are made again
// (empty, until the graphs' restore fills them): 0, or -1 when any image's could not be.
int32_t ReleaseAllGraphTextures();
int32_t RecreateAllGraphTextures();
// Copies the draw target's area into a graph of the device's (see RenderBackend).
int32_t DeviceCopyTargetArea(GraphRecord* graph, const PixelRect* area);

// Where a draw target's pixels lie on the device: the surface that holds them with its format,
// and the place of the target's pixel (0, 0) in it. A graph is drawn into as one surface, its
// image's one texture, with a sub-graph at its place in it; the surface is null for a graph of
// an image over several textures, which cannot be drawn into whole, and for a destroyed graph,
// which is read as nothing, never as the screen.
struct DeviceTargetPlace {
    IDirect3DSurface9* surface;
    D3DFORMAT format;
    int32_t x, y;
};
DeviceTargetPlace TargetPlace(int32_t target);
// The current draw target's place, whatever the render target is.
DeviceTargetPlace DrawTargetPlace();
// The device back end's reading of the draw target (see RenderBackend): the front end has
// checked the area and that no other lock is held.
int32_t DeviceLockTarget(const PixelRect* area, BaseImage* out);
void DeviceUnlockTarget();
