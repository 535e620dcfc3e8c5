// The Direct3D 9 device's objects: the Direct3D object and device with what their caps allow,
// the depth buffer and the sub back buffer, and the device-call table over the real device
// that the state cache and everything above it send through.
#include <windows.h>

#include <d3d9.h>

#include <cstring>

#include "quarn/graphics/d3d9/device_batch.h"
#include "quarn/graphics/d3d9/device_formats.h"
#include "quarn/graphics/d3d9/d3d9_win.h"

#include "quarn/graphics/d3d9/device_state.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics_win.h"

// The seam passes the device API's numbers through unchanged.
static_assert(kRsZEnable == uint32_t(D3DRS_ZENABLE) && kRsShadeMode == uint32_t(D3DRS_SHADEMODE) &&
                  kRsZWriteEnable == uint32_t(D3DRS_ZWRITEENABLE) &&
                  kRsAlphaTestEnable == uint32_t(D3DRS_ALPHATESTENABLE) && kRsSrcBlend == uint32_t(D3DRS_SRCBLEND) &&
                  kRsDestBlend == uint32_t(D3DRS_DESTBLEND) && kRsCullMode == uint32_t(D3DRS_CULLMODE) &&
                  kRsZFunc == uint32_t(D3DRS_ZFUNC) && kRsAlphaRef == uint32_t(D3DRS_ALPHAREF) &&
                  kRsAlphaFunc == uint32_t(D3DRS_ALPHAFUNC) && kRsDitherEnable == uint32_t(D3DRS_DITHERENABLE) &&
                  kRsAlphaBlendEnable == uint32_t(D3DRS_ALPHABLENDENABLE) &&
                  kRsFogEnable == uint32_t(D3DRS_FOGENABLE) && kRsSpecularEnable == uint32_t(D3DRS_SPECULARENABLE) &&
                  kRsFogColor == uint32_t(D3DRS_FOGCOLOR) && kRsFogStart == uint32_t(D3DRS_FOGSTART) &&
                  kRsFogEnd == uint32_t(D3DRS_FOGEND) && kRsFogDensity == uint32_t(D3DRS_FOGDENSITY) &&
                  kRsTextureFactor == uint32_t(D3DRS_TEXTUREFACTOR) && kRsLighting == uint32_t(D3DRS_LIGHTING) &&
                  kRsNormalizeNormals == uint32_t(D3DRS_NORMALIZENORMALS) &&
                  kRsDiffuseMaterialSource == uint32_t(D3DRS_DIFFUSEMATERIALSOURCE) &&
                  kRsSpecularMaterialSource == uint32_t(D3DRS_SPECULARMATERIALSOURCE) &&
                  kRsAmbientMaterialSource == uint32_t(D3DRS_AMBIENTMATERIALSOURCE) &&
                  kRsFogVertexMode == uint32_t(D3DRS_FOGVERTEXMODE) && kRsBlendOp == uint32_t(D3DRS_BLENDOP) &&
                  kRsScissorTestEnable == uint32_t(D3DRS_SCISSORTESTENABLE) &&
                  kRsDepthBias == uint32_t(D3DRS_DEPTHBIAS),
              "render states");
// As with the render states, the sampler, stage, operation, argument, blend, comparison,
// transform, primitive and format numbers of the seam are the device API's own, so the casts in
// the table's calls below change no value.
static_assert(kSampAddressU == uint32_t(D3DSAMP_ADDRESSU) && kSampMagFilter == uint32_t(D3DSAMP_MAGFILTER) &&
                  kSampMipFilter == uint32_t(D3DSAMP_MIPFILTER) &&
                  kSampMaxAnisotropy == uint32_t(D3DSAMP_MAXANISOTROPY) && kTssColorOp == uint32_t(D3DTSS_COLOROP) &&
                  kTssAlphaArg2 == uint32_t(D3DTSS_ALPHAARG2) && kTssTexCoordIndex == uint32_t(D3DTSS_TEXCOORDINDEX) &&
                  kTssTextureTransformFlags == uint32_t(D3DTSS_TEXTURETRANSFORMFLAGS) &&
                  kTopBlendCurrentAlpha == uint32_t(D3DTOP_BLENDCURRENTALPHA) &&
                  kTopSubtract == uint32_t(D3DTOP_SUBTRACT) &&
                  kTopBlendDiffuseAlpha == uint32_t(D3DTOP_BLENDDIFFUSEALPHA) &&
                  kTaTFactor == uint32_t(D3DTA_TFACTOR) && kTaComplement == uint32_t(D3DTA_COMPLEMENT) &&
                  kBlendInvDestColor == uint32_t(D3DBLEND_INVDESTCOLOR) &&
                  kBlendOpRevSubtract == uint32_t(D3DBLENDOP_REVSUBTRACT) &&
                  kCmpGreaterEqual == uint32_t(D3DCMP_GREATEREQUAL) && kTsWorld == uint32_t(D3DTS_WORLDMATRIX(0)) &&
                  kTsTexture0 == uint32_t(D3DTS_TEXTURE0) && kPtTriangleFan == uint32_t(D3DPT_TRIANGLEFAN) &&
                  kFmtDxt5 == uint32_t(D3DFMT_DXT5) && kFmtD24X8 == uint32_t(D3DFMT_D24X8) &&
                  kFmtA2R10G10B10 == uint32_t(D3DFMT_A2R10G10B10),
              "stage, sampler and format values");
