// Graph images on the Direct3D 9 device: the power-of-two tiles and their textures, the
// system-memory twins pictures are written through, the upload, the release before a device
// restart and the re-creation after it, colour fills, the draw target's surface, its lock for
// reading and copies of its areas.
#include <windows.h>

#include <d3d9.h>

#include <cstdint>
#include <cstring>

#include "quarn/graphics/d3d9/device_batch.h"
#include "quarn/graphics/d3d9/device_formats.h"
#include "quarn/graphics/d3d9/d3d9_graph_win.h"

#include "quarn/graphics/d3d9/d3d9_win.h"
#include "quarn/graphics/d3d9/device_graph.h"
#include "quarn/graphics/d3d9/shader_handles.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics_win.h"
#include "quarn/graphics/render_backend.h"

namespace {

// What the textures the device holds for the application (its graphs' and the mask screen's)
// take of the process, in all.
int64_t s_heldTextureBytes = 0;

}  // namespace

int64_t g_deviceTextureBudget = kDeviceTextureBudget;

int32_t TakeDeviceTextureBytes(int64_t bytes)
{
    if (bytes > g_deviceTextureBudget - s_heldTextureBytes) {
        return -1;
    }
    s_heldTextureBytes += bytes;
    return 0;
}

void GiveDeviceTextureBytes(int64_t bytes) { s_heldTextureBytes -= bytes; }

int64_t HeldDeviceTextureBytes() { return s_heldTextureBytes; }

namespace {

void ReleaseTileObjects(TextureTile* tile)
{
    ReleaseObject(tile->surface);
    ReleaseObject(tile->texture);
    ReleaseObject(tile->twin);
}

D3DFORMAT FormatOf(const GraphImage* image)
{
    return static_cast<D3DFORMAT>(g_textureFormats[DeviceImageOf(image).format & 15]);
}

// The texture pictures are written to: the twin when there is one.
IDirect3DTexture9* WritableTexture(const TextureTile& tile) { return tile.twin != nullptr ? tile.twin : tile.texture; }

// Zeroes every level of a fresh plain texture, so no undefined texel is ever sampled. Every
// texel is written once, twin and texture, so that memory the process cannot give shows here
// rather than as a later picture that never arrives: 0, or -1.
int32_t ClearTile(const GraphImage* image, const TextureTile& tile)
{
    IDirect3DTexture9* texture = WritableTexture(tile);
    const ColorFormat* layout = GetDisplayFormatColorFormat(FormatOf(image));
    const int32_t bytes = layout != nullptr ? layout->bytesPerPixel : 4;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level) {
        D3DSURFACE_DESC desc{};
        D3DLOCKED_RECT locked{};
        if (FAILED(texture->GetLevelDesc(level, &desc)) || FAILED(texture->LockRect(level, &locked, nullptr, 0))) {
            return -1;
        }
        const size_t row = static_cast<size_t>(desc.Width) * static_cast<size_t>(bytes);
        for (UINT y = 0; y < desc.Height; ++y) {
            std::memset(static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch, 0, row);
        }
        texture->UnlockRect(level);
    }
    if (tile.twin != nullptr && FAILED(g_graphicsDevice.device->UpdateTexture(tile.twin, tile.texture))) {
        return -1;
    }
    return 0;
}

// The block-compression kind 1 to 5 of DXT1 to DXT5; 0 for the other formats.
uint32_t BlockKindOf(D3DFORMAT format)
{
    const D3DFORMAT dxt[5] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
    uint32_t kind = 0;
    for (uint32_t i = 0; i < 5; ++i) {
        kind = format == dxt[i] ? i + 1 : kind;
    }
    return kind;
}

// A side of mip level `level`: the length halved that many times, at least 1.
int32_t LevelSide(int32_t length, uint32_t level) { return length >> level > 0 ? length >> level : 1; }

}  // namespace

