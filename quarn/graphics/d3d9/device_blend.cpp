// The blend modes on the hardware renderer: the draw settings turned into fixed-function
// blend factors, alpha tests and texture-stage set-ups, each state sent only when it differs
// from what the device holds.
#include "quarn/graphics/d3d9/device_batch.h"
#include "quarn/graphics/d3d9/device_blend.h"

#include <cstring>

#include "quarn/graphics/d3d9/device_graph.h"
#include "quarn/graphics/d3d9/device_state.h"
#include "quarn/graphics/draw_settings.h"
#include "quarn/graphics/graph.h"

// Indexed by BlendMode, one row for each in its order.
const BlendFactorRow kBlendFactorTable[] = {
    {-1, -1, 0, kBlendOpAdd},                             // kBlendModeNone
    {kBlendInvSrcAlpha, kBlendSrcAlpha, 0, kBlendOpAdd},  // kBlendModeAlpha
    {kBlendOne, kBlendSrcAlpha, 0, kBlendOpAdd},          // kBlendModeAdd
    {kBlendZero, kBlendInvDestColor, 0, kBlendOpAdd},     // kBlendModeSubtract (emulated)
    {kBlendSrcColor, kBlendZero, 0, kBlendOpAdd},         // kBlendModeMultiply
    {kBlendOne, kBlendSrcAlpha, 0, kBlendOpAdd},          // kBlendModeAddInternal
    {-1, -1, 0, kBlendOpAdd},                             // kBlendModeNoneAlt
    {-1, -1, 0, kBlendOpAdd},                             // kBlendModeFactorsKept
    {kBlendOne, kBlendZero, 0, kBlendOpAdd},              // kBlendModeDestinationKept
    {kBlendZero, kBlendInvDestColor, 0, kBlendOpAdd},     // kBlendModeInvertBySource
    {kBlendInvSrcAlpha, kBlendSrcAlpha, 2, kBlendOpAdd},  // kBlendModeInverseBlend
    {kBlendSrcColor, kBlendZero, 1, kBlendOpAdd},         // kBlendModeMultiplyBlend
    {kBlendOne, kBlendSrcAlpha, 0, kBlendOpRevSubtract},  // kBlendModeReverseSubtract
};
static_assert(sizeof(kBlendFactorTable) / sizeof(kBlendFactorTable[0]) == kBlendModeCount,
              "one blend factor row for each blend mode");

