// Graph handles, their records and the reference-counted images they share.
#include "quarn/graphics/graph.h"

#include <cstring>
#include <cwchar>

#include "quarn/core/core.h"
#include "quarn/graphics/graph_platform.h"
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/render_backend.h"
#include "quarn/sound/movie.h"

// The fields read in this file are alphaChannel, renderTarget and colorBits. All start at zero.
NewGraphSettings g_newGraphSettings{0, 0, 0};

namespace {

// The one table of graph handles, with a fixed capacity. The loops below scan it by slot.
FixedHandleTable<kGraphCapacity> s_graphTable{kHandleTypeGraph, kSlotHighWaterFirst};

// Longest full path a kept file name may have, in UTF-16 units with the terminator.
constexpr int32_t kPathUnits = 2048;

// The byte count is narrowed to uint32_t for the tracked allocator.
void* AllocZeroed(size_t bytes) { return AllocTrackedMemoryZeroed(static_cast<uint32_t>(bytes), "", 0); }

void ReleaseFileName(GraphRecord* graph)
{
    // The pointer is cleared before the count drops. A name can be shared by several graphs
    // through count, and the last holder frees it.
    GraphFileName* name = graph->fileName;
    graph->fileName = nullptr;
    if (name != nullptr && --name->count == 0) {
        FreeTrackedMemory(name);
    }
}

// Where the back end's record lies in an image's block: after the shared record, aligned.
constexpr uint32_t kHeldRecordOffset = (sizeof(GraphImage) + kHeldRecordAlign - 1) / kHeldRecordAlign *
                                       kHeldRecordAlign;

}  // namespace

