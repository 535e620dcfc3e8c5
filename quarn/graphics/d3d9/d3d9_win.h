// The Direct3D 9 back end's device objects: the Direct3D object and device with what their caps
// allow, the depth buffer and the sub back buffer, the screen's surface, and the device-call
// table over the real device. Windows build only.
#pragma once

#include <windows.h>

#include <d3d9.h>

#include <cstdint>

#include "quarn/graphics/d3d9/device_calls.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/render_backend.h"

// Releases a COM object of the device and forgets it; nothing for none.
template <typename T>
void ReleaseObject(T*& object)
{
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// 1 when the device can make textures of the format for the usage over the back buffer's
// format, else 0 (the last argument is the format table's context, unused).
int32_t CheckTextureFormat(uint32_t usage, uint32_t format, void*);

// The device's objects (COM references it owns), its formats and what its caps allow.
struct GraphicsDeviceState {
    IDirect3D9* direct3d;      // the plain object, or the Ex object through its plain face
    IDirect3D9Ex* direct3dEx;  // non-null when Direct3DCreate9Ex succeeded
    IDirect3DDevice9* device;
    IDirect3DDevice9Ex* deviceEx;  // the same object as device on the Ex path
    IDirect3DSwapChain9* swapChain;
    IDirect3DSurface9* backBuffer;
    IDirect3DSurface9* subBackBuffer;  // screen-size render target, made on demand
    IDirect3DSurface9* depthBuffer;
    int32_t depthWidth, depthHeight;  // powers of two that hold the screen
    // The depth surface bound with the render target: the depth buffer, or null while the render
    // target is larger than it (see DevSetRenderTarget).
    IDirect3DSurface9* boundDepth;
    D3DFORMAT backBufferFormat;
    D3DFORMAT depthFormat;
    D3DCAPS9 caps;
    int32_t blendOpCapable;
    int32_t maxTextureSize;
    int32_t shader20Adapter;
    int32_t vertexShader20, pixelShader20;
    // The draw target's lock: the surface locked in place, or the system-memory copy locked.
    IDirect3DSurface9* lockedSurface;
    IDirect3DSurface9* lockSystemSurface;
};
extern GraphicsDeviceState g_graphicsDevice;
// Fault injection for tests: while set, device creation fails as on an adapter without a
// usable device.
extern int32_t g_deviceCreationRefused;
// For tests: while set, the plain Direct3D 9 object is taken even where the Ex one exists. Its
// device can be lost, which an Ex device never is.
extern int32_t g_direct3DExRefused;
int32_t CreateDirect3DObject();
int32_t CreateDirect3DDevice();
int32_t CreateDepthBuffer();
int32_t CreateSubBackBuffer();
// Full screen: the sub back buffer holds the picture and is the render target. 0 / -1.
int32_t EnsureSubBackBuffer();
// Window activation: -1 when a present of the device fails (it was lost), else 0.
int32_t TestDevicePresent();
int32_t RefreshDialogBoxMode(int32_t flag);
int32_t SetDialogBoxModeOutsideScene(int32_t flag);

// The surface drawing goes to for a screen target: the sub back buffer while it exists, else
// the back buffer.
inline IDirect3DSurface9* ScreenSurface()
{
    return g_graphicsDevice.subBackBuffer != nullptr ? g_graphicsDevice.subBackBuffer : g_graphicsDevice.backBuffer;
}

// The device's render back end table (d3d9_backend_win.cpp).
extern const RenderBackend kDeviceRenderBackend;

// The device-call table over the real device, which the device start puts in use.
const DeviceCalls* RealDeviceCalls();