// The matrix passes to the device by reinterpreting its pointer, which needs equal layouts; the
// viewport is copied member by member, and the equal size only confirms the two carry the same
// fields.
static_assert(sizeof(DeviceViewport) == sizeof(D3DVIEWPORT9) && sizeof(Matrix4x4) == sizeof(D3DMATRIX),
              "viewport and matrix layouts");

// The one device state that G() returns: every function here reads and writes its objects, formats
// and caps through it.
GraphicsDeviceState g_graphicsDevice{};
// When nonzero, CreateDeviceWith answers D3DERR_NOTAVAILABLE without asking the API, so device
// creation fails on both of CreateDirect3DDevice's attempts.
int32_t g_deviceCreationRefused = 0;
// When nonzero, CreateDirect3DObject does not take the Ex object and goes straight to
// Direct3DCreate9, so no Ex device is made either.
int32_t g_direct3DExRefused = 0;

namespace {

GraphicsDeviceState& G() { return g_graphicsDevice; }

// Every success code, S_FALSE included, becomes 0; a failing HRESULT has its top bit set and
// passes through as a negative number, e.g. D3DERR_INVALIDCALL stays the same 32 bits.
int32_t Code(HRESULT result) { return SUCCEEDED(result) ? 0 : static_cast<int32_t>(result); }

// ---- The device-call table over the real device

int32_t DevSetRenderState(uint32_t state, uint32_t value)
{
    // None of the table's calls checks the device before calling it, so the table is usable only
    // once CreateDirect3DDevice has made one.
    return Code(G().device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value));
}
int32_t DevSetSamplerState(uint32_t sampler, uint32_t type, uint32_t value)
{
    return Code(G().device->SetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(type), value));
}
int32_t DevSetTextureStageState(uint32_t stage, uint32_t type, uint32_t value)
{
    return Code(G().device->SetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), value));
}
int32_t DevSetTexture(uint32_t stage, void* texture)
{
    return Code(G().device->SetTexture(stage, static_cast<IDirect3DBaseTexture9*>(texture)));
}
int32_t DevSetTransform(uint32_t which, const Matrix4x4* matrix)
{
    return Code(G().device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(which),
                                         reinterpret_cast<const D3DMATRIX*>(matrix)));
}
int32_t DevSetViewport(const DeviceViewport* viewport)
{
    // Fields are copied in D3DVIEWPORT9's order: X, Y, Width, Height, MinZ, MaxZ.
    D3DVIEWPORT9 v{viewport->x, viewport->y, viewport->width, viewport->height, viewport->minZ, viewport->maxZ};
    return Code(G().device->SetViewport(&v));
}
int32_t DevSetScissorRect(const PixelRect* rect)
{
    // The pixel rectangle maps to a RECT edge for edge; the device takes right and bottom as
    // exclusive.
    const RECT r{rect->left, rect->top, rect->right, rect->bottom};
    return Code(G().device->SetScissorRect(&r));
}
int32_t DevSetFvf(uint32_t fvf) { return Code(G().device->SetFVF(fvf)); }
int32_t DevDrawPrimitiveUp(uint32_t type, uint32_t count, const void* vertices, uint32_t stride)
{
    return Code(G().device->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(type), count, vertices, stride));
}
int32_t DevDrawIndexedPrimitiveUp(uint32_t type, uint32_t vertexCount, uint32_t primitiveCount, const uint16_t* indices,
                                  const void* vertices, uint32_t stride)
{
    // Vertices are indexed from 0 of the given array, and the indices are always 16-bit.
    return Code(G().device->DrawIndexedPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(type), 0, vertexCount, primitiveCount,
                                                   indices, D3DFMT_INDEX16, vertices, stride));
}
int32_t DevBeginScene() { return Code(G().device->BeginScene()); }
int32_t DevEndScene() { return Code(G().device->EndScene()); }
int32_t DevSetRenderTarget(void* surface, uint32_t* width, uint32_t* height)
{
    GraphicsDeviceState& g = G();
    auto* s = static_cast<IDirect3DSurface9*>(surface);
    D3DSURFACE_DESC desc{};
    // On a null surface, a failed description or a refused target, it returns -1 and leaves width
    // and height as they were.
    if (s == nullptr || FAILED(s->GetDesc(&desc)) || FAILED(g.device->SetRenderTarget(0, s))) {
        return -1;
    }
    *width = desc.Width;
    *height = desc.Height;
    // The depth surface bound while drawing must be at least as large as the render target. The
    // depth buffer holds the screen; a draw-target graph may lie in a larger texture, which is
    // drawn into with no depth surface (no drawing of the library tests depth in a graph).
    const bool covered = desc.Width <= static_cast<UINT>(g.depthWidth) &&
                         desc.Height <= static_cast<UINT>(g.depthHeight);
    // Example: a 2048 x 512 target beside a depth buffer 1024 deep in height but only 1024 wide
    // fails the width test and is drawn with no depth surface; a target of the screen's size or
    // smaller gets the depth buffer.
    IDirect3DSurface9* depth = covered ? g.depthBuffer : nullptr;
    // The depth surface is set only when it differs from the one recorded as bound; a failed set
    // leaves the record unchanged, so the next target change tries again, and the call still
    // returns 0.
    if (depth != g.boundDepth && SUCCEEDED(g.device->SetDepthStencilSurface(depth))) {
        g.boundDepth = depth;
    }
    return 0;
}
int32_t DevUnbindShaders()
{
    // Both unbinding results are dropped; the call always answers 0.
    G().device->SetVertexShader(nullptr);
    G().device->SetPixelShader(nullptr);
    return 0;
}