// One zeroed block holds the shared GraphImage, followed at kHeldRecordOffset by the back end's
// own record of imageBytes. With a 100-byte GraphImage and an alignment of 16, that offset is (100
// + 15) / 16 * 16 = 112. The image starts with one reference, held by the caller.
GraphImage* MakeGraphImage(const RenderBackend* backend, int32_t width, int32_t height, int32_t levels, int32_t alpha,
                           int32_t paletted, int32_t compression)
{
    auto* block = static_cast<uint8_t*>(AllocZeroed(kHeldRecordOffset + backend->records->imageBytes));
    if (block == nullptr) {
        AppendLog(L"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        return nullptr;
    }
    auto* image = reinterpret_cast<GraphImage*>(block);
    image->refCount = 1;
    image->transparentColor = kNewImageTransparentRgb;
    image->width = width;
    image->height = height;
    image->backend = backend;
    image->held = block + kHeldRecordOffset;
    // A failure here still goes through FreeGraphImage, so the back end's releaseImage also runs
    // on an image that makeImage did not finish.
    if (backend->makeImage(image, levels, alpha, paletted, compression) != 0) {
        FreeGraphImage(image);
        return nullptr;
    }
    return image;
}

void FreeGraphImage(GraphImage* image)
{
    // The reference count is not consulted. Callers use this only for the last reference, or for
    // an image no graph holds.
    image->backend->releaseImage(image);
    FreeTrackedMemory(image);
}

namespace {

// Drops one reference; the last one releases the pixels.
void ReleaseGraphImage(GraphImage* image)
{
    if (image == nullptr || --image->refCount > 0) {
        return;
    }
    FreeGraphImage(image);
}

// A plain copy of a block-compressed picture in out (the caller's picture stays as it came):
// 0, or -1 with a log line when its blocks cannot be expanded.
int32_t ExpandPictureCopy(const BaseImage* image, BaseImage* out)
{
    // Sizes the top level from the compression and the picture's dimensions. A negative value
    // counts as a failure below.
    const int64_t bytes = CompressedLevelBytes(image->format.compression, image->width, image->height);
    *out = *image;
    out->pixels = nullptr;
    // Only the top level is copied; the picture has to hold it whole.
    if (bytes < 0 || bytes > INT32_MAX || TrackedMemorySize(image->pixels) < bytes) {
        return AppendLog(L"圧縮された画像の展開に失敗しました\n");
    }
    // The expansion frees the block memory it replaces, so it works on a copy of the blocks.
    out->pixels = static_cast<uint8_t*>(AllocTrackedMemory(static_cast<uint32_t>(bytes > 0 ? bytes : 1), "", 0));
    if (out->pixels == nullptr) {
        return AppendLog(L"圧縮された画像の展開に失敗しました\n");
    }
    if (bytes > 0) {
        std::memcpy(out->pixels, image->pixels, static_cast<size_t>(bytes));
    }
    if (ExpandCompressedBaseImage(out) != 0) {
        FreeTrackedMemory(out->pixels);
        out->pixels = nullptr;
        return AppendLog(L"圧縮された画像の展開に失敗しました\n");
    }
    return 0;
}

// An alpha picture must have its picture's size: 0, or -1 with its line.
int32_t AlphaFitsPicture(const BaseImage* image, const BaseImage* alpha)
{
    if (alpha != nullptr && (alpha->width != image->width || alpha->height != image->height)) {
        return AppendLog(L"アルファチャンネル用画像のサイズがカラー画像のサイズと違います\n");
    }
    return 0;
}

// Writes the source rectangle of the picture into the graph at (destX, destY) of the graph.
int32_t TransferPlainPictureIntoGraph(GraphRecord* graph, const BaseImage* image, const BaseImage* alpha,
                                      const PixelRect* source, int32_t destX, int32_t destY)
{
    // Pending draws are flushed before the graph's pixels change, even when the rectangle turns
    // out empty.
    CurrentRenderBackend()->flush();
    if (source->right <= source->left || source->bottom <= source->top) {
        return 0;
    }
    if (image == nullptr || image->pixels == nullptr) {
        return -1;
    }
    if ((alpha != nullptr && alpha->pixels == nullptr) || AlphaFitsPicture(image, alpha) != 0) {
        return -1;
    }
    // Keep both rectangles inside their images: the picture may be smaller than the graph.
    const int64_t shiftX = int64_t{destX} - source->left;
    const int64_t shiftY = int64_t{destY} - source->top;
    int64_t left = source->left > 0 ? source->left : 0;
    int64_t top = source->top > 0 ? source->top : 0;
    int64_t right = source->right < image->width ? source->right : image->width;
    int64_t bottom = source->bottom < image->height ? source->bottom : image->height;
    if (left + shiftX < 0) left = -shiftX;
    if (top + shiftY < 0) top = -shiftY;
    if (right + shiftX > graph->width) right = graph->width - shiftX;
    if (bottom + shiftY > graph->height) bottom = graph->height - shiftY;
    if (right <= left || bottom <= top) {
        return 0;
    }
    return ImageRenderBackend(graph->image)
        ->uploadImage(graph, image, alpha, static_cast<int32_t>(left), static_cast<int32_t>(top),
                      static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top),
                      static_cast<int32_t>(left + shiftX), static_cast<int32_t>(top + shiftY));
}

// As above. A picture in the blocks the graph's image holds goes to the back end as it is, to
// be copied block for block; any other block-compressed picture, and a block-compressed alpha
// picture, is expanded first.
int32_t TransferPictureIntoGraph(GraphRecord* graph, const BaseImage* image, const BaseImage* alpha,
                                 const PixelRect* source, int32_t destX, int32_t destY)
{
    // A picture compressed the same way as the graph's image is not expanded; the back end copies
    // its blocks directly.
    const uint32_t held = graph->image != nullptr ? graph->image->request.compression : 0;
    const bool packed = image != nullptr && image->pixels != nullptr && image->format.compression != 0 &&
                        image->format.compression != held;
    const bool packedAlpha = alpha != nullptr && alpha->pixels != nullptr && alpha->format.compression != 0;
    if (!packed && !packedAlpha) {
        return TransferPlainPictureIntoGraph(graph, image, alpha, source, destX, destY);
    }
    // Both copies are discarded on every path, including when only one was expanded or an
    // expansion failed.
    BaseImage plain{};
    BaseImage plainAlpha{};
    int32_t result = 0;
    if (packed && ExpandPictureCopy(image, &plain) != 0) {
        result = -1;
    }
    if (result == 0 && packedAlpha && ExpandPictureCopy(alpha, &plainAlpha) != 0) {
        result = -1;
    }
    if (result == 0) {
        result = TransferPlainPictureIntoGraph(graph, packed ? &plain : image, packedAlpha ? &plainAlpha : alpha,
                                               source, destX, destY);
    }
    DiscardBaseImage(&plain);
    DiscardBaseImage(&plainAlpha);
    return result;
}

// Both images must have the graph's size, or no alpha image.
bool MatchesGraphSize(const GraphRecord* graph, const BaseImage* image, const BaseImage* alpha)
{
    // An exact match is required. A picture larger than the graph is refused here, although the
    // rectangle transfers would crop it.
    return image->width == graph->width && image->height == graph->height && AlphaFitsPicture(image, alpha) == 0;
}

// The pictures of a bitmap and its optional alpha bitmap, discarded with this record.
struct BitmapPictures {
    BaseImage image{};
    BaseImage alpha{};
    bool withAlpha = false;
    ~BitmapPictures()
    {
        DiscardBaseImage(&image);
        DiscardBaseImage(&alpha);
    }
    // 0, or -1 with its log line when either bitmap cannot be read.
    int32_t Read(const GraphBitmap* bitmap, const GraphBitmap* alphaBitmap)
    {
        // withAlpha follows the request even when a read fails. The destructor discards whatever
        // was read.
        withAlpha = alphaBitmap != nullptr;
        if (bitmap == nullptr || GraphReadBitmap(bitmap->handle, &image) != 0 ||
            (withAlpha && GraphReadBitmap(alphaBitmap->handle, &alpha) != 0)) {
            return AppendLog(L"標準イメージ用のメモリ確保に失敗しました\n");
        }
        return 0;
    }
};

void MirrorPair(BaseImage* image, BaseImage* alpha)
{
    MirrorBaseImage(image);
    if (alpha != nullptr) {
        MirrorBaseImage(alpha);
    }
}

}  // namespace