int64_t TextureBytes(int32_t width, int32_t height, D3DFORMAT format, int32_t levels)
{
    const uint32_t kind = BlockKindOf(format);
    const ColorFormat* layout = kind != 0 || format == D3DFMT_A8 ? nullptr : GetDisplayFormatColorFormat(format);
    const int64_t texelBytes = format == D3DFMT_A8 ? 1 : layout != nullptr ? layout->bytesPerPixel : 4;
    int64_t bytes = 0;
    for (int32_t level = 0; level < levels; ++level) {
        const int32_t w = LevelSide(width, level);
        const int32_t h = LevelSide(height, level);
        bytes += kind != 0 ? CompressedLevelBytes(kind, w, h) : int64_t{w} * h * texelBytes;
    }
    return bytes;
}

namespace {

// The image's textures counted against the budget, unless they are already: 0, or -1 when the
// budget cannot hold them beside the others.
int32_t TakeImageBudget(GraphImage* image)
{
    DeviceImage* own = DeviceImageRecordOf(image);
    if (own->heldBytes != 0) {
        return 0;
    }
    const D3DFORMAT format = FormatOf(image);
    int64_t textureBytes = 0;
    for (int32_t i = 0; i < own->tileCount; ++i) {
        textureBytes += TextureBytes(own->tiles[i].textureWidth, own->tiles[i].textureHeight, format, own->mipLevels);
    }
    const int64_t held = textureBytes * kDeviceTextureCopies;
    if (TakeDeviceTextureBytes(held) != 0) {
        return -1;
    }
    own->heldBytes = held;
    return 0;
}

// Each graph image once: every graph of the table, its image unless an earlier graph shares it.
template <typename Visit>
void ForEachGraphImage(Visit visit)
{
    HandleTable* table = GraphTable();
    for (int32_t slot = 0; slot < table->highWater; ++slot) {
        const GraphRecord* graph = FindGraphRecord(HandleOfSlot(table, slot));
        if (graph == nullptr || graph->image == nullptr || !IsDeviceImage(graph->image)) {
            continue;
        }
        // Only an image shared with sub-graphs can have come up at an earlier slot.
        bool seen = false;
        for (int32_t earlier = 0; earlier < slot && !seen && graph->image->refCount > 1; ++earlier) {
            const GraphRecord* other = FindGraphRecord(HandleOfSlot(table, earlier));
            seen = other != nullptr && other->image == graph->image;
        }
        if (!seen) {
            visit(graph->image);
        }
    }
}

// The padding of a rectangle of a tile that ends at texel column `right` and row `bottom`: 1
// each for the column and the row past it where it ends at the used edge of a larger texture.
// Pictures repeat their last column and row there, so that filtering at a tile's edge reads
// the edge's texels.
struct TilePadding {
    int32_t column, row;
};
TilePadding PaddingPast(const TextureTile& tile, int32_t right, int32_t bottom)
{
    return TilePadding{right == tile.usedWidth && tile.usedWidth < tile.textureWidth ? 1 : 0,
                       bottom == tile.usedHeight && tile.usedHeight < tile.textureHeight ? 1 : 0};
}

// Repeats the last column and row of the width x height texels at pixels into the padding's
// column and row past them.
void RepeatIntoPadding(uint8_t* pixels, int32_t pitch, size_t bytesPerPixel, int32_t width, int32_t height,
                       TilePadding padding)
{
    if (padding.column) {
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * pitch;
            std::memcpy(row + width * bytesPerPixel, row + (width - 1) * bytesPerPixel, bytesPerPixel);
        }
    }
    if (padding.row) {
        std::memcpy(pixels + static_cast<ptrdiff_t>(height) * pitch,
                    pixels + static_cast<ptrdiff_t>(height - 1) * pitch,
                    static_cast<size_t>(width + padding.column) * bytesPerPixel);
    }
}