int32_t DevSetLight(uint32_t index, const DeviceLight* light)
{
    // The light and material go to the device by reinterpreting their pointers, which the layout
    // check below supports.
    return Code(G().device->SetLight(index, reinterpret_cast<const D3DLIGHT9*>(light)));
}
int32_t DevLightEnable(uint32_t index, int32_t enable) { return Code(G().device->LightEnable(index, enable)); }
int32_t DevSetMaterial(const DeviceMaterial* material)
{
    return Code(G().device->SetMaterial(reinterpret_cast<const D3DMATERIAL9*>(material)));
}
int32_t DevSetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count)
{
    return Code(G().device->SetVertexShaderConstantF(start, data, count));
}
int32_t DevSetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count)
{
    return Code(G().device->SetPixelShaderConstantF(start, data, count));
}
int32_t DevSetVertexShaderConstantB(uint32_t start, const int32_t* data, uint32_t count)
{
    // BOOL is a 32-bit int on Windows, so the array of int32_t passes as it is.
    static_assert(sizeof(BOOL) == sizeof(int32_t), "bool constants");
    return Code(G().device->SetVertexShaderConstantB(start, reinterpret_cast<const BOOL*>(data), count));
}
static_assert(sizeof(DeviceLight) == sizeof(D3DLIGHT9) && sizeof(DeviceMaterial) == sizeof(D3DMATERIAL9),
              "light and material layouts");
void* DevCreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool)
{
    IDirect3DVertexBuffer9* buffer = nullptr;
    // Any pool value passes through as a D3DPOOL; a failure gives null, and no shared handle is
    // asked for.
    if (FAILED(G().device->CreateVertexBuffer(length, usage, fvf, static_cast<D3DPOOL>(pool), &buffer, nullptr))) {
        return nullptr;
    }
    return buffer;
}
void* DevCreateIndexBuffer(uint32_t length, uint32_t usage, uint32_t format, uint32_t pool)
{
    IDirect3DIndexBuffer9* buffer = nullptr;
    if (FAILED(G().device->CreateIndexBuffer(length, usage, static_cast<D3DFORMAT>(format), static_cast<D3DPOOL>(pool),
                                             &buffer, nullptr))) {
        return nullptr;
    }
    return buffer;
}
int32_t DevLockBuffer(void* buffer, int32_t index, void** bytes)
{
    // A nonzero index selects the index-buffer interface; offset 0 and size 0 lock the whole
    // buffer with no flags.
    return index != 0 ? Code(static_cast<IDirect3DIndexBuffer9*>(buffer)->Lock(0, 0, bytes, 0))
                      : Code(static_cast<IDirect3DVertexBuffer9*>(buffer)->Lock(0, 0, bytes, 0));
}
int32_t DevUnlockBuffer(void* buffer, int32_t index)
{
    return index != 0 ? Code(static_cast<IDirect3DIndexBuffer9*>(buffer)->Unlock())
                      : Code(static_cast<IDirect3DVertexBuffer9*>(buffer)->Unlock());
}
// Both kinds of buffer are resources: Release sits at the same place of their interfaces.
void DevReleaseBuffer(void* buffer) { static_cast<IDirect3DResource9*>(buffer)->Release(); }
// Kind 0 makes a pixel shader, every other kind a vertex shader; the code is the shader's token
// stream, and failure gives null.
void* DevCreateShader(int32_t kind, const void* code)
{
    const auto* tokens = static_cast<const DWORD*>(code);
    if (kind == 0) {
        IDirect3DPixelShader9* shader = nullptr;
        return SUCCEEDED(G().device->CreatePixelShader(tokens, &shader)) ? shader : nullptr;
    }
    IDirect3DVertexShader9* shader = nullptr;
    return SUCCEEDED(G().device->CreateVertexShader(tokens, &shader)) ? shader : nullptr;
}
// Either kind of shader is a plain COM object.
void DevReleaseShader(void* shader) { static_cast<IUnknown*>(shader)->Release(); }