int32_t DescribeGraph(int32_t handle, GraphDrawInfo* out)
{
    // The size comes from the record, so a sub-graph reports its own rectangle and not the shared
    // image's. On failure out is left untouched.
    GraphRecord* graph = FindGraphRecord(handle);
    if (graph == nullptr || graph->image == nullptr) {
        return -1;
    }
    *out = GraphDrawInfo{};
    out->width = graph->width;
    out->height = graph->height;
    out->renderTarget = graph->image->request.renderTarget;
    ImageRenderBackend(graph->image)->describeImage(graph, out);
    return 0;
}

int32_t ResetGraphTable()
{
    HandleTable* table = s_graphTable.get();
    // The scan stops at the capacity or as soon as liveCount reads 0. Both counters are then
    // forced to 0, whatever the destroys left behind.
    for (int32_t slot = 0; slot < table->capacity && table->liveCount > 0; ++slot) {
        const int32_t handle = HandleOfSlot(table, slot);
        if (handle >= 0) {
            DestroyGraph(handle);
        }
    }
    table->liveCount = 0;
    table->highWater = 0;
    return 0;
}

HandleTable* GraphTable() { return s_graphTable.get(); }

GraphRecord* FindGraphRecord(int32_t handle) { return FindHandleRecordAs<GraphRecord>(s_graphTable.get(), handle); }

int32_t AllocateGraphHandle()
{
    // A full table or a record the memory cannot hold refuses the graph with its line: the
    // caller asked for one graph more, which is no reason to end the program.
    HandleTable* table = s_graphTable.get();
    // Both failures return the log call's result, which callers treat as a failed handle when it
    // is negative.
    if (table->liveCount >= table->createLimit) {
        return AppendLog(L"グラフィックの数が許容量を越えました終了します\n");
    }
    auto* graph = static_cast<GraphRecord*>(AllocZeroed(sizeof(GraphRecord)));
    if (graph == nullptr) {
        return AppendLog(L"メモリの確保に失敗しました\n");
    }
    const int32_t handle = AddHandleRecord(table, graph);
    if (handle < 0) {
        FreeTrackedMemory(graph);
        return AppendLog(L"グラフィックの数が許容量を越えました終了します\n");
    }
    // movie -1 marks that there is no movie, which DestroyGraph checks before destroying one.
    graph->check = HandleCheckOf(handle);
    graph->handle = handle;
    graph->movie = -1;
    return handle;
}

int32_t SetUpGraphImage(int32_t graphHandle, int32_t mipLevels, int32_t width, int32_t height, int32_t alpha,
                        int32_t paletted, int32_t compression)
{
    GraphRecord* graph = FindGraphRecord(graphHandle);
    if (graph == nullptr) {
        return -1;
    }
    // Every failure after the lookup destroys the handle, including one that already has an image.
    // Callers therefore only return -1 and must not destroy it again.
    if (width < 1 || height < 1 || graph->image != nullptr) {
        DestroyGraph(graphHandle);
        return -1;
    }
    // -1 asks for one level. The alpha and paletted flags are reduced to 0 or 1.
    const int32_t levels = mipLevels == -1 ? 1 : mipLevels;
    graph->image = MakeGraphImage(CurrentRenderBackend(), width, height, levels, alpha ? 1 : 0, paletted ? 1 : 0,
                                  compression);
    if (graph->image == nullptr) {
        DestroyGraph(graphHandle);
        return -1;
    }
    graph->x = 0;
    graph->y = 0;
    graph->width = width;
    graph->height = height;
    if (BuildGraphDrawInfo(graphHandle) != 0) {
        DestroyGraph(graphHandle);
        return -1;
    }
    return 0;
}

int32_t BuildGraphDrawInfo(int32_t graphHandle)
{
    GraphRecord* graph = FindGraphRecord(graphHandle);
    if (graph == nullptr || graph->image == nullptr) {
        return -1;
    }
    // Builds this graph's view of its image through the back end that made the image.
    return ImageRenderBackend(graph->image)->viewImage(graph);
}

