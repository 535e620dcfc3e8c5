// The vertex batch and the scenes of the Direct3D 9 device: vertices wait here until a state
// change, a read of the target or a present draws them.
#include "quarn/graphics/d3d9/device_batch.h"

#include <cstring>

#include "quarn/graphics/draw_settings.h"
#include "quarn/graphics/graph_platform.h"

VertexBatch g_vertexBatch{};

namespace {

// The four batch buffers in static memory, each its kind's capacity of vertices: no allocation
// per draw.
alignas(16) uint8_t s_batch0[kBatchCapacity[0] * kBatchStride[0]];
alignas(16) uint8_t s_batch1[kBatchCapacity[1] * kBatchStride[1]];
alignas(16) uint8_t s_batch2[kBatchCapacity[2] * kBatchStride[2]];
alignas(16) uint8_t s_batch3[kBatchCapacity[3] * kBatchStride[3]];

}  // namespace

void ResetVertexBatch()
{
    g_vertexBatch.count = 0;
    g_vertexBatch.worldCount = 0;
    g_vertexBatch.cursor = BatchBuffer(g_vertexBatch.kind);
    g_vertexBatch.worldCursor = BatchBuffer(3);
}

uint8_t* BatchBuffer(int32_t kind)
{
    switch (kind) {
    case 0: return s_batch0;
    case 2: return s_batch2;
    case 3: return s_batch3;
    default: return s_batch1;
    }
}

uint32_t PrimitiveCountOf(uint32_t type, int32_t n)
{
    if (n <= 0) {
        return 0;
    }
    const uint32_t v = static_cast<uint32_t>(n);
    switch (type) {
    case kPtPointList: return v;
    case kPtLineList: return v / 2;
    case kPtLineStrip: return v - 1;
    case kPtTriangleList: return v / 3;
    case kPtTriangleStrip:
    case kPtTriangleFan: return v >= 2 ? v - 2 : 0;
    default: return 0;
    }
}

void BeginSceneIfClosed()
{
    if (g_deviceCalls == nullptr || g_deviceCache.inScene) {
        return;
    }
    g_deviceCalls->beginScene();
    g_deviceCache.inScene = 1;
    g_deviceCache.lastFlags = -1;
}

void EndSceneIfOpen()
{
    if (g_deviceCalls == nullptr || !g_deviceCache.inScene) {
        return;
    }
    g_deviceCalls->endScene();
    g_deviceCache.inScene = 0;
}

namespace {

void SetFvfCached(uint32_t fvf)
{
    if (g_deviceCache.fvf != fvf) {
        g_deviceCalls->setFvf(fvf);
        g_deviceCache.fvf = fvf;
    }
}

void DrawWorldBatch()
{
    VertexBatch& b = g_vertexBatch;
    if (b.worldCount <= 0) {
        return;
    }
    SetFvfCached(kBatchFvf[3]);
    Matrix4x4 identity;
    SetIdentityMatrix4x4(&identity);
    g_deviceCalls->setTransform(kTsWorld, &identity);
    g_deviceCalls->drawPrimitiveUp(kPtTriangleList, static_cast<uint32_t>(b.worldCount / 3), BatchBuffer(3),
                                   static_cast<uint32_t>(kBatchStride[3]));
    g_deviceCalls->setTransform(kTsWorld, &g_drawSettings.world);
    b.worldCount = 0;
    b.worldCursor = BatchBuffer(3);
}

// Moves the positions (the first two floats) of count screen-space vertices of the stride from
// the draw target's pixels to the render-target surface's: the drawing operations place them
// on the draw target, which a sub-graph's target shares with the graph it was cut from.
void MoveOntoTargetSurface(uint8_t* vertices, int32_t count, int32_t stride)
{
    const auto dx = static_cast<float>(g_deviceCache.targetOriginX);
    const auto dy = static_cast<float>(g_deviceCache.targetOriginY);
    if (dx == 0.0f && dy == 0.0f) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* v = vertices + static_cast<ptrdiff_t>(i) * stride;
        float position[2];
        std::memcpy(position, v, sizeof position);
        position[0] += dx;
        position[1] += dy;
        std::memcpy(v, position, sizeof position);
    }
}

void DrawMainBatch()
{
    VertexBatch& b = g_vertexBatch;
    if (b.count <= 0) {
        return;
    }
    const uint32_t primitives = PrimitiveCountOf(b.primitive, b.count);
    if (primitives > 0) {
        MoveOntoTargetSurface(BatchBuffer(b.kind), b.count, kBatchStride[b.kind]);
        SetFvfCached(kBatchFvf[b.kind]);
        g_deviceCalls->drawPrimitiveUp(b.primitive, primitives, BatchBuffer(b.kind),
                                       static_cast<uint32_t>(kBatchStride[b.kind]));
    }
    b.count = 0;
    b.cursor = BatchBuffer(b.kind);
}