namespace {

constexpr uint16_t kLeave = 0xFFFF;

DrawStageEntry Stage(void* texture, int32_t coord, uint32_t alphaOp, uint32_t alphaArg1, uint32_t alphaArg2,
                     uint32_t colorOp, uint32_t colorArg1, uint32_t colorArg2)
{
    return DrawStageEntry{texture,
                          coord,
                          static_cast<uint16_t>(alphaArg1),
                          static_cast<uint16_t>(alphaArg2),
                          static_cast<uint16_t>(alphaOp),
                          static_cast<uint16_t>(colorArg1),
                          static_cast<uint16_t>(colorArg2),
                          static_cast<uint16_t>(colorOp)};
}

DrawStageEntry Terminator()
{
    return Stage(nullptr, -1, kTopDisable, kTaTexture, kTaDiffuse, kTopDisable, kTaTexture, kTaDiffuse);
}

// The set-up of one block by the rule of the stage kinds; see StageSetupFor.
StageSetup BuildStageSetup(int32_t k, int32_t c, int32_t v, int32_t t)
{
    StageSetup setup{};
    for (auto& stage : setup.stages) {
        stage = Terminator();
    }
    const bool blendGraph = c >= 2;
    const bool vertexColor = (c & 1) != 0;
    const uint32_t colorOp = vertexColor ? kTopModulate : kTopSelectArg1;
    if (!blendGraph) {
        const uint32_t texel = kTaTexture | (k == 2 ? kTaComplement : 0u);
        // Opaque textures take the vertex alpha; the others their own, times the vertex alpha
        // when it is used.
        const uint32_t alphaOp = t == 0 ? kTopSelectArg1 : v ? kTopModulate : kTopSelectArg1;
        const uint32_t alphaArg1 = t == 0 ? kTaDiffuse : kTaTexture;
        setup.stages[0] = Stage(nullptr, 0, alphaOp, alphaArg1, kTaDiffuse, colorOp, texel, kTaDiffuse);
        setup.count = 1;
        if (k == 1) {
            // Multiply blend: the colour fades towards white by the alpha.
            setup.stages[1] = Stage(nullptr, -1, kTopSelectArg1, kTaCurrent, kTaDiffuse, kTopBlendCurrentAlpha,
                                    kTaCurrent, kTaTFactor);
            setup.count = 2;
        }
        return setup;
    }
    // Blend graph in stage 0: its alpha plus or minus the factor's; the colour comes from the
    // drawn texture in a later stage.
    setup.stages[0] = Stage(nullptr, 0, kTopAdd, kTaTexture, kTaTFactor, kTopSelectArg1, kTaDiffuse, kTaDiffuse);
    if (t == 1) {
        // A stage without texture carries the vertex alpha (and the ramp's scale) before the
        // texture's own alpha is multiplied in.
        setup.stages[1] = Stage(nullptr, -1, kTopModulate, kTaCurrent, kTaDiffuse, kTopSelectArg1, kTaCurrent,
                                kTaDiffuse);
        setup.stages[2] = Stage(nullptr, 1, kTopModulate, kTaTexture, kTaCurrent, colorOp, kTaTexture, kTaDiffuse);
        setup.count = 3;
    } else {
        setup.stages[1] = Stage(nullptr, 1, kTopModulate, kTaCurrent, kTaDiffuse, colorOp, kTaTexture, kTaDiffuse);
        setup.count = 2;
    }
    return setup;
}

StageSetup s_setups[72];
bool s_setupsBuilt = false;

void SendRenderState(int32_t* cached, uint32_t state, int32_t value)
{
    if (g_deviceCache.force || *cached != value) {
        CurrentDeviceCalls()->setRenderState(state, static_cast<uint32_t>(value));
        *cached = value;
    }
}

// A blend factor or operation: -1 leaves the state, except that forcing re-sends what is cached.
void SendBlendState(int32_t* cached, uint32_t state, int32_t value)
{
    if (value == -1) {
        if (g_deviceCache.force && *cached > 1) {
            CurrentDeviceCalls()->setRenderState(state, static_cast<uint32_t>(*cached));
        }
        return;
    }
    SendRenderState(cached, state, value);
}

void BindStageTexture(int32_t stage, void* texture)
{
    DrawStageEntry& cached = g_deviceCache.stages[stage];
    if (g_deviceCache.force || cached.texture != texture) {
        CurrentDeviceCalls()->setTexture(static_cast<uint32_t>(stage), texture);
        cached.texture = texture;
    }
}

void SendStageOp(uint16_t* cached, int32_t stage, uint32_t type, uint16_t value)
{
    if (value == kLeave) {
        return;
    }
    if (g_deviceCache.force || *cached != value) {
        CurrentDeviceCalls()->setTextureStageState(static_cast<uint32_t>(stage), type, value);
        *cached = value;
    }
}

void SendStage(int32_t i, const DrawStageEntry& e, int32_t texturesOnly)
{
    DrawStageEntry& cached = g_deviceCache.stages[i];
    BindStageTexture(i, e.texture);
    if (e.texCoordIndex != -1 && (g_deviceCache.force || cached.texCoordIndex != e.texCoordIndex)) {
        CurrentDeviceCalls()->setTextureStageState(static_cast<uint32_t>(i), kTssTexCoordIndex,
                                                   static_cast<uint32_t>(e.texCoordIndex));
        cached.texCoordIndex = e.texCoordIndex;
    }
    if (texturesOnly) {
        return;
    }
    SendStageOp(&cached.alphaArg1, i, kTssAlphaArg1, e.alphaArg1);
    SendStageOp(&cached.alphaArg2, i, kTssAlphaArg2, e.alphaArg2);
    SendStageOp(&cached.alphaOp, i, kTssAlphaOp, e.alphaOp);
    SendStageOp(&cached.colorArg1, i, kTssColorArg1, e.colorArg1);
    SendStageOp(&cached.colorArg2, i, kTssColorArg2, e.colorArg2);
    SendStageOp(&cached.colorOp, i, kTssColorOp, e.colorOp);
}

// Switches the batch to a vertex kind; what is batched is drawn first.
void UseBatchKind(int32_t kind)
{
    if (g_vertexBatch.kind == kind) {
        return;
    }
    FlushVertexBatch();
    g_vertexBatch.kind = kind;
    g_vertexBatch.count = 0;
    g_vertexBatch.cursor = BatchBuffer(kind);
}

// Sends a complete set-up: header states, then the stages in use and the terminating stage.
void SendDescriptor(const DrawStateDescriptor& d, int32_t texturesOnly)
{
    DeviceStateCache& c = g_deviceCache;
    int32_t count = d.stageCount < 0 ? 0 : d.stageCount > 8 ? 8 : d.stageCount;
    const int32_t inUse = count < 8 ? count + 1 : 8;
    if (inUse != c.stagesInUse) {
        c.stagesInUse = inUse;
        SetSamplerFilterMode(c.filterMode);
        SetMaxAnisotropy(c.maxAnisotropy);
    }
    SendRenderState(&c.alphaFunc, kRsAlphaFunc, d.alphaFunc);
    SendRenderState(&c.alphaRef, kRsAlphaRef, d.alphaRef);
    SendRenderState(&c.alphaTestEnable, kRsAlphaTestEnable, d.alphaTestEnable);
    SendRenderState(&c.alphaBlendEnable, kRsAlphaBlendEnable, d.alphaBlendEnable);
    int32_t factor = static_cast<int32_t>(c.textureFactor);
    SendRenderState(&factor, kRsTextureFactor, static_cast<int32_t>(d.textureFactor));
    c.textureFactor = static_cast<uint32_t>(factor);
    SendBlendState(&c.srcBlend, kRsSrcBlend, d.srcBlend);
    SendBlendState(&c.destBlend, kRsDestBlend, d.destBlend);
    SendBlendState(&c.blendOp, kRsBlendOp, d.blendOp);
    for (int32_t i = 0; i < inUse; ++i) {
        const DrawStageEntry e = i < count ? d.stages[i] : Terminator();
        if (i >= 2 && !texturesOnly && c.stages[i - 1].alphaOp == kTopDisable) {
            break;
        }
        SendStage(i, e, texturesOnly);
    }
}

// Stage textures in the stage-0 / blend layout of ApplyDrawModeStates.
void RebindTextures()
{
    const DeviceStateCache& c = g_deviceCache;
    if (c.blendTexture == nullptr) {
        BindStageTexture(0, c.texture);
        return;
    }
    BindStageTexture(c.textureAlpha ? 2 : 1, c.texture);
}

}  // namespace