// The table the device state cache calls through; the designated members bind each seam entry to
// its wrapper above.
const DeviceCalls kRealDeviceCalls = {
    // State, target and drawing
    .setRenderState = DevSetRenderState,
    .setSamplerState = DevSetSamplerState,
    .setTextureStageState = DevSetTextureStageState,
    .setTexture = DevSetTexture,
    .setTransform = DevSetTransform,
    .setViewport = DevSetViewport,
    .setScissorRect = DevSetScissorRect,
    .setFvf = DevSetFvf,
    .drawPrimitiveUp = DevDrawPrimitiveUp,
    .drawIndexedPrimitiveUp = DevDrawIndexedPrimitiveUp,
    .beginScene = DevBeginScene,
    .endScene = DevEndScene,
    .setRenderTarget = DevSetRenderTarget,
    .unbindShaders = DevUnbindShaders,
    // Lights, material and shader constants
    .setLight = DevSetLight,
    .lightEnable = DevLightEnable,
    .setMaterial = DevSetMaterial,
    .setVertexShaderConstantF = DevSetVertexShaderConstantF,
    .setPixelShaderConstantF = DevSetPixelShaderConstantF,
    .setVertexShaderConstantB = DevSetVertexShaderConstantB,
    // Vertex and index buffers
    .createVertexBuffer = DevCreateVertexBuffer,
    .createIndexBuffer = DevCreateIndexBuffer,
    .lockBuffer = DevLockBuffer,
    .unlockBuffer = DevUnlockBuffer,
    .releaseBuffer = DevReleaseBuffer,
    .createShader = DevCreateShader,
    .releaseShader = DevReleaseShader,
};

// The low 16 bits of a caps shader version hold major and minor: 0xFFFE0300 gives 0x0300, at least
// 0x0200, so 1; 0xFFFE0101 gives 0x0101, so 0.
int32_t IsShader20(DWORD version) { return (version & 0xFFFF) >= 0x0200 ? 1 : 0; }

// Names for the log of the three back-buffer formats it knows; any other format gives null and is
// logged by its number.
const wchar_t* BackBufferFormatName(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_X8R8G8B8: return L"D3DFMT_X8R8G8B8";
    case D3DFMT_R5G6B5: return L"D3DFMT_R5G6B5";
    case D3DFMT_X1R5G5B5: return L"D3DFMT_X1R5G5B5";
    default: return nullptr;
    }
}

}  // namespace

// A pointer to the one table of this file, which lives as long as the program.
const DeviceCalls* RealDeviceCalls() { return &kRealDeviceCalls; }

// 1 when the default adapter's HAL takes the format as a texture with the usage beside the back
// buffer's format, else 0; the third argument is unused, and backBufferFormat must already hold
// the back buffer's format.
int32_t CheckTextureFormat(uint32_t usage, uint32_t format, void*)
{
    return SUCCEEDED(G().direct3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, G().backBufferFormat, usage,
                                                     D3DRTYPE_TEXTURE, static_cast<D3DFORMAT>(format)))
               ? 1
               : 0;
}

// ---- Objects and the device

