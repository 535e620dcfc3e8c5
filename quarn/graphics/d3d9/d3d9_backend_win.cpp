// The Direct3D 9 device as a render back end: its start and stop, the draw target, wipe, clip
// and present, its part of a device restart, and the table that hands the drawing front end to
// the device's parts below it.
#include <windows.h>

#include <d3d9.h>

#include "quarn/graphics/d3d9/device_batch.h"
#include "quarn/graphics/d3d9/device_formats.h"
#include "quarn/graphics/d3d9/shader_state.h"
#include "quarn/graphics/d3d9/d3d9_graph_win.h"
#include "quarn/graphics/d3d9/d3d9_win.h"
#include "quarn/graphics/d3d9/device_graph.h"
#include "quarn/graphics/d3d9/device_lights.h"
#include "quarn/graphics/d3d9/device_quads.h"
#include "quarn/graphics/d3d9/device_reapply.h"
#include "quarn/graphics/d3d9/device_state.h"
#include "quarn/graphics/d3d9/device_transforms.h"
#include "quarn/graphics/d3d9/mask_win.h"
#include "quarn/graphics/d3d9/shader_handles.h"
#include "quarn/graphics/d3d9/shader_win.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics_win.h"
#include "quarn/graphics/render_backend.h"

namespace {

GraphicsDeviceState& G() { return g_graphicsDevice; }

// Everything of the hardware path, in release order; the DirectDraw object and the module are
// the renderer start's.
void ReleaseDeviceObjects()
{
    GraphicsDeviceState& g = G();
    if (g.lockSystemSurface != nullptr || g.lockedSurface != nullptr) {
        DeviceUnlockTarget();
    }
    ReleaseDeviceShaders();
    DeviceReleaseMask();
    UseDeviceCalls(nullptr);
    g.boundDepth = nullptr;
    ReleaseObject(g.depthBuffer);
    ReleaseObject(g.subBackBuffer);
    ReleaseObject(g.backBuffer);
    ReleaseObject(g.swapChain);
    g.deviceEx = nullptr;
    ReleaseObject(g.device);
    g.direct3dEx = nullptr;
    ReleaseObject(g.direct3d);
    g_deviceCache.inScene = 0;
    g_deviceCache.renderTarget = nullptr;
}

int32_t StopDevice()
{
    ReleaseDeviceObjects();
    return 0;
}

// The device's screen and mask surfaces are its objects: they went when it stopped.
void NothingBesideTheDevice() {}

int32_t MakeDeviceScreen() { return InitDeviceSettings(ScreenWidth(), ScreenHeight(), G().backBuffer); }

int32_t ApplyDeviceDrawState(int32_t change)
{
    const DrawSettings& s = g_drawSettings;
    switch (change) {
    case kRenderBlendInputs: g_vertexBatch.vertexColor = ComputeBatchVertexColor(); break;
    case kRenderFilterMode: SetSamplerFilterMode(s.filterMode); break;
    case kRenderFog:
        SetDeviceFogMode(s.fogMode);
        SetDeviceFogColor(s.fogColor);
        SetDeviceFogStartEnd(s.fogStart, s.fogEnd);
        break;
    default: break;
    }
    return 0;
}

int32_t SelectDeviceBlendGraph(int32_t graph, int32_t borderPos, int32_t borderRange)
{
    if (CurrentDeviceCalls() == nullptr) {
        return -1;
    }
    if (graph == -1) {
        SetBlendTexture(nullptr, borderPos, borderRange);
        return 0;
    }
    const GraphRecord* record = FindGraphRecord(graph);
    if (record == nullptr || record->image == nullptr || !IsDeviceImage(record->image) ||
        DeviceImageOf(record->image).tileCount <= 0) {
        return -1;
    }
    const TextureTile& tile = DeviceImageOf(record->image).tiles[0];
    SetBlendTexture(tile.texture, borderPos, borderRange);
    return 0;
}

int32_t SelectDeviceTarget(int32_t target, const GraphDrawInfo*)
{
    FlushVertexBatch();
    EndSceneIfOpen();
    const DeviceTargetPlace place = TargetPlace(target);
    if (place.surface == nullptr) {
        // A graph without a surface on this device (its textures gone) cannot be drawn into,
        // nor one whose image lies on several textures: a draw would land on one of them.
        const GraphRecord* record = FindGraphRecord(target);
        if (record != nullptr && DeviceImageOf(record->image).tileCount > 1) {
            return AppendLog(L"複数のテクスチャに分かれたグラフィックは描画先にできません\n");
        }
        return -1;
    }
    return SetRenderTargetSurface(place.surface, place.x, place.y);
}

int32_t TargetWidth() { return g_drawSettings.drawTargetWidth; }
int32_t TargetHeight() { return g_drawSettings.drawTargetHeight; }

int32_t WipeDevice(const PixelRect* area)
{
    GraphicsDeviceState& g = G();
    if (g.device == nullptr) {
        return 0;
    }
    FlushVertexBatch();
    EndSceneIfOpen();
    // A wipe clears the draw target itself, as the software renderer's does, also while masked
    // drawing goes to the mask's work surface.
    const bool masked = g_drawSettings.maskingActive != 0;
    if (masked) {
        const DeviceTargetPlace place = DrawTargetPlace();
        if (place.surface == nullptr || SetRenderTargetSurface(place.surface, place.x, place.y) != 0) {
            return 0;
        }
    }
    // The whole target, or the area of it, as the render-target surface holds it: the clear
    // stays inside the viewport, which is the target's.
    const PixelRect whole = TargetRectInSurface(PixelRect{0, 0, TargetWidth(), TargetHeight()});
    SetViewportRect(whole.left, whole.top, whole.right, whole.bottom);
    const D3DCOLOR background = kWindowBackgroundColor & 0xFFFFFF;
    D3DRECT rect{};
    if (area != nullptr) {
        const PixelRect on = TargetRectInSurface(*area);
        rect = D3DRECT{on.left, on.top, on.right, on.bottom};
    }
    g.device->Clear(area != nullptr ? 1 : 0, area != nullptr ? &rect : nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
    // A target larger than the depth buffer draws with no depth surface: there is none to clear.
    if (g.boundDepth != nullptr) {
        g.device->Clear(area != nullptr ? 1 : 0, area != nullptr ? &rect : nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    }
    if (masked) {
        DeviceTargetMaskWork();  // drawing goes on into the work surface, under the clip
        return 0;
    }
    const PixelRect clip = TargetRectInSurface(g_drawSettings.clip);
    SetViewportRect(clip.left, clip.top, clip.right, clip.bottom);
    return 0;
}

int32_t ApplyDeviceClip()
{
    if (CurrentDeviceCalls() == nullptr) {
        return -1;
    }
    const PixelRect clip = TargetRectInSurface(g_drawSettings.clip);
    SetViewportRect(clip.left, clip.top, clip.right, clip.bottom);
    SetScissorRectCached(&clip);
    return 0;
}

int32_t SubtractNeedsEmulation() { return G().blendOpCapable ? 0 : 1; }
void FlushDevice() { FlushVertexBatch(); }

int32_t PresentDevice(const PresentRequest* request)
{
    GraphicsDeviceState& g = G();
    if (g.device == nullptr) {
        return -1;
    }
    FlushVertexBatch();
    EndSceneIfOpen();
    if (g.subBackBuffer != nullptr &&
        FAILED(g.device->StretchRect(g.subBackBuffer, nullptr, g.backBuffer, nullptr, D3DTEXF_NONE))) {
        return -1;
    }
    if (g.swapChain == nullptr) {
        return -1;
    }
    RECT source{request->source.left, request->source.top, request->source.right, request->source.bottom};
    RECT destination{request->destination.left, request->destination.top, request->destination.right,
                     request->destination.bottom};
    const RECT* from = nullptr;
    const RECT* to = nullptr;
    if (g_system.windowed) {
        if (request->area != nullptr) {
            source = RECT{request->mappedSource->left, request->mappedSource->top, request->mappedSource->right,
                          request->mappedSource->bottom};
            destination = RECT{request->area->left, request->area->top, request->area->right, request->area->bottom};
        } else {
            g_screenSettings.lastPresent = request->source;
        }
        from = &source;
        to = &destination;
    } else if (request->doubled) {
        from = &source;
        to = &destination;
    }
    // Where the vertical-blank wait returns at once (Wine), the device's presentation interval
    // cannot be relied on either: on a display without blanks (Xvfb) it returns every present at
    // once and the loop would spin. The timed wait keeps frames at the refresh period there; where
    // the interval does wait, both wait for the same period. A blank wait that works leaves the
    // pacing to the interval alone.
    if (!g_screenSettings.noVerticalWait && g_screenSettings.timedPacing) {
        WaitForVerticalBlankPaced();
    }
    return SUCCEEDED(g.swapChain->Present(from, to, QueryMainWindow(), nullptr, 0)) ? 0 : -1;
}

int32_t KeepDevicePicture() { return EnsureSubBackBuffer(); }

// The device keeps no memory image to draw a memory glyph cache's text into: such a text is
// refused, not reported drawn.
int32_t NoMemoryText(const MemoryTextRequest*) { return AppendLog(L"テキストの描画に失敗しました\n"); }

void EndDeviceGraphics() { RemoveAllShaderHandles(); }

void DescribeDevice(RenderDeviceFacts* facts)
{
    const GraphicsDeviceState& g = G();
    facts->shaderCapable = g.vertexShader20 && g.pixelShader20 ? 1 : 0;
    facts->programmableShaders = g_shaderState.programmable;
    // Graphics stored 256 where the device reported no limit.
    facts->maxTextureWidth = static_cast<int32_t>(g.caps.MaxTextureWidth);
    facts->maxTextureHeight = static_cast<int32_t>(g.caps.MaxTextureHeight);
}

// ---- Device loss and restart

int32_t DeviceLost() { return TestDevicePresent() != 0 ? 1 : 0; }
void LoseDevice()
{
    // The state cache must not name a texture that goes with the device.
    ForgetCachedTextures();
    ReleaseAllGraphTextures();
}
int32_t RestoreDevice() { return RecreateAllGraphTextures(); }
void ResumeDeviceDrawing()
{
    ReapplyAllDeviceStates();
    // The new device's swap chain starts from the background: every buffer it presents from.
    for (int32_t i = 0; i < 2; ++i) {
        WipeDrawScreen(nullptr);
        PresentScreenCore(nullptr);
    }
}

void ResendCoreStates() { ReapplyCoreStates(); }

// The texture formats the glyphs' coverage fits: four alpha bits for antialiased glyphs, one
// for plain ones, which the alpha test cuts.
const ColorFormat* DeviceGlyphCacheFormat(int32_t antialiased)
{
    return PickTextureFormat(antialiased ? 1 : 0, antialiased ? 0 : 1, 0, 0);
}

// Makes the Direct3D object, the device and its depth buffer, and puts the device's shaders on
// it. On any failure everything made is released and the next back end takes over.
int32_t StartDevice()
{
    // Full screen from Vista on, a fallback or doubled mode is switched to before the device
    // is made in it; a mode that cannot be had leaves the device untried.
    if (!g_system.windowed && g_systemCapability.osCode >= kOsVista &&
        (g_screenSettings.displayFallback || g_screenSettings.doubled) && SwitchDisplaySettings() != 0) {
        return -1;
    }
    if (CreateDirect3DObject() == 0 && CreateDirect3DDevice() == 0 && CreateDepthBuffer() == 0) {
        UseDeviceCalls(RealDeviceCalls());
        StartDeviceShaders();
        return 0;
    }
    // The depth buffer, the device and the Direct3D object go.
    ReleaseDeviceObjects();
    return -1;
}

const RenderDevicePart kDevicePart = {
    .endGraphics = EndDeviceGraphics,
    .describeDevice = DescribeDevice,
    // Loss and restart
    .deviceLost = DeviceLost,
    .loseDevice = LoseDevice,
    .restoreDevice = RestoreDevice,
    .resumeDrawing = ResumeDeviceDrawing,
    .resendCoreStates = ResendCoreStates,
    // The camera and the lights
    .pushWorld = DevicePushWorld,
    .pushView = DevicePushView,
    .pushProjection = DevicePushProjection,
    .pushLighting = DevicePushLighting,
    .pushLight = DevicePushLight,
    .enableLight = DeviceEnableLight,
    // The models' buffers
    .makeBuffer = DeviceMakeBuffer,
    .lockBuffer = DeviceLockBuffer,
    .unlockBuffer = DeviceUnlockBuffer,
    .releaseBuffer = DeviceReleaseBuffer,
};

}  // namespace

const RenderBackend kDeviceRenderBackend = {
    .name = "Direct3D 9",
    .records = &kDeviceRecords,
    .glyphCache = kGlyphCacheTexture,
    .glyphCacheFormat = DeviceGlyphCacheFormat,
    .device = &kDevicePart,
    // Start and stop
    .start = StartDevice,
    .makeScreen = MakeDeviceScreen,
    .stop = StopDevice,
    .releaseScreen = NothingBesideTheDevice,
    .reset = ResetDeviceBackendState,
    // Draw state and target
    .applyDrawState = ApplyDeviceDrawState,
    .selectBlendGraph = SelectDeviceBlendGraph,
    .selectTarget = SelectDeviceTarget,
    // Drawing
    .wipe = WipeDevice,
    .applyClip = ApplyDeviceClip,
    .paint = DevicePaintGraph,
    .drawQuad = DrawGraphQuad,
    .drawStretchedQuad = DrawGraphStretchedQuad,
    .drawFourCornersQuad = DrawGraphFourCornersQuad,
    .subtractNeedsEmulation = SubtractNeedsEmulation,
    .invertAreaBeforeSubtract = InvertAreaBeforeSubtract,
    .invertAreaAfterSubtract = InvertAreaAfterSubtract,
    .flush = FlushDevice,
    .drawMemoryText = NoMemoryText,
    // Reading the draw target
    .lockTarget = DeviceLockTarget,
    .unlockTarget = DeviceUnlockTarget,
    .copyTargetArea = DeviceCopyTargetArea,
    // Present
    .present = PresentDevice,
    .keepPicture = KeepDevicePicture,
    // Images
    .makeImage = DeviceMakeGraphImage,
    .uploadImage = TransferImageToGraphTextures,
    .releaseImage = DeviceFreeGraphImage,
    .describeImage = DeviceDescribeGraphImage,
    .viewImage = DeviceViewGraphImage,
    .releaseView = DeviceReleaseGraphView,
    // The mask screen
    .buildMask = DeviceBuildMask,
    .releaseMask = DeviceReleaseMask,
    .uploadMask = DeviceUploadMask,
    .targetMaskWork = DeviceTargetMaskWork,
    .prepareMask = DevicePrepareMask,
    .commitMask = DeviceCommitMask,
};