bool Drawable()
{
    // Once the program is to end, batched vertices are dropped.
    if (GraphQuitRequested()) {
        return false;
    }
    BeginSceneIfClosed();
    return !g_deviceCache.skipDraw;
}

}  // namespace

int32_t FlushVertexBatch()
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    VertexBatch& b = g_vertexBatch;
    if ((b.count > 0 || b.worldCount > 0) && Drawable()) {
        DrawWorldBatch();
        DrawMainBatch();
    }
    ResetVertexBatch();
    return 0;
}

int32_t AppendBatchVertices(uint32_t primitive, const void* vertices, int32_t count)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    VertexBatch& b = g_vertexBatch;
    const int32_t capacity = kBatchCapacity[b.kind < 0 || b.kind > 3 ? 1 : b.kind];
    if (count <= 0 || count > capacity - 1) {
        return -1;
    }
    if (b.worldCount > 0 && Drawable()) {
        DrawWorldBatch();
    }
    b.worldCount = 0;
    b.worldCursor = BatchBuffer(3);
    // A point list may fill the buffer; the other writers keep one vertex spare.
    const int32_t limit = primitive == kPtPointList ? capacity : capacity - 1;
    if (b.count > 0 && (b.primitive != primitive || b.count + count > limit)) {
        if (Drawable()) {
            DrawMainBatch();
        }
        b.count = 0;
        b.cursor = BatchBuffer(b.kind);
    }
    b.primitive = primitive;
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(kBatchStride[b.kind]);
    std::memcpy(b.cursor, vertices, bytes);
    b.cursor += bytes;
    b.count += count;
    return 0;
}

namespace {

// Index buffer of a grid: what is held before a draw is due, and one more pair of rows.
constexpr int32_t kGridHeldLimit = 1000;
constexpr int32_t kGridIndexCapacity = 4096;
// 16-bit indices name at most this many vertices.
constexpr int64_t kGridVertexLimit = 65536;

}  // namespace

int32_t BuildGridStrips(int32_t columns, int32_t rows, void (*emit)(const uint16_t*, int32_t, void*), void* context)
{
    if (columns < 2 || rows < 2) {
        return -1;
    }
    // One pair of rows with its join must fit after the held limit.
    if (static_cast<int64_t>(columns) * rows > kGridVertexLimit ||
        kGridHeldLimit + 2 * columns + 4 > kGridIndexCapacity) {
        return AppendLog(L"頂点グリッドが大きすぎます\n");
    }
    static uint16_t indices[kGridIndexCapacity];
    int32_t held = 0;
    for (int32_t r = 0; r + 1 < rows; ++r) {
        if (held > 0 && held + 2 * columns + 2 > kGridHeldLimit) {
            emit(indices, held, context);
            held = 0;
        }
        if (held > 0) {
            // Degenerate join: repeat the last index and the first of the next pair.
            indices[held] = indices[held - 1];
            ++held;
            indices[held++] = static_cast<uint16_t>((r + 1) * columns);
        }
        for (int32_t c = 0; c < columns; ++c) {
            indices[held++] = static_cast<uint16_t>((r + 1) * columns + c);
            indices[held++] = static_cast<uint16_t>(r * columns + c);
        }
    }
    if (held > 0) {
        emit(indices, held, context);
    }
    return 0;
}

int32_t DrawVertexGrid(int32_t columns, int32_t rows, void* vertices)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    if (columns < 2 || rows < 2) {
        return -1;
    }
    FlushVertexBatch();
    if (static_cast<int64_t>(columns) * rows <= kGridVertexLimit) {
        MoveOntoTargetSurface(static_cast<uint8_t*>(vertices), columns * rows, kBatchStride[1]);
    }
    struct Grid {
        uint32_t vertexCount;
        const void* vertices;
    } grid{static_cast<uint32_t>(columns) * static_cast<uint32_t>(rows), vertices};
    return BuildGridStrips(
        columns, rows,
        [](const uint16_t* indices, int32_t count, void* context) {
            const Grid* g = static_cast<const Grid*>(context);
            SetFvfCached(kBatchFvf[1]);
            g_deviceCalls->drawIndexedPrimitiveUp(kPtTriangleStrip, g->vertexCount, static_cast<uint32_t>(count - 2),
                                                  indices, g->vertices, static_cast<uint32_t>(kBatchStride[1]));
        },
        &grid);
}