const StageSetup* StageSetupFor(int32_t k, int32_t c, int32_t v, int32_t t)
{
    if (k < 0 || k > 2 || c < 0 || c > 3 || v < 0 || v > 1 || t < 0 || t > 2) {
        return nullptr;
    }
    if (!s_setupsBuilt) {
        for (int32_t kk = 0; kk < 3; ++kk) {
            for (int32_t cc = 0; cc < 4; ++cc) {
                for (int32_t vv = 0; vv < 2; ++vv) {
                    for (int32_t tt = 0; tt < 3; ++tt) {
                        s_setups[tt + 3 * (vv + 2 * (cc + 4 * kk))] = BuildStageSetup(kk, cc, vv, tt);
                    }
                }
            }
        }
        s_setupsBuilt = true;
    }
    return &s_setups[t + 3 * (v + 2 * (c + 4 * k))];
}

namespace {

// The one stage of an untextured draw, by the row's stage kind: the diffuse colour, the colour
// faded towards the factor by the diffuse alpha (multiply blend), the complemented diffuse
// colour (inverse blend). The alpha is the diffuse alpha throughout.
const DrawStageEntry kUntexturedStage[] = {
    {nullptr, -1, kTaDiffuse, kTaDiffuse, kTopSelectArg1, kTaDiffuse, kTaDiffuse, kTopSelectArg1},
    {nullptr, -1, kTaDiffuse, kTaDiffuse, kTopSelectArg1, kTaDiffuse, kTaTFactor, kTopBlendDiffuseAlpha},
    {nullptr, -1, kTaDiffuse, kTaDiffuse, kTopSelectArg1, kTaDiffuse | kTaComplement, kTaDiffuse, kTopSelectArg1},
};
static_assert(sizeof(kUntexturedStage) / sizeof(kUntexturedStage[0]) == kStageKinds, "one stage for each stage kind");

// A blend graph's soft ramp by its range (up to `range`): the ramp's length in the factor's
// steps, the stage-1 operation that scales the shifted alpha, and the alpha the ramp ends at.
struct BlendRamp {
    int32_t range;
    int32_t length;
    uint16_t scale;
    int32_t top;
};
const BlendRamp kBlendRamps[3] = {
    {64, 1280, kTopModulate4x, 64},
    {128, 768, kTopModulate2x, 128},
    {255, 512, kTopModulate, 255},
};

bool PlainMode(BlendMode mode) { return mode == kBlendModeNone || mode == kBlendModeNoneAlt; }

// The blend factors and operation of the mode's row (reverse subtraction where the device has
// it), a white factor and the cached alpha test's function and reference.
DrawStateDescriptor ModeDescriptor(BlendMode mode, const BlendFactorRow& row)
{
    const DeviceStateCache& c = g_deviceCache;
    DrawStateDescriptor d{};
    d.srcBlend = row.srcBlend;
    d.destBlend = row.destBlend;
    d.blendOp = row.blendOp;
    if (mode == kBlendModeSubtract && g_deviceBlendOpCapable) {
        d.srcBlend = kBlendSrcAlpha;
        d.destBlend = kBlendOne;
        d.blendOp = kBlendOpRevSubtract;
    }
    d.textureFactor = 0xFFFFFFFF;
    d.alphaFunc = c.alphaFunc == -1 ? static_cast<int32_t>(kCmpGreater) : c.alphaFunc;
    d.alphaRef = c.alphaRef == -1 ? 0 : c.alphaRef;
    return d;
}

// The stages of the set-up, with the drawn texture in stage 0.
void UseStageSetup(DrawStateDescriptor* d, const StageSetup* setup)
{
    d->stageCount = setup->count;
    std::memcpy(d->stages, setup->stages, sizeof(d->stages));
}

// A texture without a blend graph: its alpha tested where it is keyed or drawn into depth,
// blended by its own alpha where the mode blends nothing.
void TextureStates(DrawStateDescriptor* d, BlendMode mode, const BlendFactorRow& row, int32_t alphaClass)
{
    const DeviceStateCache& c = g_deviceCache;
    UseStageSetup(d, StageSetupFor(row.stageKind, c.useVertexColor ? 1 : 0, c.useVertexAlpha ? 1 : 0, alphaClass));
    d->stages[0].texture = c.texture;
    if (c.textureAlphaTest || c.zEnable) {
        d->alphaTestEnable = 1;
        d->alphaRef = c.textureAlphaTest ? 16 : 0;
        d->alphaFunc = kCmpGreater;
    } else {
        d->alphaTestEnable = 0;
    }
    if (c.textureAlpha && PlainMode(mode)) {
        d->srcBlend = kBlendSrcAlpha;
        d->destBlend = kBlendInvSrcAlpha;
    }
    d->alphaBlendEnable = c.textureAlpha || !PlainMode(mode) ? 1 : 0;
}

// A texture through a blend graph in stage 0, whose alpha against the border position decides
// what is drawn: a hard threshold, or a soft ramp over the border range.
void BlendGraphStates(DrawStateDescriptor* d, BlendMode mode, int32_t alphaClass)
{
    const DeviceStateCache& c = g_deviceCache;
    UseStageSetup(d, StageSetupFor(0, (c.useVertexColor ? 1 : 0) + 2, c.useVertexAlpha ? 1 : 0, alphaClass));
    d->stages[0].texture = c.blendTexture;
    d->stages[alphaClass == 1 ? 2 : 1].texture = c.texture;
    if (PlainMode(mode)) {
        d->srcBlend = kBlendSrcAlpha;
        d->destBlend = kBlendInvSrcAlpha;
    }
    const int32_t p = c.blendBorderPos < 0 ? 0 : c.blendBorderPos;
    const int32_t r = c.blendBorderRange;
    if (r <= 1) {
        // A hard threshold: drawn exactly where the blend graph's alpha reaches the position.
        // The last position hides everything, as the soft ramp and the software renderer's
        // mask table have it there: no alpha passes a test of greater than 255.
        d->alphaTestEnable = 1;
        d->alphaFunc = p == 255 ? kCmpGreater : kCmpGreaterEqual;
        d->alphaRef = p == 0 && (c.textureAlpha || c.textureAlphaTest) ? 1 : p;
        d->alphaBlendEnable = 0;
        d->textureFactor = 0x00FFFFFF;
        return;
    }
    // A soft ramp: stage 0 shifts the blend graph's alpha, stage 1 scales it.
    const BlendRamp& ramp = r <= kBlendRamps[0].range   ? kBlendRamps[0]
                            : r <= kBlendRamps[1].range ? kBlendRamps[1]
                                                        : kBlendRamps[2];
    const int32_t length = ramp.length;
    const int32_t t = length - (p * length) / 255;
    int32_t alpha = 0;
    if (t < length - 256) {
        d->stages[0].alphaOp = kTopSubtract;
        alpha = 255 - (t * 255) / (length - 256);
    } else {
        d->stages[0].alphaOp = kTopAdd;
        alpha = ((t - (length - 256)) * ramp.top) / 256;
    }
    d->stages[1].alphaOp = ramp.scale;
    d->alphaTestEnable = 0;
    d->alphaBlendEnable = 1;
    d->textureFactor = static_cast<uint32_t>(alpha & 0xFF) << 24 | 0xFFFFFF;
}

}  // namespace