int CreateBlankGraph(int width, int height)
{
    // A graph lives in the renderer's images: one made before graphics start (or after they
    // end) would be a handle of nothing.
    if (!g_screenSettings.started) {
        return AppendLog(L"グラフィックスが初期化されていないためグラフィックハンドルを作成できません\n");
    }
    WaitForActiveWindow();
    const int32_t handle = AllocateGraphHandle();
    if (handle < 0) {
        return -1;
    }
    // The alpha channel follows the new-graph setting. The graph is left blank, and a failure has
    // already destroyed the handle.
    if (SetUpGraphImage(handle, -1, width, height, g_newGraphSettings.alphaChannel, 0, 0) != 0) {
        return -1;
    }
    return handle;
}

int32_t MakeGraphForBaseImage(const BaseImage* image, const BaseImage* alpha, int32_t /*flag*/)
{
    if (!g_screenSettings.started || image == nullptr) {
        return -1;
    }
    WaitForActiveWindow();
    if (AlphaFitsPicture(image, alpha) != 0) {
        return -1;
    }
    const ColorFormat& format = image->format;
    // Alpha comes from the format's alpha bits or from a separate picture. Only an 8-bit picture
    // without either is treated as paletted.
    const int32_t hasAlpha = format.alphaWidth != 0 || alpha != nullptr ? 1 : 0;
    const int32_t paletted = format.bitDepth == 8 && format.alphaWidth == 0 && alpha == nullptr ? 1 : 0;
    const int32_t handle = AllocateGraphHandle();
    if (handle < 0) {
        return -1;
    }
    // This only creates the graph. The pixels arrive through a later transfer.
    const int32_t levels = image->mipmapCount != 0 ? image->mipmapCount : -1;
    // An alpha picture is merged into the colour texel by texel: the image then holds no blocks.
    const int32_t compression = alpha == nullptr ? static_cast<int32_t>(format.compression) : 0;
    if (SetUpGraphImage(handle, levels, image->width, image->height, hasAlpha, paletted, compression) != 0) {
        return -1;
    }
    return handle;
}

int32_t ConvertBaseImageToGraph(BaseImage* image, BaseImage* alpha, int32_t flag, int32_t mirrorA, int32_t mirrorB)
{
    if (image == nullptr) {
        return -1;
    }
    // The unused bits are recomputed in the caller's formats and stay changed. Only the mirroring
    // is undone.
    RecomputeUnusedBits(&image->format);
    if (alpha != nullptr) {
        RecomputeUnusedBits(&alpha->format);
    }
    // Mirrored for the transfer only: the caller's images end as they came.
    const bool mirror = mirrorA == 1 && mirrorB == 1;
    if (mirror) {
        MirrorPair(image, alpha);
    }
    int32_t handle = MakeGraphForBaseImage(image, alpha, flag);
    // A graph whose transfer fails is destroyed, and -1 is returned instead of its handle.
    if (handle >= 0 && TransferImageToGraph(image, nullptr, alpha, 0, 0, handle, 0) != 0) {
        DestroyGraph(handle);
        handle = -1;
    }
    if (mirror) {
        MirrorPair(image, alpha);
    }
    return handle;
}

int32_t RefillGraphFromBaseImage(BaseImage* image, BaseImage* alpha, int32_t graphHandle, int32_t /*flag*/,
                                 int32_t mirrorA, int32_t mirrorB)
{
    GraphRecord* graph = FindGraphRecord(graphHandle);
    if (graph == nullptr || image == nullptr || !MatchesGraphSize(graph, image, alpha)) {
        return -1;
    }
    const bool mirror = mirrorA == 1 && mirrorB == 1;
    if (mirror) {
        MirrorPair(image, alpha);
    }
    const int32_t result = TransferImageToGraph(image, nullptr, alpha, 0, 0, graphHandle, 0);
    if (mirror) {
        MirrorPair(image, alpha);
    }
    return result;
}

int32_t RefillGraphFromImageData(const void* data, int32_t size, int32_t graphHandle, const void* alphaData,
                                 int32_t alphaSize, int32_t flag, int32_t mirror)
{
    if (FindGraphRecord(graphHandle) == nullptr) {
        return -1;
    }
    BaseImage image{};
    BaseImage alpha{};
    // A negative result is a failure, and 0 means an alpha picture was decoded as well. The
    // decoder does any mirroring, so the refill below asks for none.
    const int32_t decoded = DecodeImageWithAlpha(nullptr, data, size, 1, alphaData, alphaSize,
                                                 alphaData != nullptr ? 1 : 2, &image, &alpha, mirror == 1 ? 1 : 0);
    if (decoded < 0) {
        return -1;
    }
    const int32_t result = RefillGraphFromBaseImage(&image, decoded == 0 ? &alpha : nullptr, graphHandle, flag, 0, 0);
    DiscardBaseImage(&image);
    if (decoded == 0) {
        DiscardBaseImage(&alpha);
    }
    return result;
}

