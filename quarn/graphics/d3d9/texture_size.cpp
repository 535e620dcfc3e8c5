// How a hardware image is cut into power-of-two textures, and which parts of them a graph
// shows. Pure arithmetic over the device limits, so it is tested without a device.
#include "quarn/graphics/d3d9/device_graph.h"

#include "quarn/core/core.h"
#include "quarn/graphics/graphics.h"

namespace {

// This is the smallest side any texture gets, and it is also the lower bound of LargestTexture.
constexpr int32_t kSmallestTexture = 8;

int32_t LargestTexture(const TextureSizeLimits* limits)
{
    // A positive library limit overrides the device's maximum; with no library limit and a device
    // maximum of 4, the result is raised to 8.
    const int32_t max = limits->libraryLimit > 0 ? limits->libraryLimit : limits->deviceMax;
    return max < kSmallestTexture ? kSmallestTexture : max;
}

int32_t Overlap(int32_t a, int32_t aLength, int32_t b, int32_t bLength)
{
    // The ends are computed in 64 bits so that a + length cannot overflow; Overlap(10, 20, 25, 10)
    // has start 25 and ends 30 and 35, so it gives 5, and ranges that do not meet give 0.
    const int64_t start = a > b ? a : b;
    const int64_t endA = int64_t{a} + aLength;
    const int64_t endB = int64_t{b} + bLength;
    const int64_t end = endA < endB ? endA : endB;
    return end > start ? static_cast<int32_t>(end - start) : 0;
}

}  // namespace

int32_t SplitIntoTextureSizes(int32_t length, int32_t single, const TextureSizeLimits* limits, int32_t* sizes)
{
    // A length of 8 or less always gets one 8-wide texture.
    if (length <= kSmallestTexture) {
        sizes[0] = kSmallestTexture;
        return 1;
    }
    const int32_t max = LargestTexture(limits);
    int32_t s = max;
    // s is halved from the largest size until it no longer exceeds the length or reaches 8.
    while (s > kSmallestTexture && s > length) {
        s /= 2;
    }
    // The length becomes one texture when single is set, or when there is no library limit and the
    // length is shorter than the screen width; it is then s, or 2s if that stays within max.
    const bool oneTexture = single || (limits->libraryLimit <= 0 && length < limits->screenWidth);
    if (oneTexture) {
        if (s >= length) {
            sizes[0] = s;
            return 1;
        }
        if (int64_t{s} * 2 <= max) {
            sizes[0] = s * 2;
            return 1;
        }
    }
    int32_t count = 0;
    int32_t rest = length;
    // With max 256 and length 300 (not one texture), the loop gives 256, then 32 (rest 44), then 8
    // and 8 (rest 12, then -4); the merge below turns the two 8s into 16, which gives 256, 32, 16.
    for (;;) {
        if (count == kMaxTextureSizes) {
            return -1;
        }
        sizes[count++] = s;
        rest -= s;
        if (rest <= 0) {
            break;
        }
        // When the rest is more than three quarters of s and s is below max, the last size is
        // doubled to cover it and the loop stops; with max 1024 and length 500 this gives a single
        // 512 instead of 256 and 256.
        if (rest > s * 3 / 4 && s < max) {
            sizes[count - 1] = s * 2;
            break;
        }
        while (s > kSmallestTexture && s > rest) {
            s /= 2;
        }
    }
    // Two equal trailing sizes become one of twice the size when that fits max.
    if (count >= 2 && sizes[count - 1] == sizes[count - 2] && int64_t{sizes[count - 1]} * 2 <= max) {
        sizes[count - 2] *= 2;
        --count;
    }
    return count;
}

int32_t GetTextureFormatIndex(const TextureFormatRequest* request)
{
    // Compression 1 to 5 maps to 6 to 10 and ignores the other fields; otherwise a colorBits of 32
    // adds 1 to the base of 11, 2, 4 or 0, and a render target with any alpha gives 13 whatever
    // the bits.
    if (request->compression >= 1 && request->compression <= 5) {
        return 5 + request->compression;
    }
    const int32_t wide = request->colorBits == 32 ? 1 : 0;
    if (request->renderTarget) {
        if (request->alphaChannel || request->alphaTest) {
            return 13;
        }
        return 11 + wide;
    }
    if (request->alphaChannel) {
        return 2 + wide;
    }
    if (request->alphaTest) {
        return 4 + wide;
    }
    return wide;
}