int32_t CreateDirect3DObject()
{
    GraphicsDeviceState& g = G();
    // Any earlier object is released first; the Ex pointer names that same object, so it is only
    // cleared, never released apart.
    ReleaseObject(g.direct3d);
    g.direct3dEx = nullptr;
    AppendLog(L"IDirect3D9Ex オブジェクトを取得します.... ");
    using CreateEx = HRESULT(WINAPI*)(UINT, IDirect3D9Ex**);
    using Create = IDirect3D9*(WINAPI*)(UINT);
    HMODULE module = GetDirect3DModule();
    auto createEx = reinterpret_cast<CreateEx>(reinterpret_cast<void*>(GetProcAddress(module, "Direct3DCreate9Ex")));
    IDirect3D9Ex* ex = nullptr;
    // The Ex object is taken only when the export exists, is not refused, and answers exactly S_OK
    // with an object; anything else falls back to Direct3DCreate9.
    if (createEx != nullptr && !g_direct3DExRefused && createEx(D3D_SDK_VERSION, &ex) == S_OK && ex != nullptr) {
        g.direct3dEx = ex;
        // Both pointers hold the one object, so code that needs only the plain interface never
        // tests for Ex.
        g.direct3d = ex;
    } else {
        AppendLog(L"IDirect3D9 オブジェクトを取得します.... ");
        auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(module, "Direct3DCreate9")));
        if (create == nullptr) {
            // A missing export or a null object ends here with the log call's result, leaving
            // direct3d null so CreateDirect3DDevice refuses to run.
            return AppendLog(L"Direct3DCreate9 APIのアドレス取得に失敗しました\n");
        }
        g.direct3d = create(D3D_SDK_VERSION);
        if (g.direct3d == nullptr) {
            return AppendLog(L"IDirect3D9 オブジェクトの取得に失敗しました\n");
        }
    }
    AppendLog(L"成功\n");
    return 0;
}

namespace {

// Presentation parameters by window mode and colour bits; -1 for a full-screen depth the
// back buffer cannot have.
int32_t BuildPresentParameters(D3DPRESENT_PARAMETERS* pp, D3DDISPLAYMODEEX* mode, bool* useMode)
{
    GraphicsDeviceState& g = G();
    *pp = D3DPRESENT_PARAMETERS{};
    // The back buffer always has the screen's size, one buffer, and no multisampling.
    pp->BackBufferWidth = static_cast<UINT>(ScreenWidth());
    pp->BackBufferHeight = static_cast<UINT>(ScreenHeight());
    pp->BackBufferCount = 1;
    pp->MultiSampleType = D3DMULTISAMPLE_NONE;
    // The copy swap effect and a lockable back buffer let the back buffer be read and copied
    // between frames.
    pp->SwapEffect = D3DSWAPEFFECT_COPY;
    pp->Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp->hDeviceWindow = QueryMainWindow();
    // No automatic depth surface: CreateDepthBuffer makes its own, sized by DepthBufferSide rather
    // than the back buffer.
    pp->EnableAutoDepthStencil = FALSE;
    pp->PresentationInterval = g_screenSettings.noVerticalWait ? D3DPRESENT_INTERVAL_IMMEDIATE
                                                               : D3DPRESENT_INTERVAL_ONE;
    *useMode = false;
    // Vista or later with the display fallback or doubled screen set means the display mode was
    // switched outside the device, so the device is made windowed in the configured format.
    const bool vistaDoubled = g_systemCapability.osCode >= kOsVista &&
                              (g_screenSettings.displayFallback || g_screenSettings.doubled);
    // 16 bits gives R5G6B5 when the adapter lists any mode in it, else X1R5G5B5; 32 gives
    // X8R8G8B8; any other depth gives UNKNOWN.
    auto formatForBits = [&g]() -> D3DFORMAT {
        const int32_t bits = GetConfiguredColorBits();
        if (bits == 16) {
            return g.direct3d->GetAdapterModeCount(D3DADAPTER_DEFAULT, D3DFMT_R5G6B5) != 0 ? D3DFMT_R5G6B5
                                                                                           : D3DFMT_X1R5G5B5;
        }
        return bits == 32 ? D3DFMT_X8R8G8B8 : D3DFMT_UNKNOWN;
    };
    // Windowed, the back buffer takes the desktop's format and the configured bits are not
    // consulted; colorBits is set to 32 or 16 from that format and is left alone for any other.
    if (g_system.windowed) {
        pp->Windowed = TRUE;
        D3DDISPLAYMODE desktop{};
        g.direct3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop);
        pp->BackBufferFormat = desktop.Format;
        if (desktop.Format == uint32_t(D3DFMT_X8R8G8B8)) {
            g_screenSettings.colorBits = 32;
        } else if (desktop.Format == uint32_t(D3DFMT_R5G6B5) || desktop.Format == uint32_t(D3DFMT_X1R5G5B5) ||
                   desktop.Format == uint32_t(D3DFMT_A1R5G5B5)) {
            g_screenSettings.colorBits = 16;
        }
        return 0;
    }
    const D3DFORMAT format = formatForBits();
    // Only full-screen paths get here: an unsupported configured depth fails before any device is
    // tried.
    if (format == uint32_t(D3DFMT_UNKNOWN)) {
        return AppendLog(L"非対応のバックバッファービット深度が指定されました\n");
    }
    pp->BackBufferFormat = format;
    if (vistaDoubled) {
        pp->Windowed = TRUE;  // the display mode was switched already
        return 0;
    }
    pp->Windowed = FALSE;
    pp->FullScreen_RefreshRateInHz = static_cast<UINT>(g_screenSettings.refreshRate);
    *mode = D3DDISPLAYMODEEX{};
    mode->Size = sizeof(D3DDISPLAYMODEEX);
    mode->Width = pp->BackBufferWidth;
    mode->Height = pp->BackBufferHeight;
    mode->RefreshRate = pp->FullScreen_RefreshRateInHz;
    mode->Format = format;
    mode->ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
    *useMode = true;
    // Desktop composition is switched off through the stored function, called with 0, before a
    // full-screen device is made.
    if (g_system.dwmEnableComposition != nullptr) {
        AppendLog(L"Desktop Window Manager を無効にしました\n");
        reinterpret_cast<HRESULT(WINAPI*)(UINT)>(g_system.dwmEnableComposition)(0);
    }
    return 0;
}