int32_t TransferImageToGraph(const BaseImage* image, const wchar_t* fileName, const BaseImage* alpha, int32_t offsetX,
                             int32_t offsetY, int32_t graphHandle, int32_t restoreFlag)
{
    GraphRecord* graph = FindGraphRecord(graphHandle);
    if (!g_screenSettings.started || graph == nullptr || graph->image == nullptr) {
        return -1;
    }
    // Keeps the file name, or clears it when fileName is null. Together with the offset and flag
    // stored below, this lets RestoreGraphsFromFiles reload the same area.
    if (KeepGraphFileName(graphHandle, fileName, -1) != 0) {
        return -1;
    }
    graph->sourceX = offsetX;
    graph->sourceY = offsetY;
    graph->restoreFlag = restoreFlag;
    // The source is the graph's own size placed at the offset. Saturation keeps offsetX near
    // INT32_MAX from wrapping.
    const PixelRect source{offsetX, offsetY, SaturateToInt32(int64_t{offsetX} + graph->width),
                           SaturateToInt32(int64_t{offsetY} + graph->height)};
    return TransferPictureIntoGraph(graph, image, alpha, &source, 0, 0);
}

int32_t TransferImageRectToGraph(const BaseImage* image, const BaseImage* alpha, const PixelRect* source, int32_t destX,
                                 int32_t destY, int32_t graphHandle, int32_t flag)
{
    GraphRecord* graph = FindGraphRecord(graphHandle);
    if (!g_screenSettings.started || graph == nullptr || graph->image == nullptr || source == nullptr) {
        return -1;
    }
    // A null name always clears the file name. The call can fail only for a missing graph, which
    // was already ruled out above.
    KeepGraphFileName(graphHandle, nullptr, -1);
    // The stored offset is where the picture sits relative to the graph's origin. With source left
    // 30 and destX 10 it is 20, so the graph's pixel 10 maps back to picture pixel 30.
    graph->sourceX = SaturateToInt32(int64_t{source->left} - destX);
    graph->sourceY = SaturateToInt32(int64_t{source->top} - destY);
    graph->restoreFlag = flag;
    return TransferPictureIntoGraph(graph, image, alpha, source, destX, destY);
}

int32_t TransferImageToGraph(const GraphBitmap* bitmap, const wchar_t* fileName, const GraphBitmap* alpha,
                             int32_t offsetX, int32_t offsetY, int32_t graphHandle, int32_t restoreFlag)
{
    const GraphRecord* graph = FindGraphRecord(graphHandle);
    if (!g_screenSettings.started || graph == nullptr || graph->image == nullptr) {
        return -1;
    }
    // The pictures read from the bitmaps are discarded when this call returns, on every path.
    BitmapPictures pictures;
    if (pictures.Read(bitmap, alpha) != 0) {
        return -1;
    }
    return TransferImageToGraph(&pictures.image, fileName, pictures.withAlpha ? &pictures.alpha : nullptr, offsetX,
                                offsetY, graphHandle, restoreFlag);
}

int32_t TransferImageRectToGraph(const GraphBitmap* bitmap, const GraphBitmap* alpha, const PixelRect* source,
                                 int32_t destX, int32_t destY, int32_t graphHandle, int32_t flag)
{
    const GraphRecord* graph = FindGraphRecord(graphHandle);
    if (!g_screenSettings.started || graph == nullptr || graph->image == nullptr || source == nullptr) {
        return -1;
    }
    BitmapPictures pictures;
    if (pictures.Read(bitmap, alpha) != 0) {
        return -1;
    }
    return TransferImageRectToGraph(&pictures.image, pictures.withAlpha ? &pictures.alpha : nullptr, source, destX,
                                    destY, graphHandle, flag);
}

// While drawing is disabled, 0 is returned and no graph is made.
int CreateSubGraph(int x, int y, int width, int height, int source)
{
    if (g_drawSettings.drawingDisabled) {
        return 0;
    }
    const GraphRecord* from = FindGraphRecord(source);
    if (from == nullptr || x < 0 || x >= from->width || y < 0 || y >= from->height) {
        return -1;
    }
    // An empty rectangle would make a graph nothing can be drawn from.
    if (width < 1 || height < 1) {
        return -1;
    }
    // The size is trimmed to what remains of the source: x 80 and width 50 on a 100-wide source
    // give width 20.
    if (width > from->width - x) width = from->width - x;
    if (height > from->height - y) height = from->height - y;
    const int32_t handle = AllocateGraphHandle();
    if (handle < 0) {
        return -1;
    }
    if (ShareGraphImage(handle, source, x, y, width, height) != 0) {
        return -1;
    }
    return handle;
}