// Writes the source rectangle (left, top, width, height of the picture) into one tile at the
// tile's texel (tx, ty), with the padding past it.
int32_t WriteTileRect(GraphImage* image, TextureTile& tile, const BaseImage* picture, const BaseImage* alpha,
                      int32_t left, int32_t top, int32_t width, int32_t height, int32_t tx, int32_t ty, int32_t key)
{
    const ColorFormat* layout = GetDisplayFormatColorFormat(FormatOf(image));
    if (layout == nullptr) {
        return -1;
    }
    const TilePadding padding = PaddingPast(tile, tx + width, ty + height);
    IDirect3DTexture9* texture = WritableTexture(tile);
    const RECT rect{tx, ty, tx + width + padding.column, ty + height + padding.row};
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->LockRect(0, &locked, &rect, 0))) {
        return AppendLog(L"テクスチャのロックに失敗しました\n");
    }
    auto* pixels = static_cast<uint8_t*>(locked.pBits);
    const PixelRect source{left, top, left + width, top + height};
    if (ConvertPixelRect(pixels, locked.Pitch, layout, picture->pixels, picture->pitch, &picture->format,
                         alpha != nullptr ? alpha->pixels : nullptr, alpha != nullptr ? alpha->pitch : 0,
                         alpha != nullptr ? &alpha->format : nullptr, 0, 0, &source, 0, key, image->transparentColor, 0,
                         0, 0, 0, 0) != 0) {
        texture->UnlockRect(0);
        return -1;
    }
    RepeatIntoPadding(pixels, locked.Pitch, static_cast<size_t>(layout->bytesPerPixel), width, height, padding);
    texture->UnlockRect(0);
    // Further levels: each the halved picture of the one above, over the whole tile.
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 1; level < levels; ++level) {
        D3DSURFACE_DESC above{};
        D3DLOCKED_RECT from{};
        D3DLOCKED_RECT to{};
        texture->GetLevelDesc(level - 1, &above);
        if (FAILED(texture->LockRect(level - 1, &from, nullptr, D3DLOCK_READONLY))) {
            return AppendLog(L"ミップマップテクスチャのロックに失敗しました\n");
        }
        if (FAILED(texture->LockRect(level, &to, nullptr, 0))) {
            texture->UnlockRect(level - 1);
            return AppendLog(L"ミップマップテクスチャのロックに失敗しました\n");
        }
        HalveImageForMipmap(layout, static_cast<uint8_t*>(to.pBits), to.Pitch, static_cast<const uint8_t*>(from.pBits),
                            from.Pitch, 0, 0, 0, 0, static_cast<int>(above.Width), static_cast<int>(above.Height));
        texture->UnlockRect(level);
        texture->UnlockRect(level - 1);
    }
    return 0;
}