HRESULT CreateDeviceWith(DWORD flags, D3DPRESENT_PARAMETERS* pp, D3DDISPLAYMODEEX* mode, bool useMode)
{
    GraphicsDeviceState& g = G();
    if (g_deviceCreationRefused) {
        return D3DERR_NOTAVAILABLE;
    }
    // The device call may write into the parameters it gets, so each attempt takes a fresh copy
    // and the retry below starts from the same parameters.
    D3DPRESENT_PARAMETERS attempt = *pp;
    HRESULT result;
    // With the Ex object the device is made through CreateDeviceEx and held in both pointers;
    // otherwise only the plain pointer is set and deviceEx stays null.
    if (g.direct3dEx != nullptr) {
        IDirect3DDevice9Ex* device = nullptr;
        result = g.direct3dEx->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, QueryMainWindow(), flags, &attempt,
                                              useMode ? mode : nullptr, &device);
        if (SUCCEEDED(result)) {
            g.deviceEx = device;
            g.device = device;
        }
    } else {
        IDirect3DDevice9* device = nullptr;
        result = g.direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, QueryMainWindow(), flags, &attempt,
                                          &device);
        if (SUCCEEDED(result)) {
            g.device = device;
        }
    }
    return result;
}

}  // namespace

int32_t CreateDirect3DDevice()
{
    GraphicsDeviceState& g = G();
    // Needs CreateDirect3DObject to have succeeded; any earlier device is released and its Ex
    // alias cleared before a new one is made.
    if (g.direct3d == nullptr) {
        return -1;
    }
    ReleaseObject(g.device);
    g.deviceEx = nullptr;
    D3DPRESENT_PARAMETERS pp{};
    D3DDISPLAYMODEEX mode{};
    bool useMode = false;
    if (BuildPresentParameters(&pp, &mode, &useMode) != 0) {
        return -1;
    }
    D3DCAPS9 adapterCaps{};
    g.direct3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &adapterCaps);
    // The adapter counts as shader 2.0 only when both its vertex and pixel shader versions are at
    // least 2.0.
    g.shader20Adapter = IsShader20(adapterCaps.VertexShaderVersion) && IsShader20(adapterCaps.PixelShaderVersion) ? 1
                                                                                                                  : 0;
    AppendLog(g.direct3dEx != nullptr ? L"IDirect3DDevice9Ex オブジェクトを取得します.... "
                                      : L"IDirect3DDevice9 オブジェクトを取得します.... ");
    // Mixed vertex processing is tried only on a shader 2.0 adapter; on failure it retries with
    // software processing and clears shader20Adapter, which also turns off vertexShader20 and
    // pixelShader20 below.
    DWORD flags = g.shader20Adapter ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    HRESULT result = CreateDeviceWith(flags, &pp, &mode, useMode);
    if (FAILED(result)) {
        g.shader20Adapter = 0;
        flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
        result = CreateDeviceWith(flags, &pp, &mode, useMode);
    }
    if (FAILED(result)) {
        return AppendLog(g.direct3dEx != nullptr ? L"Direct3DDevice9Ex の作成に失敗しました\n"
                                                 : L"Direct3DDevice9 の作成に失敗しました\n");
    }
    if (g.deviceEx != nullptr) {
        // On an Ex device at most one frame is queued ahead of presentation.
        g.deviceEx->SetMaximumFrameLatency(1);
    }
    AppendLog(flags == uint32_t(D3DCREATE_MIXED_VERTEXPROCESSING) ? L"ハードウエア頂点演算を使用します\n"
                                                                  : L"ソフトウエア頂点演算を使用します\n");

    MeasureRefreshPeriod();
    g.device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    const D3DCOLOR background = kWindowBackgroundColor & 0xFFFFFF;
    // The back buffer is cleared to the window's background four times and presented after the
    // first three, so the window shows that colour and the back buffer still holds it.
    for (int32_t i = 0; i < 4; ++i) {
        g.device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
        if (i < 3) {
            g.device->Present(nullptr, nullptr, QueryMainWindow(), nullptr);
        }
    }
    // The back buffer and swap chain references are held in the state; either failing ends
    // creation with the log call's result.
    if (FAILED(g.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &g.backBuffer)) ||
        FAILED(g.device->GetSwapChain(0, &g.swapChain))) {
        return AppendLog(L"バックバッファの取得に失敗しました\n");
    }
    AppendLog(L"成功\n");

    g.device->GetDeviceCaps(&g.caps);
    // A shader flag needs both the adapter test and the device's own caps, so a device made with
    // software processing reports neither.
    g.vertexShader20 = g.shader20Adapter && IsShader20(g.caps.VertexShaderVersion) ? 1 : 0;
    g.pixelShader20 = g.shader20Adapter && IsShader20(g.caps.PixelShaderVersion) ? 1 : 0;
    g.blendOpCapable = (g.caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0 ? 1 : 0;
    uint32_t maxWidth = g.caps.MaxTextureWidth;
    uint32_t maxHeight = g.caps.MaxTextureHeight;
    // MaxTextureSizeFromCaps may change the width and height it is given; the results replace the
    // caps' limits, so later reads of the caps see them.
    g.maxTextureSize = MaxTextureSizeFromCaps(&maxWidth, &maxHeight);
    g.caps.MaxTextureWidth = maxWidth;
    g.caps.MaxTextureHeight = maxHeight;
    // The global copy lets code outside the device state read whether blend operations are
    // available.
    g_deviceBlendOpCapable = g.blendOpCapable;

    D3DADAPTER_IDENTIFIER9 identifier{};
    if (SUCCEEDED(g.direct3d->GetAdapterIdentifier(0, 0, &identifier))) {
        // The adapter's driver and description are narrow strings, hence the CP932 formatting.
        AppendLogFormatCp932("Driver:%s  Description:%s", identifier.Driver, identifier.Description);
    }

    D3DSURFACE_DESC desc{};
    g.backBuffer->GetDesc(&desc);
    // The back buffer's real format, used by the depth-format test, CheckTextureFormat and the sub
    // back buffer.
    g.backBufferFormat = desc.Format;
    if (const wchar_t* name = BackBufferFormatName(desc.Format)) {
        AppendLogFormat(L"画面のフォーマットは %ls です", name);
    } else {
        AppendLogFormat(L"バックバッファが対応していないフォーマット %d です", static_cast<int>(desc.Format));
    }

    struct Depth {
        D3DFORMAT format;
        const wchar_t* name;
    };
    // Depth formats are tried in this order and the first that matches the back buffer's format is
    // kept, so D16 wins wherever it is accepted.
    const Depth depths[] = {{D3DFMT_D16, L"D3DFMT_D16"}, {D3DFMT_D24X8, L"D3DFMT_D24X8"}, {D3DFMT_D32, L"D3DFMT_D32"}};
    g.depthFormat = D3DFMT_UNKNOWN;
    for (const Depth& d : depths) {
        if (SUCCEEDED(g.direct3d->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, g.backBufferFormat,
                                                         g.backBufferFormat, d.format))) {
            g.depthFormat = d.format;
            AppendLogFormat(L"Ｚバッファのフォーマットは %ls です", d.name);
            break;
        }
    }
    // With no depth format matched, creation fails after the device exists.
    if (g.depthFormat == uint32_t(D3DFMT_UNKNOWN)) {
        return AppendLog(L"使用できる Zバッファフォーマットが見つかりませんでした\n");
    }
    // The texture format table is filled by asking CheckTextureFormat for candidates; its result
    // is the function's result.
    return FillTextureFormatTable(CheckTextureFormat, nullptr, g.backBufferFormat, GetConfiguredColorBits(),
                                  g_textureFormats);
}