int32_t ShareGraphImage(int32_t graphHandle, int32_t source, int32_t x, int32_t y, int32_t width, int32_t height)
{
    GraphRecord* graph = FindGraphRecord(graphHandle);
    const GraphRecord* from = FindGraphRecord(source);
    if (graph == nullptr) {
        return -1;
    }
    if (from == nullptr || from->image == nullptr || graph->image != nullptr) {
        DestroyGraph(graphHandle);
        return -1;
    }
    // The image and the file name are shared, and each gains one reference. DestroyGraph gives
    // both back.
    graph->image = from->image;
    ++graph->image->refCount;
    graph->fileName = from->fileName;
    if (graph->fileName != nullptr) {
        ++graph->fileName->count;
    }
    // Offsets are added to the source's own, so a sub-graph of a sub-graph addresses the
    // underlying image and file directly.
    graph->sourceX = SaturateToInt32(int64_t{from->sourceX} + x);
    graph->sourceY = SaturateToInt32(int64_t{from->sourceY} + y);
    graph->restoreFlag = from->restoreFlag;
    graph->x = from->x + x;
    graph->y = from->y + y;
    graph->width = width;
    graph->height = height;
    if (BuildGraphDrawInfo(graphHandle) != 0) {
        DestroyGraph(graphHandle);
        return -1;
    }
    return 0;
}