int32_t LayoutTextureTiles(int32_t width, int32_t height, int32_t single, int32_t squareOnly,
                           const TextureSizeLimits* limits, TextureTile* tiles, int32_t capacity)
{
    int32_t columns[kMaxTextureSizes];
    int32_t rows[kMaxTextureSizes];
    const int32_t columnCount = SplitIntoTextureSizes(width, single, limits, columns);
    const int32_t rowCount = SplitIntoTextureSizes(height, single, limits, rows);
    // If either axis needs more than kMaxTextureSizes sizes, the whole layout is refused.
    if (columnCount < 0 || rowCount < 0) {
        return -1;
    }
    int32_t count = 0;
    int32_t y = 0;
    for (int32_t r = 0; r < rowCount; ++r) {
        int32_t x = 0;
        for (int32_t c = 0; c < columnCount; ++c) {
            const int32_t w = columns[c];
            const int32_t h = rows[r];
            // A device that takes only square textures gets squares of the shorter side.
            const int32_t side = w < h ? w : h;
            const int32_t stepsX = squareOnly ? w / side : 1;
            const int32_t stepsY = squareOnly ? h / side : 1;
            const int32_t tileW = squareOnly ? side : w;
            const int32_t tileH = squareOnly ? side : h;
            for (int32_t sy = 0; sy < stepsY; ++sy) {
                for (int32_t sx = 0; sx < stepsX; ++sx) {
                    // The capacity is checked even when tiles is null, so a counting pass also
                    // stops at capacity with -1.
                    if (count == capacity) {
                        return -1;
                    }
                    if (tiles != nullptr) {
                        TextureTile& t = tiles[count];
                        t = TextureTile{};
                        t.x = x + sx * tileW;
                        t.y = y + sy * tileH;
                        // The used size is clipped to the image: width 300 cut as 256, 32 and 16
                        // puts the third column at x 288 with usedWidth 12 of a 16-wide texture,
                        // and a square tile lying wholly past the edge gets 0.
                        const int32_t restW = width - t.x;
                        const int32_t restH = height - t.y;
                        t.usedWidth = restW < 0 ? 0 : (restW < tileW ? restW : tileW);
                        t.usedHeight = restH < 0 ? 0 : (restH < tileH ? restH : tileH);
                        t.textureWidth = tileW;
                        t.textureHeight = tileH;
                    }
                    ++count;
                }
            }
            x += w;
        }
        y += rows[r];
    }
    return count;
}

int32_t BuildTexturePieces(const TextureTile* tiles, int32_t tileCount, int32_t x, int32_t y, int32_t width,
                           int32_t height, TexturePiece* pieces)
{
    int32_t count = 0;
    for (int32_t i = 0; i < tileCount; ++i) {
        const TextureTile& t = tiles[i];
        // The overlap is taken with the tile's used size rather than its texture size, so the
        // padding beyond the image is never drawn.
        const int32_t w = Overlap(x, width, t.x, t.usedWidth);
        const int32_t h = Overlap(y, height, t.y, t.usedHeight);
        if (w == 0 || h == 0) {
            continue;
        }
        if (pieces != nullptr) {
            TexturePiece& p = pieces[count];
            p = TexturePiece{};
            p.tile = const_cast<TextureTile*>(&t);
            // Destination coordinates are relative to the graph area's corner and source
            // coordinates to the tile; for an area at x 100, a tile at 0 gives dest 0 and src 100,
            // and a tile at 256 gives dest 156 and src 0.
            p.destX = t.x > x ? t.x - x : 0;
            p.srcX = t.x > x ? 0 : x - t.x;
            p.destY = t.y > y ? t.y - y : 0;
            p.srcY = t.y > y ? 0 : y - t.y;
            p.width = w;
            p.height = h;
            const float tw = static_cast<float>(t.textureWidth);
            const float th = static_cast<float>(t.textureHeight);
            const float slope = static_cast<float>(height) / static_cast<float>(width);
            // Bit 0 of k selects the right side and bit 1 the bottom, so corners 0 and 3 are
            // top-left and bottom-right, which PieceSpans reads; u and v divide by the full
            // texture size.
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t right = k & 1;
                const int32_t bottom = k >> 1;
                TextureCorner& c = p.corners[k];
                c.x = static_cast<float>(p.destX + right * w);
                c.y = static_cast<float>(p.destY + bottom * h);
                c.u = static_cast<float>(p.srcX + right * w) / tw;
                c.v = static_cast<float>(p.srcY + bottom * h) / th;
                // The flag is 1 when the corner lies on or above the line from the area's
                // bottom-left to its top-right; for a 100 × 50 area, the corner (40, 20) gives 50
                // - 20 = 30 ≥ 20, so 1.
                p.diagonal[k] = static_cast<float>(height) - c.x * slope >= c.y ? 1 : 0;
            }
        }
        ++count;
    }
    return count;
}

