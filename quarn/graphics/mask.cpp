// Mask handles and the mask screen on both renderers.
#include "quarn/graphics/mask.h"

#include <cstring>

#include "quarn/graphics/graphics.h"
#include "quarn/graphics/render_backend.h"

// Zero-initialised: no bytes, no mask screen asked for, reverse 0.
MaskScreenState g_maskScreen{};

namespace {

FixedHandleTable<kMaskCapacity> s_maskTable(kHandleTypeMask, kSlotHighWaterFirst);
// The area kept inside the clip, the mask screen and the draw target: the mask's bytes and the
// work image cover the screen only, while a graph target may be larger.
PixelRect MaskedArea(const PixelRect* area)
{
    // Clamps to the clip first, then the mask screen, then the draw target. With a 640 x 480
    // screen, an 800 x 600 clip and a 1024 x 1024 graph target, an area of (0, 0, 1000, 1000) ends
    // as (0, 0, 640, 480).
    PixelRect r = *area;
    const PixelRect clip = g_drawSettings.clip;
    ClampRectInsideRect(&r, &clip);
    const PixelRect screen{0, 0, g_maskScreen.width, g_maskScreen.height};
    ClampRectInsideRect(&r, &screen);
    const PixelRect target{0, 0, g_drawSettings.drawTargetWidth, g_drawSettings.drawTargetHeight};
    ClampRectInsideRect(&r, &target);
    return r;
}

// A rectangle with no width or no height counts as empty.
bool IsEmpty(const PixelRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Points drawing at the work image or surface while masking is active, else at the draw
// target itself.
int32_t PointDrawing()
{
    DrawSettings& s = g_drawSettings;
    if (s.maskingActive) {
        return CurrentRenderBackend()->targetMaskWork();
    }
    GraphDrawInfo info{};
    // Only a nonnegative target that DescribeGraph accepts is passed with its facts; the screens
    // are passed with null.
    const bool graph = s.drawTarget >= 0 && DescribeGraph(s.drawTarget, &info) == 0;
    return CurrentRenderBackend()->selectTarget(s.drawTarget, graph ? &info : nullptr);
}

void FreeMask(int32_t handle)
{
    auto* record = static_cast<MaskRecord*>(RemoveHandleRecord(s_maskTable.get(), handle));
    if (record != nullptr) {
        FreeTrackedMemory(record->data);
        FreeTrackedMemory(record);
    }
}

}  // namespace

// ---- Mask handles

HandleTable* MaskTable() { return s_maskTable.get(); }

MaskRecord* FindMaskRecord(int32_t handle) { return FindHandleRecordAs<MaskRecord>(s_maskTable.get(), handle); }

int32_t MakeMask(int32_t width, int32_t height)
{
    // Each side must be from 1 to 32767.
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) {
        return AppendLog(L"マスクのサイズが不正です\n");
    }
    // Rows are padded to a multiple of 4 bytes: width 5 gives pitch 8, and width 8 stays 8.
    const int32_t pitch = (width + 3) & ~3;
    auto* record = static_cast<MaskRecord*>(AllocTrackedMemoryZeroed(sizeof(MaskRecord), "", 0));
    uint8_t* data = static_cast<uint8_t*>(
        AllocTrackedMemoryZeroed(static_cast<uint32_t>(pitch) * static_cast<uint32_t>(height), "", 0));
    // The handle is asked for only when both blocks were allocated. A failure in any of the three
    // steps frees both blocks and logs one line.
    const int32_t handle = record != nullptr && data != nullptr ? AddHandleRecord(s_maskTable.get(), record) : -1;
    if (handle < 0) {
        FreeTrackedMemory(data);
        FreeTrackedMemory(record);
        return AppendLog(L"マスクハンドルの作成に失敗しました\n");
    }
    *record = MaskRecord{HandleCheckOf(handle), data, width, height, pitch};
    return handle;
}

int32_t RemoveMaskHandle(int32_t handle)
{
    if (FindMaskRecord(handle) == nullptr) {
        return -1;
    }
    FreeMask(handle);
    return 0;
}

void RemoveAllMaskHandles()
{
    HandleTable* table = s_maskTable.get();
    for (int32_t slot = 0; slot < table->highWater; ++slot) {
        const int32_t handle = HandleOfSlot(table, slot);
        if (handle != -1) {
            FreeMask(handle);
        }
    }
}

// ---- The mask screen

int32_t IsMaskDrawingOn() { return g_drawSettings.maskDrawing; }

int32_t SwitchMaskDrawing(int32_t flag)
{
    // Without mask bytes there is nothing to draw through, so the flag is not stored.
    if (g_maskScreen.bits == nullptr) {
        return -1;
    }
    DrawSettings& s = g_drawSettings;
    s.maskDrawing = flag;
    // maskDrawing keeps what was asked for. Masking is active only while a mask screen also
    // exists, so the wish lasts until CreateMaskScreen or RestoreMaskScreen switches it on.
    s.maskingActive = flag != 0 && g_maskScreen.exists ? 1 : 0;
    // Drawing is pointed again at once, at the work or at the draw target; the result is -1 when
    // the back end refuses.
    return PointDrawing() == 0 ? 0 : -1;
}