int32_t CreateDepthBuffer()
{
    GraphicsDeviceState& g = G();
    if (g.device == nullptr) {
        return -1;
    }
    // Needs a device; any earlier depth buffer is released before the new one is made.
    ReleaseObject(g.depthBuffer);
    AppendLog(L"Ｚバッファを作成します.... ");
    // These sides are what DevSetRenderTarget compares each render target against when choosing
    // whether to bind depth.
    g.depthWidth = DepthBufferSide(ScreenWidth());
    g.depthHeight = DepthBufferSide(ScreenHeight());
    if (FAILED(g.device->CreateDepthStencilSurface(static_cast<UINT>(g.depthWidth), static_cast<UINT>(g.depthHeight),
                                                   g.depthFormat, D3DMULTISAMPLE_NONE, 0, TRUE, &g.depthBuffer,
                                                   nullptr))) {
        // The pointer is cleared on failure so the state never holds a stale depth surface.
        g.depthBuffer = nullptr;
        return AppendLog(L"Ｚバッファの作成に失敗しました\n");
    }
    // Binding it here and recording it in boundDepth keeps DevSetRenderTarget's comparison true to
    // the device; the depth buffer is then cleared to 1.0.
    g.device->SetDepthStencilSurface(g.depthBuffer);
    g.boundDepth = g.depthBuffer;
    g.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    AppendLog(L"成功\n");
    return 0;
}