int32_t PieceSpans(const TexturePiece& piece, int32_t axis, int32_t inset, PieceSpan spans[3])
{
    const TextureCorner& first = piece.corners[0];
    const TextureCorner& last = piece.corners[3];
    const float from = axis != 0 ? first.y : first.x;
    const float to = axis != 0 ? last.y : last.x;
    const float texFrom = axis != 0 ? first.v : first.u;
    const float texTo = axis != 0 ? last.v : last.u;
    const TextureTile* tile = piece.tile;
    const int32_t start = axis != 0 ? piece.srcY : piece.srcX;
    const int32_t length = axis != 0 ? piece.height : piece.width;
    // An inset applies where the piece is cut inside the tile's used part: low when it starts
    // after the tile's start, high when it ends before the tile's used end.
    const bool low = inset != 0 && tile != nullptr && start > 0;
    const bool high = inset != 0 && tile != nullptr &&
                      int64_t{start} + length < (axis != 0 ? tile->usedHeight : tile->usedWidth);
    if (!low && !high) {
        spans[0] = PieceSpan{from, to, texFrom, texTo, 0};
        return 1;
    }
    const float size = static_cast<float>(axis != 0 ? tile->textureHeight : tile->textureWidth);
    // With start 10, length 20, a 64-wide texture and both insets, the inner span runs from from +
    // 0.5 to to - 0.5 with coordinates 10.5/64 to 29.5/64.
    const float innerFrom = low ? from + 0.5f : from;
    const float innerTo = high ? to - 0.5f : to;
    const float texInnerFrom = low ? (static_cast<float>(start) + 0.5f) / size : texFrom;
    const float texInnerTo = high ? (static_cast<float>(start + length) - 0.5f) / size : texTo;
    int32_t count = 0;
    if (low) {
        // The edge spans carry flag 1 and a single texture coordinate, so each half pixel repeats
        // the texel at the inner edge.
        spans[count++] = PieceSpan{from, innerFrom, texInnerFrom, texInnerFrom, 1};
    }
    // The middle span is kept only when it has positive length; a one-pixel piece with both insets
    // gives only the two edge spans.
    if (innerTo > innerFrom) {
        spans[count++] = PieceSpan{innerFrom, innerTo, texInnerFrom, texInnerTo, 0};
    }
    if (high) {
        spans[count++] = PieceSpan{innerTo, to, texInnerTo, texInnerTo, 1};
    }
    return count;
}

void DeviceDescribeGraphImage(GraphRecord*, GraphDrawInfo* info)
{
    // Both image pointers are set to null for every graph.
    info->ownImage = nullptr;
    info->sharedImage = nullptr;
}

int32_t DeviceViewGraphImage(GraphRecord* graph)
{
    const DeviceImage& image = DeviceImageOf(graph->image);
    // The first pass passes null pieces and only counts them, which sizes the allocation.
    const int32_t count = BuildTexturePieces(image.tiles, image.tileCount, graph->x, graph->y, graph->width,
                                             graph->height, nullptr);
    if (count == 0) {
        return AppendLog(L"テクスチャ描画情報の作成に失敗しました\n");
    }
    // The view and its pieces in one block, the pieces after the view.
    const size_t bytes = sizeof(DeviceView) + sizeof(TexturePiece) * static_cast<size_t>(count);
    auto* view = static_cast<DeviceView*>(AllocTrackedMemoryZeroed(static_cast<uint32_t>(bytes), "", 0));
    if (view == nullptr) {
        return AppendLog(L"画像描画情報格納用メモリの確保に失敗しました\n");
    }
    view->pieces = reinterpret_cast<TexturePiece*>(view + 1);
    view->pieceCount = count;
    BuildTexturePieces(image.tiles, image.tileCount, graph->x, graph->y, graph->width, graph->height, view->pieces);
    // The old view is released only after the new one is built, so a failed count or allocation
    // leaves the previous view in place.
    DeviceReleaseGraphView(graph);
    graph->held = view;
    return 0;
}

void DeviceReleaseGraphView(GraphRecord* graph)
{
    DeviceView* view = DeviceViewRecordOf(graph);
    // A graph without a view is left unchanged.
    if (view != nullptr) {
        FreeTrackedMemory(view);
        graph->held = nullptr;
    }
}