int32_t ApplyDrawModeStates(const DrawStateDescriptor* descriptor, int32_t handles, int32_t texturesOnly)
{
    const DeviceCalls* device = CurrentDeviceCalls();
    if (device == nullptr) {
        return -1;
    }
    DeviceStateCache& c = g_deviceCache;
    FlushVertexBatch();
    if (descriptor == nullptr && c.descriptorInUse) {
        descriptor = &c.descriptor;
        texturesOnly = c.descriptorTexturesOnly;
    }
    if (descriptor != nullptr) {
        DrawStateDescriptor d = *descriptor;
        for (int32_t i = 0; i < 8; ++i) {
            if (handles) {
                const auto graph = static_cast<int32_t>(reinterpret_cast<intptr_t>(d.stages[i].texture));
                d.stages[i].texture = GraphFirstTexture(graph);
            }
        }
        c.blendDirty = 0;
        c.textureDirty = 0;
        SendDescriptor(d, texturesOnly);
        return 0;
    }
    if (!c.force && !c.blendDirty) {
        if (c.textureDirty) {
            RebindTextures();
            c.textureDirty = 0;
        }
        return 0;
    }
    c.blendDirty = 0;
    c.textureDirty = 0;
    const BlendMode mode = c.blendMode;
    if (mode < 0 || mode >= kBlendModeCount) {
        // A mode the mapping has no row for draws nothing.
        c.skipDraw = 1;
        return 0;
    }
    c.skipDraw = 0;
    const BlendFactorRow& row = kBlendFactorTable[mode];
    DrawStateDescriptor d = ModeDescriptor(mode, row);
    if (c.texture == nullptr) {
        d.stageCount = 1;
        d.stages[0] = kUntexturedStage[row.stageKind];
        d.alphaTestEnable = 0;
        d.alphaBlendEnable = PlainMode(mode) ? 0 : 1;
        UseBatchKind(0);
    } else {
        const int32_t alphaClass = c.textureAlpha                                                     ? 1
                                   : (c.textureAlphaTest || (c.zEnable && c.blendTexture == nullptr)) ? 2
                                                                                                      : 0;
        if (c.blendTexture == nullptr) {
            TextureStates(&d, mode, row, alphaClass);
            UseBatchKind(1);
        } else {
            BlendGraphStates(&d, mode, alphaClass);
            UseBatchKind(2);
        }
    }
    SendDescriptor(d, 0);
    return 0;
}