int32_t CreateSubBackBuffer()
{
    GraphicsDeviceState& g = G();
    if (g.device == nullptr) {
        return -1;
    }
    ReleaseObject(g.subBackBuffer);
    // The sub back buffer has the screen's size and the back buffer's format, with no
    // multisampling and not lockable.
    if (FAILED(g.device->CreateRenderTarget(static_cast<UINT>(ScreenWidth()), static_cast<UINT>(ScreenHeight()),
                                            g.backBufferFormat, D3DMULTISAMPLE_NONE, 0, FALSE, &g.subBackBuffer,
                                            nullptr))) {
        g.subBackBuffer = nullptr;
        return AppendLog(L"サブバックバッファの作成に失敗しました\n");
    }
    return 0;
}

int32_t EnsureSubBackBuffer()
{
    GraphicsDeviceState& g = G();
    if (g.device == nullptr) {
        return -1;
    }
    // Nothing is done when the sub back buffer already exists, so repeated calls keep the same
    // surface and its drawing.
    if (g.subBackBuffer != nullptr) {
        return 0;
    }
    // Pending batched drawing is sent and the scene closed before the back buffer is copied, so
    // the copy holds everything drawn so far.
    FlushVertexBatch();
    EndSceneIfOpen();
    if (CreateSubBackBuffer() != 0) {
        return -1;
    }
    // The new surface starts with the back buffer's picture, so drawing continues on the same
    // image.
    g.device->StretchRect(g.backBuffer, nullptr, g.subBackBuffer, nullptr, D3DTEXF_NONE);
    // The cache's force flag is set to 1 for this one target change and then put back as it was,
    // and the render target becomes the sub back buffer at (0, 0).
    const int32_t force = g_deviceCache.force;
    g_deviceCache.force = 1;
    SetRenderTargetSurface(g.subBackBuffer, 0, 0);
    g_deviceCache.force = force;
    return 0;
}

// With no device there is nothing to test and it answers 0; otherwise the scene is closed and a
// failed Present gives -1.
int32_t TestDevicePresent()
{
    GraphicsDeviceState& g = G();
    if (g.device == nullptr) {
        return 0;
    }
    EndSceneIfOpen();
    return FAILED(g.device->Present(nullptr, nullptr, nullptr, nullptr)) ? -1 : 0;
}

// Only with the hardware renderer active and a device: the dialog box mode is first turned off,
// then turned back on when the flag is nonzero.
int32_t RefreshDialogBoxMode(int32_t flag)
{
    GraphicsDeviceState& g = G();
    if (g_screenSettings.hardwareActive && g.device != nullptr) {
        g.device->SetDialogBoxMode(FALSE);
        if (flag != 0) {
            g.device->SetDialogBoxMode(TRUE);
        }
    }
    return 0;
}

// Unlike the call above, this one does not look at the hardware flag: it closes any open scene,
// then sets the dialog box mode straight from the flag.
int32_t SetDialogBoxModeOutsideScene(int32_t flag)
{
    GraphicsDeviceState& g = G();
    if (g.device != nullptr) {
        EndSceneIfOpen();
        g.device->SetDialogBoxMode(flag != 0 ? TRUE : FALSE);
    }
    return 0;
}