int32_t KeepGraphFileName(int32_t graphHandle, const wchar_t* path, int32_t source)
{
    GraphRecord* graph = FindGraphRecord(graphHandle);
    if (graph == nullptr) {
        return -1;
    }
    // Refuse a bad source before anything changes.
    const GraphRecord* from = nullptr;
    // A bad source is refused before the current name is touched. With a null path and source -1,
    // the name is cleared.
    if (path == nullptr && source != -1) {
        from = FindGraphRecord(source);
        if (from == nullptr) {
            return -1;
        }
    }
    if (path == nullptr) {
        GraphFileName* shared = from != nullptr ? from->fileName : nullptr;
        if (shared != nullptr) {
            ++shared->count;  // before the release: the source may be this graph
        }
        ReleaseFileName(graph);
        graph->fileName = shared;
        return 0;
    }
    wchar_t full[kPathUnits];
    // The old name is released before the result is checked, so a failed resolve or allocation
    // leaves the graph with no name.
    const int32_t length = GraphResolveFullPath(path, full, kPathUnits);
    ReleaseFileName(graph);
    if (length < 0) {
        return AppendLog(L"転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
    }
    auto* name = static_cast<GraphFileName*>(
        AllocZeroed(sizeof(GraphFileName) + sizeof(wchar_t) * static_cast<size_t>(length)));
    if (name == nullptr) {
        return AppendLog(L"転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
    }
    name->count = 1;
    // length excludes the terminator; length + 1 units copies it too.
    std::wmemcpy(name->path, full, static_cast<size_t>(length) + 1);
    graph->fileName = name;
    return 0;
}

int DestroyGraph(int graphHandle)
{
    GraphRecord* graph = FindGraphRecord(graphHandle);
    if (graph == nullptr) {
        return -1;
    }
    // Teardown order: movie, then the view (released while the image still exists), then the image
    // reference, buffers and name, then the handle. The lost flag is set before the record itself
    // is freed.
    if (graph->movie != -1) {
        DestroyMovie(graph->movie);
    }
    GraphImage* image = graph->image;
    if (image != nullptr) {
        ImageRenderBackend(image)->releaseView(graph);
    }
    graph->image = nullptr;
    ReleaseGraphImage(image);
    for (int32_t i = 0; i < 2; ++i) {
        FreeTrackedMemory(graph->extraBuffer[i]);
        graph->extraBuffer[i] = nullptr;
    }
    ReleaseFileName(graph);
    RemoveHandleRecord(s_graphTable.get(), graphHandle);
    if (graph->lostFlag != nullptr) {
        *graph->lostFlag = 1;
    }
    FreeTrackedMemory(graph);
    return 0;
}

int32_t DestroyAllGraphs()
{
    // Nothing is destroyed before graphics start. The scan runs up to the table's high-water slot.
    if (!g_screenSettings.started) {
        return 0;
    }
    HandleTable* table = s_graphTable.get();
    for (int32_t slot = 0; slot < table->highWater; ++slot) {
        const int32_t handle = HandleOfSlot(table, slot);
        if (handle >= 0) {
            DestroyGraph(handle);
        }
    }
    return 0;
}

namespace {

// A graph that was destroyed where the application did not ask for it: its line.
void ReportGraphLost(int32_t handle)
{
    AppendLogFormat(L"グラフィックハンドル %08x の画像を作り直せなかったため、グラフィックを削除しました\n",
                    static_cast<uint32_t>(handle));
}

bool MadeByAnother(const GraphRecord* graph, const RenderBackend* now)
{
    return graph != nullptr && graph->image != nullptr && ImageRenderBackend(graph->image) != now;
}

// The old image made again by the back end in use, empty, with no graph yet: a draw target
// again where it was one, else, or where the back end cannot make one, a plain image. Null
// when neither can be made.
GraphImage* MakeImageAgain(const GraphImage* old, const RenderBackend* now)
{
    // Tries the old render-target value and each lower one down to 0: an old value of 2 tries 2, 1
    // and then 0. The setting is changed around each attempt and put back afterwards.
    const int32_t kept = g_newGraphSettings.renderTarget;
    GraphImage* made = nullptr;
    for (int32_t renderTarget = old->request.renderTarget; renderTarget >= 0 && made == nullptr; --renderTarget) {
        g_newGraphSettings.renderTarget = renderTarget;
        made = MakeGraphImage(now, old->width, old->height, 1, old->request.alphaChannel, 0, 0);
    }
    if (made != nullptr) {
        made->refCount = 0;  // each graph moved onto it takes its reference
    }
    g_newGraphSettings.renderTarget = kept;
    return made;
}

}  // namespace

// Frees replacement images that were made ahead and never taken by a graph.
void DropGraphImagesMadeAhead()
{
    HandleTable* table = s_graphTable.get();
    for (int32_t slot = 0; slot < table->highWater; ++slot) {
        GraphRecord* graph = FindGraphRecord(HandleOfSlot(table, slot));
        if (graph != nullptr && graph->image != nullptr && graph->image->remade != nullptr) {
            FreeGraphImage(graph->image->remade);
            graph->image->remade = nullptr;
        }
    }
}

// Graphs sharing one image make a single replacement, because later graphs find remade already
// set. One failure frees all replacements made ahead and returns -1.
int32_t MakeGraphImagesAhead()
{
    const RenderBackend* now = CurrentRenderBackend();
    HandleTable* table = s_graphTable.get();
    for (int32_t slot = 0; slot < table->highWater; ++slot) {
        GraphRecord* graph = FindGraphRecord(HandleOfSlot(table, slot));
        if (!MadeByAnother(graph, now) || graph->image->remade != nullptr) {
            continue;
        }
        graph->image->remade = MakeImageAgain(graph->image, now);
        if (graph->image->remade == nullptr) {
            DropGraphImagesMadeAhead();
            return -1;
        }
    }
    return 0;
}

int32_t RemakeGraphImages()
{
    const RenderBackend* now = CurrentRenderBackend();
    HandleTable* table = s_graphTable.get();
    int32_t result = 0;
    for (int32_t slot = 0; slot < table->highWater; ++slot) {
        GraphRecord* first = FindGraphRecord(HandleOfSlot(table, slot));
        if (!MadeByAnother(first, now)) {
            continue;
        }
        GraphImage* old = first->image;
        const RenderBackend* before = ImageRenderBackend(old);
        GraphImage* made = old->remade != nullptr ? old->remade : MakeImageAgain(old, now);
        old->remade = nullptr;
        // The image's graphs lie at this slot and after it: each takes the new image, counted
        // in full before any view is made, so that a graph destroyed on the way cannot free it
        // under the others.
        const int32_t end = table->highWater;
        for (int32_t other = slot; other < end; ++other) {
            GraphRecord* graph = FindGraphRecord(HandleOfSlot(table, other));
            if (graph == nullptr || graph->image != old) {
                continue;
            }
            // The old back end releases the view. A graph with no replacement is destroyed holding
            // a null image, so the old image is left for the FreeGraphImage below.
            before->releaseView(graph);
            graph->image = made;
            if (made != nullptr) {
                ++made->refCount;
            } else {
                result = -1;
                ReportGraphLost(graph->handle);
                DestroyGraph(graph->handle);
            }
        }
        FreeGraphImage(old);
        for (int32_t other = slot; other < end && made != nullptr; ++other) {
            GraphRecord* graph = FindGraphRecord(HandleOfSlot(table, other));
            // A graph whose view fails is destroyed. Its reference to the new image drops, but the
            // other graphs still hold theirs.
            if (graph != nullptr && graph->image == made && now->viewImage(graph) != 0) {
                result = -1;
                ReportGraphLost(graph->handle);
                DestroyGraph(graph->handle);
            }
        }
    }
    return result;
}

void ReportEveryGraphLost()
{
    HandleTable* table = s_graphTable.get();
    for (int32_t slot = 0; slot < table->highWater; ++slot) {
        // Logs one line for each live handle and changes nothing.
        const int32_t handle = HandleOfSlot(table, slot);
        if (FindGraphRecord(handle) != nullptr) {
            AppendLogFormat(L"グラフィックスを始め直すため、グラフィックハンドル %08x は失われます\n",
                            static_cast<uint32_t>(handle));
        }
    }
}

int32_t TestGraphHandle(int32_t handle) { return FindGraphRecord(handle) != nullptr ? 1 : 0; }

int QueryGraphSize(int handle, int* width, int* height)
{
    int32_t w = 0;
    int32_t h = 0;
    // The two screen handles report the configured screen size. Null output pointers are skipped.
    if (handle == kDrawTargetBackScreen || handle == kDrawTargetFrontScreen) {
        GetConfiguredScreenSize(&w, &h);
    } else {
        const GraphRecord* graph = FindGraphRecord(handle);
        if (graph == nullptr) {
            return -1;
        }
        w = graph->width;
        h = graph->height;
    }
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    return 0;
}

int32_t AttachGraphLostFlag(int32_t handle, int32_t* flag)
{
    GraphRecord* graph = FindGraphRecord(handle);
    if (graph == nullptr) {
        return -1;
    }
    // The flag is set to 0 here and to 1 by DestroyGraph. The int must outlive the graph, or be
    // detached by passing null.
    graph->lostFlag = flag;
    if (flag != nullptr) {
        *flag = 0;
    }
    return 0;
}

int32_t InstallGraphRestoreHandler(int32_t (*routine)())
{
    // A null routine installs RestoreGraphsFromFiles. The setting survives both resets of the draw
    // settings.
    g_drawSettings.graphRestoreRoutine = routine != nullptr ? routine : RestoreGraphsFromFiles;
    return 0;
}

int32_t HasGraphRestoreHandler() { return g_drawSettings.graphRestoreRoutine != nullptr ? 1 : 0; }

int32_t RunGraphRestore()
{
    int32_t (*routine)() = g_drawSettings.graphRestoreRoutine;
    (routine != nullptr ? routine : RestoreGraphsFromFiles)();
    return 0;
}

int32_t RestoreGraphsFromFiles()
{
    AppendLog(L"グラフィックを復帰します\n");
    HandleTable* table = s_graphTable.get();
    BaseImage image{};
    BaseImage alpha{};
    // Only the most recently decoded file is kept. Graphs in slot order A, B, A therefore decode A
    // twice, while sub-graphs sharing one name reuse the decode.
    int32_t loaded = -1;  // -1 none, 0 with alpha, 1 without
    const GraphFileName* loadedName = nullptr;
    int32_t loadedFlag = 0;
    auto discard = [&]() {
        if (loaded >= 0) {
            DiscardBaseImage(&image);
            if (loaded == 0) {
                DiscardBaseImage(&alpha);
            }
        }
        loaded = -1;
        loadedName = nullptr;
    };
    for (int32_t slot = 0; slot < table->highWater; ++slot) {
        const int32_t handle = HandleOfSlot(table, slot);
        GraphRecord* graph = FindGraphRecord(handle);
        if (graph == nullptr || graph->fileName == nullptr || graph->image == nullptr) {
            continue;
        }
        const bool same = loadedName != nullptr && loadedFlag == graph->restoreFlag &&
                          (loadedName == graph->fileName || std::wcscmp(loadedName->path, graph->fileName->path) == 0);
        if (!same) {
            discard();
            image = BaseImage{};
            alpha = BaseImage{};
            loaded = DecodeImageWithAlpha(graph->fileName->path, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0);
            // discard has already cleared loadedName, so the next graph with this name tries to
            // decode it again.
            if (loaded < 0) {
                AppendLogFormat(L"ファイル:%ls がロードできませんでした", graph->fileName->path);
                continue;
            }
            loadedName = graph->fileName;
            loadedFlag = graph->restoreFlag;
        }
        const PixelRect source{graph->sourceX, graph->sourceY, SaturateToInt32(int64_t{graph->sourceX} + graph->width),
                               SaturateToInt32(int64_t{graph->sourceY} + graph->height)};
        // A failed transfer is not reported, and the graph keeps whatever pixels its image holds.
        TransferPictureIntoGraph(graph, &image, loaded == 0 ? &alpha : nullptr, &source, 0, 0);
    }
    discard();
    return 0;
}

int SetNewGraphColorBits(int bits)
{
    // These new-graph setters store their value without checks.
    g_newGraphSettings.colorBits = bits;
    return 0;
}
int32_t GetNewGraphColorBits() { return g_newGraphSettings.colorBits; }
int32_t SetNewGraphAlphaTestFlag(int32_t flag)
{
    g_drawSettings.newGraphAlphaTest = flag;
    return 0;
}
int32_t GetNewGraphAlphaTestFlag() { return g_drawSettings.newGraphAlphaTest; }
int SetNewGraphAlphaChannelFlag(int flag)
{
    g_newGraphSettings.alphaChannel = flag;
    return 0;
}
int32_t GetNewGraphAlphaChannelFlag() { return g_newGraphSettings.alphaChannel; }

int32_t TestBlendGraphSize(const GraphRecord* graph)
{
    const GraphRecord* blend = FindGraphRecord(g_drawSettings.blendGraph);
    if (blend == nullptr || graph == nullptr) {
        return -1;
    }
    // Returns 1 when the blend graph is smaller in either dimension, 0 when it covers the graph,
    // and -1 when either is missing. A 64x64 blend graph with a 128x32 graph gives 1.
    return blend->width < graph->width || blend->height < graph->height ? 1 : 0;
}