int32_t SetDrawStateDescriptor(const DrawStateDescriptor* descriptor, int32_t texturesOnly)
{
    DeviceStateCache& c = g_deviceCache;
    if (descriptor == nullptr) {
        c.descriptorInUse = 0;
        c.blendDirty = 1;
        c.textureDirty = 1;
        return 0;
    }
    c.descriptor = *descriptor;
    c.descriptorTexturesOnly = texturesOnly;
    c.descriptorInUse = 1;
    c.blendDirty = 1;
    c.textureDirty = 1;
    ApplyDrawModeStates(nullptr, 1, texturesOnly);
    return 0;
}

int32_t ApplyDrawStateDescriptor(const DrawStateDescriptor* descriptor, int32_t texturesOnly, int32_t handles)
{
    FlushVertexBatch();
    ApplyDrawModeStates(descriptor, handles, texturesOnly);
    g_deviceCache.blendDirty = 1;
    g_deviceCache.textureDirty = 1;
    return 0;
}

int32_t PrepareDrawStates(const TextureFormatRequest* request, void* texture, uint32_t flags)
{
    if (CurrentDeviceCalls() == nullptr) {
        return -1;
    }
    const DrawSettings& s = g_drawSettings;
    DeviceStateCache& c = g_deviceCache;
    // Lights arrive with the 3-D pipeline; the 2-D path draws unlit.
    SetLightingState((flags & 0x200) != 0 && !s.lightingOff ? 1 : 0);
    SetSpecularEnable((flags & 0x400) != 0 && !s.specularOff ? 1 : 0);
    const DepthStateSet& depth = (flags & 0x800) != 0 ? s.depth3d : s.depth2d;
    if (depth.test) {
        SetZEnable(1);
        SetZWriteEnable(depth.write);
        SetZFunc(depth.compare);
        SetDepthBias(depth.bias);
    } else {
        SetZEnable(0);
    }
    SetDeviceFogEnable((flags & 0x80) != 0 ? s.fogEnable : 0);
    if ((flags & 0x100) == 0) {
        int32_t alpha = 0;
        int32_t alphaTest = 0;
        if (texture != nullptr && request != nullptr && (flags & 0x1) != 0 &&
            (request->alphaChannel || request->alphaTest)) {
            if ((s.blendMode == kBlendModeNone || s.blendMode == kBlendModeDestinationKept) &&
                ((flags & 0x2) != 0 || s.filterMode != 1)) {
                alpha = request->alphaChannel ? 1 : 0;
                alphaTest = request->alphaTest ? 1 : 0;
            } else {
                alpha = 1;  // blended by its alpha instead of alpha-tested
            }
        }
        const int32_t vertexColor = (flags & 0x20) != 0 || DrawBrightRgb(s) != 0xFFFFFF ? 1 : 0;
        const int32_t vertexAlpha = (flags & 0x40) != 0 || s.blendMode != kBlendModeNone ? 1 : 0;
        if (vertexColor != c.useVertexColor || vertexAlpha != c.useVertexAlpha || s.blendMode != c.blendMode ||
            alpha != c.textureAlpha || alphaTest != c.textureAlphaTest) {
            FlushVertexBatch();
            c.useVertexColor = vertexColor;
            c.useVertexAlpha = vertexAlpha;
            c.blendMode = s.blendMode;
            c.textureAlpha = alpha;
            c.textureAlphaTest = alphaTest;
            c.blendDirty = 1;
        }
        SetDrawTexture(texture);
        SendChangedDrawModeStates();
    }
    SetShadeMode((flags & 0x8) != 0 ? kShadeGouraud : kShadeFlat);
    SetSamplerFilterMode(s.filterMode);
    SetMaxAnisotropy(s.maxAnisotropy);
    SetCullMode(s.cullMode);
    if ((flags & 0x1000) == 0) {
        for (int32_t i = 0; i < 4; ++i) {
            SetSamplerAddressU(i, 3);
            SetSamplerAddressV(i, 3);
        }
    } else {
        for (int32_t i = 0; i < 8; ++i) {
            SetSamplerAddressU(i, s.addressU[i]);
            SetSamplerAddressV(i, s.addressV[i]);
        }
    }
    c.lastFlags = static_cast<int32_t>(flags);
    return 0;
}

void* GraphFirstTexture(int32_t handle)
{
    const GraphRecord* graph = FindGraphRecord(handle);
    const TextureTile* tile = graph != nullptr ? FirstPieceTile(graph) : nullptr;
    if (tile == nullptr) {
        return nullptr;
    }
    return tile->texture;
}

int32_t AppendDrawVertices(uint32_t primitive, const void* vertices, int32_t count)
{
    if (CurrentDeviceCalls() == nullptr) {
        return -1;
    }
    SendChangedDrawModeStates();
    return AppendBatchVertices(primitive, vertices, count);
}