// A picture in the blocks of the tile's texture goes in block for block: the picture's area
// has to be the tile's whole used part, at block corners of the picture, and for a texture of
// several levels the whole picture with its own blocks for each of them. Every other picture
// is refused with its line, and the tile stays as it was. 0 / -1.
int32_t WriteTileBlocks(const GraphImage* image, TextureTile& tile, const BaseImage* picture, const BaseImage* alpha,
                        int32_t left, int32_t top, int32_t width, int32_t height, int32_t tx, int32_t ty)
{
    const uint32_t kind = picture->format.compression;
    IDirect3DTexture9* texture = WritableTexture(tile);
    const DWORD levels = texture->GetLevelCount();
    const bool wholeTile = tx == 0 && ty == 0 && width == tile.usedWidth && height == tile.usedHeight &&
                           left % 4 == 0 && top % 4 == 0;
    const bool wholePicture = left == 0 && top == 0 && width == picture->width && height == picture->height;
    const DWORD pictureLevels = picture->mipmapCount > 1 ? static_cast<DWORD>(picture->mipmapCount) : 1;
    if (kind == 0 || kind != BlockKindOf(FormatOf(image)) || alpha != nullptr || !wholeTile ||
        (levels > 1 && (!wholePicture || pictureLevels < levels))) {
        return AppendLog(L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
    }
    // Level k of the picture has its sides at level k, its blocks after those of the levels
    // above: the memory must hold every level copied.
    int64_t needed = 0;
    for (DWORD level = 0; level < levels; ++level) {
        needed += CompressedLevelBytes(kind, LevelSide(picture->width, level), LevelSide(picture->height, level));
    }
    if (TrackedMemorySize(picture->pixels) < needed) {
        return AppendLog(L"圧縮された画像のデータがブロックの数に足りません\n");
    }
    const uint8_t* blocks = picture->pixels;
    for (DWORD level = 0; level < levels; ++level) {
        const int32_t pictureWidth = LevelSide(picture->width, level);
        const int32_t pictureHeight = LevelSide(picture->height, level);
        D3DSURFACE_DESC desc{};
        D3DLOCKED_RECT locked{};
        if (FAILED(texture->GetLevelDesc(level, &desc)) || FAILED(texture->LockRect(level, &locked, nullptr, 0))) {
            return AppendLog(L"テクスチャのロックに失敗しました\n");
        }
        // Below the top level the whole picture is copied.
        const int32_t copied = CopyCompressedArea(kind, blocks, (pictureWidth + 3) / 4, level == 0 ? left : 0,
                                                  level == 0 ? top : 0, level == 0 ? width : pictureWidth,
                                                  level == 0 ? height : pictureHeight,
                                                  static_cast<uint8_t*>(locked.pBits), locked.Pitch,
                                                  static_cast<int32_t>((desc.Width + 3) / 4),
                                                  static_cast<int32_t>((desc.Height + 3) / 4));
        texture->UnlockRect(level);
        if (copied != 0) {
            return -1;
        }
        blocks += CompressedLevelBytes(kind, pictureWidth, pictureHeight);
    }
    return 0;
}

// The part of a piece that a destination area (x, y, width, height in graph pixels) covers, in
// graph pixels; false when they do not overlap.
bool PieceOverlap(const TexturePiece& piece, int32_t x, int32_t y, int32_t width, int32_t height, PixelRect* out)
{
    out->left = x > piece.destX ? x : piece.destX;
    out->top = y > piece.destY ? y : piece.destY;
    out->right = x + width < piece.destX + piece.width ? x + width : piece.destX + piece.width;
    out->bottom = y + height < piece.destY + piece.height ? y + height : piece.destY + piece.height;
    return out->right > out->left && out->bottom > out->top;
}

// A render-target texture cannot be locked: the picture's rectangle is converted into a
// system-memory surface of the texture's format, with one more column and row repeating its
// last ones, which the device copies into each tile the destination area overlaps, the
// padding with it where the area ends at a tile's used edge, as into every other tile.
int32_t UploadIntoRenderTarget(GraphRecord* graph, const BaseImage* picture, const BaseImage* alpha, int32_t left,
                               int32_t top, int32_t width, int32_t height, int32_t destX, int32_t destY, int32_t key)
{
    IDirect3DDevice9* device = g_graphicsDevice.device;
    GraphImage* image = graph->image;
    const D3DFORMAT format = FormatOf(image);
    const ColorFormat* layout = GetDisplayFormatColorFormat(format);
    IDirect3DSurface9* staging = nullptr;
    if (layout == nullptr ||
        FAILED(device->CreateOffscreenPlainSurface(static_cast<UINT>(width) + 1, static_cast<UINT>(height) + 1, format,
                                                   D3DPOOL_SYSTEMMEM, &staging, nullptr))) {
        return AppendLog(L"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
    }
    D3DLOCKED_RECT locked{};
    if (FAILED(staging->LockRect(&locked, nullptr, 0))) {
        staging->Release();
        return AppendLog(L"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
    }
    const PixelRect source{left, top, left + width, top + height};
    const int32_t converted = ConvertPixelRect(static_cast<uint8_t*>(locked.pBits), locked.Pitch, layout,
                                               picture->pixels, picture->pitch, &picture->format,
                                               alpha != nullptr ? alpha->pixels : nullptr,
                                               alpha != nullptr ? alpha->pitch : 0,
                                               alpha != nullptr ? &alpha->format : nullptr, 0, 0, &source, 0, key,
                                               image->transparentColor, 0, 0, 0, 0, 0);
    if (converted == 0) {
        RepeatIntoPadding(static_cast<uint8_t*>(locked.pBits), locked.Pitch, static_cast<size_t>(layout->bytesPerPixel),
                          width, height, TilePadding{1, 1});
    }
    staging->UnlockRect();
    if (converted != 0) {
        // A picture that could not be converted does not arrive: nothing is copied in.
        staging->Release();
        return -1;
    }
    int32_t result = 0;
    const DeviceView& view = DeviceViewOf(graph);
    for (int32_t p = 0; p < view.pieceCount; ++p) {
        const TexturePiece& piece = view.pieces[p];
        PixelRect part{};
        if (piece.tile == nullptr || piece.tile->surface == nullptr ||
            !PieceOverlap(piece, destX, destY, width, height, &part)) {
            continue;
        }
        const POINT to{piece.srcX + (part.left - piece.destX), piece.srcY + (part.top - piece.destY)};
        const TilePadding padding = PaddingPast(*piece.tile, to.x + (part.right - part.left),
                                                to.y + (part.bottom - part.top));
        const RECT from{part.left - destX, part.top - destY, part.right - destX + padding.column,
                        part.bottom - destY + padding.row};
        if (FAILED(device->UpdateSurface(staging, &from, piece.tile->surface, &to))) {
            result = AppendLog(L"描画可能テクスチャへの画像の転送に失敗しました\n");
        }
    }
    staging->Release();
    return result;
}

// Writes the picture's rectangle into the graph at (destX, destY) of the graph, piece by piece.
int32_t UploadIntoPieces(GraphRecord* graph, const BaseImage* picture, const BaseImage* alpha, int32_t left,
                         int32_t top, int32_t width, int32_t height, int32_t destX, int32_t destY, int32_t key)
{
    GraphImage* image = graph->image;
    if (g_graphicsDevice.device == nullptr || image == nullptr || !IsDeviceImage(image)) {
        return -1;
    }
    if (image->request.renderTarget) {
        return UploadIntoRenderTarget(graph, picture, alpha, left, top, width, height, destX, destY, key);
    }
    int32_t result = 0;
    const DeviceView& view = DeviceViewOf(graph);
    for (int32_t p = 0; p < view.pieceCount; ++p) {
        const TexturePiece& piece = view.pieces[p];
        if (piece.tile == nullptr) {
            continue;
        }
        PixelRect part{};
        if (!PieceOverlap(piece, destX, destY, width, height, &part)) {
            continue;
        }
        if (piece.tile->texture == nullptr) {
            // Its texture went with a device that is not back: the picture cannot arrive.
            result = -1;
            continue;
        }
        TextureTile& tile = *piece.tile;
        const int32_t sourceX = left + (part.left - destX);
        const int32_t sourceY = top + (part.top - destY);
        const int32_t tileX = piece.srcX + (part.left - piece.destX);
        const int32_t tileY = piece.srcY + (part.top - piece.destY);
        const int32_t written = image->request.compression != 0
                                    ? WriteTileBlocks(image, tile, picture, alpha, sourceX, sourceY,
                                                      part.right - part.left, part.bottom - part.top, tileX, tileY)
                                    : WriteTileRect(image, tile, picture, alpha, sourceX, sourceY,
                                                    part.right - part.left, part.bottom - part.top, tileX, tileY, key);
        if (written != 0) {
            result = -1;
            continue;
        }
        if (tile.twin != nullptr && FAILED(g_graphicsDevice.device->UpdateTexture(tile.twin, tile.texture))) {
            result = AppendLog(L"テクスチャへの画像の転送に失敗しました\n");
        }
    }
    return result;
}

}  // namespace

int32_t CreateGraphImageTextures(GraphImage* image)
{
    GraphicsDeviceState& g = g_graphicsDevice;
    if (image == nullptr || !IsDeviceImage(image)) {
        return 0;
    }
    if (g.device == nullptr) {
        return -1;
    }
    const D3DFORMAT format = FormatOf(image);
    if (format == D3DFMT_UNKNOWN) {
        return AppendLog(L"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    }
    // Textures made again after a restart count against the budget again, as the device that
    // makes them may not hold what the one before did.
    if (TakeImageBudget(image) != 0) {
        return AppendLog(L"書き込み専用テクスチャの作成に失敗しました\n");
    }
    const bool renderTarget = image->request.renderTarget != 0;
    // The 9Ex device refuses the managed pool: its textures live in the default pool and
    // pictures reach them through a system-memory twin.
    const DeviceImage& own = DeviceImageOf(image);
    const bool twin = !renderTarget && (g.direct3dEx != nullptr || own.systemMemoryTwin);
    const D3DPOOL pool = renderTarget || twin ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    const UINT levels = static_cast<UINT>(own.mipLevels > 0 ? own.mipLevels : 1);
    for (int32_t i = 0; i < own.tileCount; ++i) {
        TextureTile& tile = own.tiles[i];
        if (tile.texture != nullptr) {
            continue;
        }
        const auto width = static_cast<UINT>(tile.textureWidth);
        const auto height = static_cast<UINT>(tile.textureHeight);
        if (FAILED(g.device->CreateTexture(width, height, levels, renderTarget ? D3DUSAGE_RENDERTARGET : 0, format,
                                           pool, &tile.texture, nullptr))) {
            tile.texture = nullptr;
            return AppendLog(L"書き込み専用テクスチャの作成に失敗しました\n");
        }
        if (twin &&
            FAILED(g.device->CreateTexture(width, height, levels, D3DUSAGE_DYNAMIC, format, D3DPOOL_SYSTEMMEM,
                                           &tile.twin, nullptr)) &&
            FAILED(g.device->CreateTexture(width, height, levels, 0, format, D3DPOOL_SYSTEMMEM, &tile.twin, nullptr))) {
            tile.twin = nullptr;
            ReleaseObject(tile.texture);
            return AppendLog(L"メモリテクスチャの作成に失敗しました\n");
        }
        if (FAILED(tile.texture->GetSurfaceLevel(0, &tile.surface))) {
            tile.surface = nullptr;
            ReleaseTileObjects(&tile);
            return AppendLog(L"テクスチャのサーフェスアドレスの取得に失敗しました\n");
        }
        const bool cleared = renderTarget ? SUCCEEDED(g.device->ColorFill(tile.surface, nullptr, 0))
                                          : image->request.compression != 0 || ClearTile(image, tile) == 0;
        if (!cleared) {
            ReleaseTileObjects(&tile);
            return AppendLog(L"メモリテクスチャの作成に失敗しました\n");
        }
    }
    return 0;
}

int32_t DeviceMakeGraphImage(GraphImage* image, int32_t levels, int32_t alpha, int32_t /*paletted*/,
                             int32_t compression)
{
    GraphicsDeviceState& g = g_graphicsDevice;
    TextureFormatRequest request{};
    request.alphaChannel = static_cast<uint8_t>(alpha);
    // A draw target has one level and holds no blocks.
    request.renderTarget = static_cast<uint8_t>(g_newGraphSettings.renderTarget ? 1 : 0);
    request.compression = static_cast<uint8_t>(
        compression >= 0 && compression <= 5 && !request.renderTarget ? compression : 0);
    request.mipLevels = static_cast<uint8_t>(levels > 0 && levels < 16 && !request.renderTarget ? levels : 1);
    request.alphaTest = static_cast<uint8_t>(!alpha && g_drawSettings.newGraphAlphaTest ? 1 : 0);
    request.colorBits = static_cast<uint8_t>(g_newGraphSettings.colorBits != 0 ? g_newGraphSettings.colorBits
                                             : alpha                           ? 32
                                                                               : GetConfiguredColorBits());
    const TextureSizeLimits limits{0, g.maxTextureSize, ScreenWidth()};
    const int32_t squareOnly = (g.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0 ? 1 : 0;
    // A draw target is drawn into as one surface: one texture wherever the device allows it.
    const int32_t single = request.renderTarget;
    const int32_t count = LayoutTextureTiles(image->width, image->height, single, squareOnly, &limits, nullptr, 4096);
    if (count <= 0) {
        return AppendLog(L"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    }
    // A picture's own smaller levels are the whole picture's: they go into one texture only.
    // Over several, the image holds plain texels, made from the picture's top level as the
    // software renderer makes its image, each texture's levels halved from it.
    if (count > 1 && request.mipLevels > 1) {
        request.compression = 0;
    }
    DeviceImage* own = DeviceImageRecordOf(image);
    image->request = request;
    own->format = GetTextureFormatIndex(&request);
    own->systemMemoryTwin = g.direct3dEx != nullptr ? 1 : 0;
    // Where the device has no texture of the picture's blocks, their kind's entry names a plain
    // format: the image holds plain texels, and pictures are expanded into it.
    if (BlockKindOf(FormatOf(image)) != request.compression) {
        image->request.compression = 0;
    }
    own->mipLevels = request.mipLevels;
    own->tiles = static_cast<TextureTile*>(
        AllocTrackedMemoryZeroed(static_cast<uint32_t>(sizeof(TextureTile) * static_cast<size_t>(count)), "", 0));
    if (own->tiles == nullptr) {
        return AppendLog(L"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    }
    own->tileCount = LayoutTextureTiles(image->width, image->height, single, squareOnly, &limits, own->tiles, count);
    // The textures' bytes count against the budget before any is made: a graph the process
    // could not hold beside the others is refused here, as the software renderer refuses an
    // image it cannot allocate.
    if (TakeImageBudget(image) != 0) {
        return AppendLog(L"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    }
    return CreateGraphImageTextures(image);
}

int32_t TransferImageToGraphTextures(GraphRecord* graph, const BaseImage* picture, const BaseImage* alpha, int32_t left,
                                     int32_t top, int32_t width, int32_t height, int32_t destX, int32_t destY)
{
    // A picture drawn with its transparent colour keyed out becomes alpha-tested texels.
    const int32_t key = graph->image != nullptr && graph->image->request.alphaTest && alpha == nullptr ? 1 : 0;
    return UploadIntoPieces(graph, picture, alpha, left, top, width, height, destX, destY, key);
}

void DeviceReleaseGraphImage(GraphImage* image)
{
    if (image == nullptr || !IsDeviceImage(image)) {
        return;
    }
    DeviceImage* own = DeviceImageRecordOf(image);
    for (int32_t i = 0; i < own->tileCount; ++i) {
        ReleaseTileObjects(&own->tiles[i]);
    }
    GiveDeviceTextureBytes(own->heldBytes);
    own->heldBytes = 0;
}

void DeviceFreeGraphImage(GraphImage* image)
{
    DeviceReleaseGraphImage(image);
    DeviceImage* own = image != nullptr ? DeviceImageRecordOf(image) : nullptr;
    if (own != nullptr) {
        FreeTrackedMemory(own->tiles);
        own->tiles = nullptr;
        own->tileCount = 0;
    }
}

int32_t ReleaseAllGraphTextures()
{
    ForEachGraphImage([](GraphImage* image) { DeviceReleaseGraphImage(image); });
    ReleaseAllShaderObjects();
    return 0;
}

int32_t RecreateAllGraphTextures()
{
    int32_t result = 0;
    ForEachGraphImage([&result](GraphImage* image) {
        if (CreateGraphImageTextures(image) != 0) {
            result = -1;
        }
    });
    RecreateAllShaderObjects();
    return result;
}

int32_t DevicePaintGraph(GraphRecord* graph, int32_t red, int32_t green, int32_t blue, int32_t alpha)
{
    GraphicsDeviceState& g = g_graphicsDevice;
    if (g.device == nullptr) {
        return -1;
    }
    if (!graph->image->request.renderTarget) {
        // The device fills only draw-target textures: the others take a picture of the colour
        // through the upload every picture takes.
        BaseImage fill{};
        if (AllocXrgbBaseImage(graph->width, graph->height, &fill) != 0) {
            return -1;
        }
        SetupArgb8888Format(&fill.format);
        const uint32_t argb = static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(red) << 16 |
                              static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
        for (int32_t y = 0; y < fill.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(fill.pixels + ptrdiff_t{fill.pitch} * y);
            for (int32_t x = 0; x < fill.width; ++x) {
                row[x] = argb;
            }
        }
        const int32_t result = UploadIntoPieces(graph, &fill, nullptr, 0, 0, fill.width, fill.height, 0, 0, 0);
        DiscardBaseImage(&fill);
        return result == 0 ? 0 : -1;
    }
    FlushVertexBatch();
    EndSceneIfOpen();
    const D3DCOLOR color = D3DCOLOR_ARGB(alpha, red, green, blue);
    const DeviceView& view = DeviceViewOf(graph);
    int32_t result = 0;
    for (int32_t p = 0; p < view.pieceCount; ++p) {
        const TexturePiece& piece = view.pieces[p];
        if (piece.tile == nullptr) {
            result = -1;
            continue;
        }
        const TilePadding padding = PaddingPast(*piece.tile, piece.srcX + piece.width, piece.srcY + piece.height);
        const RECT rect{piece.srcX, piece.srcY, piece.srcX + piece.width + padding.column,
                        piece.srcY + piece.height + padding.row};
        if (piece.tile->surface == nullptr || FAILED(g.device->ColorFill(piece.tile->surface, &rect, color))) {
            result = -1;
        }
    }
    return result;
}

int32_t DeviceCopyTargetArea(GraphRecord* graph, const PixelRect* area)
{
    BaseImage locked{};
    if (LockBackBuffer(area, &locked) != 0) {
        return -1;
    }
    const int32_t result = UploadIntoPieces(graph, &locked, nullptr, 0, 0, graph->width, graph->height, 0, 0, 0);
    UnlockBackBuffer();
    return result;
}

DeviceTargetPlace TargetPlace(int32_t target)
{
    if (target < 0) {
        return DeviceTargetPlace{ScreenSurface(), g_graphicsDevice.backBufferFormat, 0, 0};
    }
    const GraphRecord* record = FindGraphRecord(target);
    const DeviceImage* own = record != nullptr && record->image != nullptr ? DeviceImageRecordOf(record->image)
                                                                           : nullptr;
    if (own == nullptr || own->tileCount != 1) {
        return DeviceTargetPlace{nullptr, D3DFMT_UNKNOWN, 0, 0};
    }
    const TextureTile& tile = own->tiles[0];
    return DeviceTargetPlace{tile.surface, FormatOf(record->image), record->x - tile.x, record->y - tile.y};
}

DeviceTargetPlace DrawTargetPlace() { return TargetPlace(g_drawSettings.drawTarget); }

// ---- Reading the draw target

int32_t DeviceLockTarget(const PixelRect* area, BaseImage* out)
{
    GraphicsDeviceState& g = g_graphicsDevice;
    FlushVertexBatch();
    EndSceneIfOpen();
    const int32_t width = area->right - area->left;
    const int32_t height = area->bottom - area->top;
    if (g.device == nullptr) {
        return -1;
    }
    const DeviceTargetPlace place = DrawTargetPlace();
    IDirect3DSurface9* surface = place.surface;
    const D3DFORMAT format = place.format;
    const ColorFormat* layout = GetDisplayFormatColorFormat(format);
    if (surface == nullptr || layout == nullptr) {
        return -1;
    }
    const RECT rect{area->left + place.x, area->top + place.y, area->right + place.x, area->bottom + place.y};
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(surface->LockRect(&locked, &rect, D3DLOCK_READONLY))) {
        g.lockedSurface = surface;
    } else {
        IDirect3DSurface9* target = nullptr;
        if (FAILED(g.device->CreateRenderTarget(static_cast<UINT>(width), static_cast<UINT>(height), format,
                                                D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr))) {
            return AppendLog(L"バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
        }
        IDirect3DSurface9* system = nullptr;
        if (FAILED(g.device->CreateOffscreenPlainSurface(static_cast<UINT>(width), static_cast<UINT>(height), format,
                                                         D3DPOOL_SYSTEMMEM, &system, nullptr))) {
            target->Release();
            return AppendLog(L"バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
        }
        const bool copied = SUCCEEDED(g.device->StretchRect(surface, &rect, target, nullptr, D3DTEXF_NONE)) &&
                            SUCCEEDED(g.device->GetRenderTargetData(target, system)) &&
                            SUCCEEDED(system->LockRect(&locked, nullptr, D3DLOCK_READONLY));
        target->Release();
        if (!copied) {
            // Nothing readable came of it: no pixels are handed out.
            system->Release();
            return -1;
        }
        g.lockSystemSurface = system;
    }
    out->format = *layout;
    out->width = width;
    out->height = height;
    out->pitch = locked.Pitch;
    out->pixels = static_cast<uint8_t*>(locked.pBits);
    out->mipmapCount = 0;
    return 0;
}

void DeviceUnlockTarget()
{
    GraphicsDeviceState& g = g_graphicsDevice;
    if (g.lockSystemSurface != nullptr) {
        g.lockSystemSurface->UnlockRect();
        ReleaseObject(g.lockSystemSurface);
    } else if (g.lockedSurface != nullptr) {
        g.lockedSurface->UnlockRect();
        g.lockedSurface = nullptr;
    }
}