int32_t BuildMaskScreen(int32_t flag)
{
    if (flag == 0) {
        return 0;
    }
    MaskScreenState& m = g_maskScreen;
    int32_t width = 0;
    int32_t height = 0;
    GetConfiguredScreenSize(&width, &height);
    // The mask covers the screen: after a mode change to another size its bytes are made anew
    // at the new size, the old ones kept where the two overlap.
    if (m.bits == nullptr || m.width != width || m.height != height) {
        const int32_t pitch = (width + 3) & ~3;
        auto* bits = static_cast<uint8_t*>(
            AllocTrackedMemoryZeroed(static_cast<uint32_t>(pitch) * static_cast<uint32_t>(height), "", 0));
        // On failure the old bytes and size stay as they were.
        if (bits == nullptr) {
            return AppendLog(L"マスクスクリーン用のメモリの確保に失敗しました\n");
        }
        if (m.bits != nullptr) {
            // For example, going from 640 x 480 to 800 x 600 copies 480 rows of 640 bytes and
            // leaves the rest 0. Shrinking copies only the new size's rows and columns.
            const int32_t rows = m.height < height ? m.height : height;
            const int32_t columns = m.width < width ? m.width : width;
            for (int32_t y = 0; y < rows; ++y) {
                std::memcpy(bits + static_cast<ptrdiff_t>(y) * pitch, m.bits + static_cast<ptrdiff_t>(y) * m.pitch,
                            static_cast<size_t>(columns));
            }
            FreeTrackedMemory(m.bits);
        }
        m.bits = bits;
        m.width = width;
        m.height = height;
        m.pitch = pitch;
    }
    // On failure the renderer has written its line (or ended the program).
    return CurrentRenderBackend()->buildMask();
}

int32_t CreateMaskScreen()
{
    // Marked as existing before the build, because SwitchMaskDrawing turns masking on only for a
    // mask screen that exists. A failed build releases what was made and clears the mark.
    g_maskScreen.exists = 1;
    if (BuildMaskScreen(1) != 0) {
        ReleaseMaskScreen();
        g_maskScreen.exists = 0;
        return -1;
    }
    return g_drawSettings.maskDrawing ? SwitchMaskDrawing(1) : 0;
}

int32_t ReleaseMaskScreen()
{
    MaskScreenState& m = g_maskScreen;
    // The exists flag is left as it is; the callers that end the mask screen clear it themselves.
    FreeTrackedMemory(m.bits);
    m.bits = nullptr;
    CurrentRenderBackend()->releaseMask();
    return 0;
}

int32_t RestoreMaskScreen()
{
    // No mask screen was asked for, so a restart has nothing to make.
    if (!g_maskScreen.exists) {
        return 0;
    }
    if (BuildMaskScreen(1) != 0) {
        return -1;
    }
    return g_drawSettings.maskDrawing ? SwitchMaskDrawing(1) : 0;
}

int32_t EndMaskScreen()
{
    // Drawing is pointed back at the draw target before the back end releases its work image or
    // surface.
    if (g_drawSettings.maskDrawing) {
        SwitchMaskDrawing(0);
    }
    ReleaseMaskScreen();
    g_maskScreen.exists = 0;
    g_maskScreen.reverse = 0;
    g_drawSettings.maskingActive = 0;
    return 0;
}

int32_t SetMaskReverse(int32_t flag)
{
    g_maskScreen.reverse = flag != 0 ? 1 : 0;
    return 0;
}

int32_t FillMaskScreenArea(const PixelRect* area, uint8_t value)
{
    MaskScreenState& m = g_maskScreen;
    if (m.bits == nullptr || area == nullptr) {
        return -1;
    }
    PixelRect r = *area;
    const PixelRect screen{0, 0, m.width, m.height};
    // Clamped only to the mask screen, not to the clip. For example, (-10, -10, 20, 20) on 640 x
    // 480 sets 20 rows of 20 bytes from (0, 0), and the back end is then told of that area.
    ClampRectInsideRect(&r, &screen);
    if (IsEmpty(r)) {
        return 0;
    }
    for (int32_t y = r.top; y < r.bottom; ++y) {
        std::memset(m.bits + static_cast<ptrdiff_t>(y) * m.pitch + r.left, value,
                    static_cast<size_t>(r.right - r.left));
    }
    return CurrentRenderBackend()->uploadMask(&r);
}

void PrepareMaskedDrawArea(const PixelRect* area)
{
    // Does nothing unless masking is active, and an area clamped to nothing is not copied.
    if (!g_drawSettings.maskingActive || area == nullptr) {
        return;
    }
    const PixelRect r = MaskedArea(area);
    if (!IsEmpty(r)) {
        CurrentRenderBackend()->prepareMask(&r);
    }
}

int32_t CommitMaskedDrawArea(const PixelRect* area)
{
    if (area == nullptr) {
        return 0;
    }
    const PixelRect r = MaskedArea(area);
    // Returns 0 with nothing written back when masking is off or none of the area is left.
    if (IsEmpty(r) || !g_drawSettings.maskingActive) {
        return 0;
    }
    return CurrentRenderBackend()->commitMask(&r);
}
