// Font handles over the system's fonts, filling the glyph cache from the system's glyph
// outlines, and text drawing: glyph layout here, a texture cache's glyphs drawn as graphs, a
// memory cache's handed to the renderer with the images it chooses. The system calls go
// through font_os.h.
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "quarn/font/font.h"
#include "quarn/font/font_os.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/render_backend.h"

namespace {
// The standard font's settings in a fresh process: none made yet, 16 pixels, thickness 6,
// plain, the system's character set, one-pixel edge.
constexpr StandardFontSettings kFreshFontSettings = {-1, 0, 0, {}, 16, 6, kFontPlain, -1, 1, 0, 0};
}  // namespace

StandardFontSettings g_fontSettings = kFreshFontSettings;

namespace {

const FontOsApi* s_os = nullptr;

const FontOsApi* Os() { return s_os != nullptr ? s_os : SystemFontOsApi(); }

const wchar_t kDefaultFace[] = L"ＭＳ ゴシック";

// The lists PrepareGlyphList fills: the text's units, and those to render.
GlyphListEntry s_glyphList[kStaticGlyphList];
GlyphListEntry s_renderList[kStaticGlyphList];

bool IsSpaceUnit(wchar_t unit) { return unit == 0x0020 || unit == 0x3000; }

// The units one step of a glyph list's walk takes: a high surrogate and the unit after it,
// whatever that is, have no glyph and go together; every other unit is one step.
int32_t ListStepUnits(wchar_t unit) { return IsHighSurrogateUnit(unit) ? 2 : 1; }

void* CreateSystemFont(const wchar_t* face, int32_t size, int32_t thickness, int32_t italic, int32_t charSet)
{
    return Os()->createFont(face, size, thickness, italic, charSet);
}

// The units of the text before its terminator, at most limit of them (-1: no limit): a text
// is read no further than it is used, however long it is.
int32_t TextLength(const wchar_t* text, int32_t limit)
{
    int32_t n = 0;
    while ((limit < 0 || n < limit) && text[n] != 0) ++n;
    return n;
}

// Destroys the texture cache's graphs, if any. The lost flag points into the record: it is
// detached before the graphs go.
void DropCacheGraphs(FontRecord* font)
{
    if (font->cacheGraph < 0) return;
    AttachGraphLostFlag(font->cacheGraph, nullptr);
    DestroyGraph(font->edgeGraph);
    DestroyGraph(font->cacheGraph);
    font->cacheGraph = -1;
    font->edgeGraph = -1;
}

// Frees the record's glyph cache, of either kind; the record keeps its cells.
void FreeGlyphCache(FontRecord* font)
{
    FreeTrackedMemory(font->memoryCache);
    font->memoryCache = nullptr;
    DropCacheGraphs(font);
    FreeTrackedMemory(font->cacheImage.pixels);
    font->cacheImage = BaseImage{};
}

// Frees what a record holds and the record; the record is in no slot.
void FreeFontRecord(FontRecord* font)
{
    if (font->gdiFont != nullptr) Os()->deleteFont(font->gdiFont);
    FreeGlyphCache(font);
    if (font->deletionFlag != nullptr) *font->deletionFlag = 1;
    FreeTrackedMemory(font);
}

// A half-built font is never named by a handle: its check number is cleared first.
int32_t DiscardHalfBuiltFont(FontRecord* font)
{
    font->check = 0;
    font->deletionFlag = nullptr;
    FreeFontRecord(font);
    return -1;
}

// Whether the renderer in use draws text from texture caches.
bool WantsTextureCache()
{
    return CurrentRenderBackend()->glyphCache == kGlyphCacheTexture && !g_fontSettings.noTextureCache;
}

// The pen in whole pixels, held to the int32 range: spacing and long texts may carry it far.
int32_t PenPixels(double pen)
{
    return pen >= 2147483647.0 ? INT32_MAX : pen <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(pen);
}

// Writes a cell laid out by StoreGlyphInCell into the cache image and sends the cell (and its
// edge half) up to the cache graph: 0, or -1 when the glyph did not arrive there.
int32_t UploadTextureCell(const FontRecord* font, uint32_t cell, const uint8_t* values)
{
    int32_t x = 0;
    int32_t y = 0;
    if (StoreCellInCacheImage(font, cell, values) != 0 || TextureCellOrigin(font, cell, &x, &y) != 0) return -1;
    const int32_t halves = (font->kind & kFontEdge) != 0 ? 2 : 1;
    int32_t result = 0;
    for (int32_t h = 0; h < halves; ++h) {
        const int32_t left = x + h * font->cacheWidth;
        const PixelRect rect{left, y, left + font->cellSide, y + font->cellSide};
        if (TransferImageRectToGraph(&font->cacheImage, nullptr, &rect, left, y, font->cacheGraph, 0) != 0) {
            result = -1;
        }
    }
    return result;
}

// One glyph of a texture cache onto its box on the screen, (left, top) to (right, bottom),
// tinted by the bright colour; edge kinds draw the edge half first in the edge colour.
// Across and unscaled, the glyph is the portion of the cache graph at the box's corner;
// scaled, that portion stretched over the box. Down the screen, a sub-graph of the glyph's
// rectangle is turned a quarter turn clockwise onto the box, so that glyph pixel (u, v)
// covers the box's columns from its right edge leftwards by v and its rows downwards by u:
// only the glyph's own texels can land, whatever the clip. 0, or -1 when a draw failed.
int32_t DrawTextureGlyph(const FontRecord* font, const GlyphEntry* entry, double left, double top, double right,
                         double bottom, uint32_t textRgb, uint32_t edgeRgb, int32_t vertical, bool scaled)
{
    int32_t cx = 0;
    int32_t cy = 0;
    if (TextureCellOrigin(font, entry->cell, &cx, &cy) != 0) return -1;
    const int32_t side = font->cellSide;
    const int32_t w = entry->boxWidth < side ? entry->boxWidth : side;
    const int32_t h = entry->boxHeight < side ? entry->boxHeight : side;
    const auto l = static_cast<float>(left);
    const auto t = static_cast<float>(top);
    const auto r = static_cast<float>(right);
    const auto b = static_cast<float>(bottom);
    const bool edged = (font->kind & kFontEdge) != 0;
    int32_t result = 0;
    for (int32_t pass = edged ? 0 : 1; pass < 2; ++pass) {
        const int32_t graph = pass == 0 ? font->edgeGraph : font->cacheGraph;
        StoreBrightRgb(pass == 0 ? edgeRgb : textRgb);
        int32_t drawn = 0;
        if (!vertical && !scaled) {
            drawn = DrawGraphPortion(SaturateToInt32(static_cast<int64_t>(left)),
                                     SaturateToInt32(static_cast<int64_t>(top)), cx, cy, w, h, graph, 1, 0);
        } else if (!vertical) {
            drawn = DrawGraphPortionStretched(l, t, r, b, cx, cy, w, h, graph, 1);
        } else {
            const int32_t glyph = CreateSubGraph(cx, cy, w, h, graph);
            // Free corners take no half-pixel shift of their own: pixel centres sit on whole
            // coordinates, so the texel centres are moved onto them here.
            drawn = glyph < 0 ? -1
                              : DrawGraphFourCorners(r - 0.5f, t - 0.5f, r - 0.5f, b - 0.5f, l - 0.5f, b - 0.5f,
                                                     l - 0.5f, t - 0.5f, glyph, 1);
            DestroyGraph(glyph);
        }
        result = drawn != 0 ? -1 : result;
    }
    return result;
}

// A texture glyph cache before it is a font's: its graph (with the edge half, a sub-graph of
// it, for edge kinds), painted white and clear, and the zeroed image glyphs are written into
// before they go up to it. Made ahead where a device restart may still leave the device.
struct TextureCacheParts {
    int32_t graph = -1;
    int32_t edgeGraph = -1;
    BaseImage image{};
};

void DropTextureCacheParts(TextureCacheParts* parts)
{
    DestroyGraph(parts->edgeGraph);
    DestroyGraph(parts->graph);
    FreeTrackedMemory(parts->image.pixels);
    *parts = TextureCacheParts{};
}

// The texture cache's sides, capacity and cells per column for the record's cells.
struct TextureCacheLayout {
    int32_t width, height, capacity, cellsPerColumn;
};
TextureCacheLayout LayOutTextureCache(const FontRecord* font)
{
    TextureCacheLayout layout{};
    SizeTextureGlyphCache(font->cellSide, g_fontSettings.userCacheCount, &layout.width, &layout.height,
                          &layout.capacity, &layout.cellsPerColumn);
    return layout;
}

// The cache graph of a font of the kind, width x height for its glyph bodies (twice as wide for
// edge kinds, the edge graph the right half): 0, or -1 with neither made.
int32_t MakeCacheGraphs(int32_t kind, int32_t width, int32_t height, int32_t* graph, int32_t* edgeGraph)
{
    const bool antialiased = (kind & kFontAntialiased) != 0;
    const bool edged = (kind & kFontEdge) != 0;
    const int32_t bits = GetNewGraphColorBits();
    const int32_t alphaTest = GetNewGraphAlphaTestFlag();
    const int32_t alphaChannel = GetNewGraphAlphaChannelFlag();
    SetNewGraphAlphaChannelFlag(antialiased ? 1 : 0);
    SetNewGraphAlphaTestFlag(antialiased ? 0 : 1);
    SetNewGraphColorBits(16);
    *graph = CreateBlankGraph(width * (edged ? 2 : 1), height);
    *edgeGraph = *graph >= 0 && edged ? CreateSubGraph(width, 0, width, height, *graph) : -1;
    SetNewGraphColorBits(bits);
    SetNewGraphAlphaTestFlag(alphaTest);
    SetNewGraphAlphaChannelFlag(alphaChannel);
    if (*graph < 0 || (edged && *edgeGraph < 0)) {
        DestroyGraph(*edgeGraph);
        if (*graph >= 0) DestroyGraph(*graph);
        *graph = -1;
        *edgeGraph = -1;
        return -1;
    }
    return 0;
}

// An empty cache graph's texels: white and clear, so that filtering at a glyph's edge blends
// it with nothing but its own colour.
void PaintCacheGraph(int32_t graph) { PaintGraphColor(graph, 255, 255, 255, 0); }

// A texture cache's parts for the record's kind and cells, on the renderer in use: 0, or -1
// with its line and none made.
int32_t MakeTextureCacheParts(const FontRecord* font, TextureCacheParts* parts)
{
    const TextureCacheLayout layout = LayOutTextureCache(font);
    if (MakeCacheGraphs(font->kind, layout.width, layout.height, &parts->graph, &parts->edgeGraph) != 0) {
        return AppendLog(L"テクスチャ文字キャッシュの作成に失敗しました\n");
    }
    PaintCacheGraph(parts->graph);
    BaseImage& image = parts->image;
    image.format = *CurrentRenderBackend()->glyphCacheFormat((font->kind & kFontAntialiased) != 0 ? 1 : 0);
    image.width = layout.width * ((font->kind & kFontEdge) != 0 ? 2 : 1);
    image.height = layout.height;
    image.pitch = image.width * image.format.bytesPerPixel;
    image.mipmapCount = 0;
    const int64_t bytes = int64_t{image.pitch} * image.height;
    image.pixels = bytes > 0 && bytes <= INT32_MAX
                       ? static_cast<uint8_t*>(AllocTrackedMemoryZeroed(static_cast<uint32_t>(bytes), "", 0))
                       : nullptr;
    if (image.pixels == nullptr) {
        DropTextureCacheParts(parts);
        return AppendLog(L"文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
    }
    return 0;
}

// Gives the record, whose cells are set and which holds no cache, the glyph cache of the kind
// its texture-cache flag names, empty: a texture cache from the parts made ahead when there
// are any (they are taken), else made here. A texture cache that cannot be made fails the font:
// a memory cache could not be drawn on the device. 0, or -1 with its line and no cache.
int32_t MakeGlyphCache(FontRecord* font, TextureCacheParts* ahead)
{
    if (!font->textureCache) {
        const int64_t bytes = SizeMemoryGlyphCache(font, g_fontSettings.userCacheCount);
        font->memoryCache = bytes > 0 && bytes <= INT32_MAX
                                ? static_cast<uint8_t*>(AllocTrackedMemoryZeroed(static_cast<uint32_t>(bytes), "", 0))
                                : nullptr;
        if (font->memoryCache == nullptr) {
            return AppendLogFormat(L"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
        }
        ResetGlyphCache(font);
        return 0;
    }
    TextureCacheParts parts{};
    if (ahead != nullptr && TestGraphHandle(ahead->graph) == 1) {
        parts = *ahead;
        *ahead = TextureCacheParts{};
    } else if (MakeTextureCacheParts(font, &parts) != 0) {
        return -1;
    }
    const TextureCacheLayout layout = LayOutTextureCache(font);
    font->cacheWidth = layout.width;
    font->cacheHeight = layout.height;
    font->capacity = layout.capacity;
    font->cellsPerColumn = layout.cellsPerColumn;
    font->bitsPerPixel = font->kind == kFontPlain ? 1 : 8;
    font->bytesPerRow = (font->cellSide * font->bitsPerPixel + 7) / 8;
    font->cacheGraph = parts.graph;
    font->edgeGraph = parts.edgeGraph;
    font->cacheImage = parts.image;
    // Losing the graph with the device sets the flag; the next draw makes it again.
    AttachGraphLostFlag(font->cacheGraph, &font->rebuildFlag);
    ResetGlyphCache(font);
    return 0;
}

// A font's glyph cache emptied where it stays, as a new one starts: its pictures went with the
// device, or start anew as a new font's do.
void EmptyGlyphCache(FontRecord* font)
{
    if (font->textureCache) PaintCacheGraph(font->cacheGraph);
    if (font->cacheImage.pixels != nullptr) {
        std::memset(font->cacheImage.pixels, 0,
                    static_cast<size_t>(font->cacheImage.pitch) * static_cast<size_t>(font->cacheImage.height));
    }
    ResetGlyphCache(font);
}

// Whether the font has the glyph cache the renderer in use draws from, whole.
bool CacheFitsRenderer(const FontRecord* font)
{
    if ((font->textureCache != 0) != WantsTextureCache()) return false;
    if (!font->textureCache) return font->memoryCache != nullptr;
    return TestGraphHandle(font->cacheGraph) == 1 &&
           ((font->kind & kFontEdge) == 0 || TestGraphHandle(font->edgeGraph) == 1);
}

// The texture caches made ahead for the fonts, by slot, until the restart hands them over.
TextureCacheParts s_cachesAhead[kFontSlots];

}  // namespace

const FontOsApi* CurrentFontOsApi() { return Os(); }

const FontOsApi* SetFontOsApi(const FontOsApi* api)
{
    const FontOsApi* previous = Os();
    s_os = api;
    return previous;
}

// ---------------------------------------------------------------------------------------
// Font handles
// ---------------------------------------------------------------------------------------

int CreateFontToHandle(const wchar_t* face, int size, int thickness, int kind, int charSetIndex, int edgeSize,
                       int italic, int slot, int check)
{
    // The glyph cache is made for the renderer in use: there is none before graphics start.
    if (!g_screenSettings.started) {
        return AppendLog(L"グラフィックスが初期化されていないためフォントハンドルを作成できません\n");
    }
    if (IsFontWindowGone()) return -1;
    // Imposed slots and check numbers come from callers that re-create a font in place.
    if (slot < -1 || slot >= kFontSlots || check < -1 || check >= kHandleCheckLimit) return -1;

    if (kind == -1) kind = kFontPlain;
    kind &= 3;
    if (edgeSize > 1) kind |= kFontEdge;
    if (size == -1) size = 16;
    if (thickness == -1) thickness = 6;
    if (edgeSize < 1) edgeSize = 1;
    if (charSetIndex == -1) charSetIndex = GetCharacterCodeFormat();
    if (charSetIndex < 0 || charSetIndex >= kFontOsCharSetCount) charSetIndex = 0;

    HandleTable* table = GetFontTable();
    if (slot != -1 && table->slots[slot].record != nullptr) return -1;
    if (table->liveCount >= kFontSlots) {
        return AppendLogFormat(L"作成できるフォントハンドル数 %d の限界を超えました", kFontSlots);
    }

    auto* font = static_cast<FontRecord*>(AllocTrackedMemoryZeroed(sizeof(FontRecord), "", 0));
    if (font == nullptr) return AppendLog(L"フォント管理用メモリ領域の確保に失敗しました\n");

    font->cacheGraph = -1;
    font->edgeGraph = -1;
    if (GetConfiguredColorBits() == 8) kind &= ~kFontAntialiased;
    font->edgeSize = edgeSize;
    font->kind = kind;
    font->size = size;
    font->thickness = thickness;
    font->italic = italic;
    font->spacing = 0;
    font->charSetIndex = charSetIndex;
    // On the device glyphs are drawn from a texture; on the software screen from memory.
    font->textureCache = WantsTextureCache() ? 1 : 0;
    CopyWideStringLimited(font->face, face != nullptr ? face : L"", kFontFaceUnits - 1);

    void* gdiFont = nullptr;
    if (font->face[0] != 0) {
        gdiFont = CreateSystemFont(font->face, size, thickness, italic, kFontOsCharSets[charSetIndex]);
        if (gdiFont == nullptr) gdiFont = CreateSystemFont(font->face, size, thickness, italic, kFontOsDefaultCharSet);
        if (gdiFont == nullptr) gdiFont = CreateSystemFont(font->face, size, thickness, italic, kFontOsShiftJisCharSet);
        if (gdiFont == nullptr) {
            AppendLog(L"指定のフォントの作成に失敗しました\n");
            return DiscardHalfBuiltFont(font);
        }
    } else {
        gdiFont = CreateSystemFont(kDefaultFace, size, thickness, italic, kFontOsCharSets[charSetIndex]);
        if (gdiFont == nullptr) gdiFont = CreateSystemFont(kDefaultFace, size, thickness, 0, kFontOsDefaultCharSet);
        if (gdiFont == nullptr) gdiFont = CreateSystemFont(nullptr, size, thickness, 0, kFontOsDefaultCharSet);
        if (gdiFont == nullptr) {
            AppendLog(L"フォントの作成に失敗しました\n");
            return DiscardHalfBuiltFont(font);
        }
    }
    font->gdiFont = gdiFont;

    void* context = Os()->openContext(gdiFont);
    if (context == nullptr) {
        AppendLog(L"ＤＣの取得に失敗しました\n");
        return DiscardHalfBuiltFont(font);
    }
    FontOsTextMetrics tm{};
    Os()->textMetrics(context, &tm);
    Os()->closeContext(context);

    // A cell too large for the glyph records fails as a cache too large to allocate does. The
    // font takes its handle only once it is whole.
    if (ComputeFontCells(tm.maxCharWidth, tm.height, kind, edgeSize, &font->cellSide, &font->cellHeight) != 0) {
        if (font->textureCache) {
            AppendLog(L"テクスチャ文字キャッシュの作成に失敗しました\n");
        } else {
            AppendLogFormat(L"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
        }
        return DiscardHalfBuiltFont(font);
    }
    if (MakeGlyphCache(font, nullptr) != 0) return DiscardHalfBuiltFont(font);
    const int32_t handle = AddHandleRecordAt(table, font, slot, check);
    if (handle < 0) return DiscardHalfBuiltFont(font);
    font->check = static_cast<uint32_t>(HandleCheckOf(handle));
    font->deletionFlag = nullptr;
    return handle;
}

int DestroyFontHandle(int handle)
{
    auto* font = static_cast<FontRecord*>(RemoveHandleRecord(GetFontTable(), handle));
    if (font == nullptr) return -1;
    FreeFontRecord(font);
    return 0;
}

void DestroyAllFonts()
{
    for (int32_t slot = 0; slot < kFontSlots; ++slot) DestroyFontHandle(HandleOfSlot(GetFontTable(), slot));
}

void ResetFontState()
{
    DestroyAllFonts();
    g_fontSettings = kFreshFontSettings;
}

int32_t MakeFontCachesAhead()
{
    if (!WantsTextureCache()) return 0;
    HandleTable* table = GetFontTable();
    for (int32_t slot = 0; slot < kFontSlots; ++slot) {
        const FontRecord* font = GetFontRecord(HandleOfSlot(table, slot));
        if (font == nullptr || CacheFitsRenderer(font) || s_cachesAhead[slot].graph >= 0) continue;
        if (MakeTextureCacheParts(font, &s_cachesAhead[slot]) != 0) {
            DropFontCachesMadeAhead();
            return -1;
        }
    }
    return 0;
}

void DropFontCachesMadeAhead()
{
    for (TextureCacheParts& parts : s_cachesAhead) DropTextureCacheParts(&parts);
}

int32_t RecreateAllFonts()
{
    HandleTable* table = GetFontTable();
    int32_t result = 0;
    for (int32_t slot = 0; slot < kFontSlots; ++slot) {
        const int32_t handle = HandleOfSlot(table, slot);
        FontRecord* font = GetFontRecord(handle);
        if (font == nullptr) continue;
        if (CacheFitsRenderer(font)) {
            EmptyGlyphCache(font);
            continue;
        }
        FreeGlyphCache(font);
        font->textureCache = WantsTextureCache() ? 1 : 0;
        if (MakeGlyphCache(font, &s_cachesAhead[slot]) != 0) {
            AppendLogFormat(L"フォントハンドル %08x の文字キャッシュを作り直せなかったため、フォントを削除しました\n",
                            static_cast<uint32_t>(handle));
            DestroyFontHandle(handle);
            result = -1;
        }
    }
    // Parts made for fonts that went meanwhile.
    DropFontCachesMadeAhead();
    return result;
}

void ReportEveryFontLost()
{
    HandleTable* table = GetFontTable();
    for (int32_t slot = 0; slot < kFontSlots; ++slot) {
        const int32_t handle = HandleOfSlot(table, slot);
        if (GetFontRecord(handle) != nullptr) {
            AppendLogFormat(L"グラフィックスを始め直すため、フォントハンドル %08x は失われます\n",
                            static_cast<uint32_t>(handle));
        }
    }
}

int QueryFontHeight(int handle)
{
    const FontRecord* font = GetFontRecord(handle);
    return font != nullptr ? font->size : -1;
}

int GetFontFaceSizeThickness(wchar_t* face, int* size, int* thickness, int handle)
{
    const FontRecord* font = GetFontRecord(handle);
    if (font == nullptr) return -1;
    if (face != nullptr) CopyWideString(face, font->face);
    if (size != nullptr) *size = font->size;
    if (thickness != nullptr) *thickness = font->thickness;
    return 0;
}

int SetFontCharSpacing(int spacing, int handle)
{
    FontRecord* font = GetFontRecord(handle);
    if (font == nullptr) return -1;
    font->spacing = spacing;
    return 0;
}

int32_t WatchFontDeletion(int32_t handle, int32_t* flag)
{
    FontRecord* font = GetFontRecord(handle);
    if (font == nullptr) return -1;
    font->deletionFlag = flag;
    if (flag != nullptr) *flag = 0;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Glyph cache
// ---------------------------------------------------------------------------------------

int32_t ClearGlyphCache(int32_t handle)
{
    FontRecord* font = GetFontRecord(handle);
    if (font == nullptr) return -1;
    ResetGlyphCache(font);
    return 0;
}

int32_t RebuildGlyphCacheGraph(int32_t handle)
{
    FontRecord* font = GetFontRecord(handle);
    if (font == nullptr) return -1;
    // Only texture caches are ever flagged: when the graph they had went. A graph that cannot
    // be made again leaves the flag set, so that every draw until one can be fails aloud.
    if (font->rebuildFlag != 1) return 0;
    DropCacheGraphs(font);
    if (MakeCacheGraphs(font->kind, font->cacheWidth, font->cacheHeight, &font->cacheGraph, &font->edgeGraph) != 0) {
        return -1;
    }
    AttachGraphLostFlag(font->cacheGraph, &font->rebuildFlag);
    EmptyGlyphCache(font);
    return 0;
}

GlyphEntry* RenderGlyphsToCache(int32_t handle, int32_t count, const GlyphListEntry* list)
{
    if (g_drawSettings.drawingDisabled) return nullptr;
    FontRecord* font = GetFontRecord(handle);
    if (font == nullptr || list == nullptr || count < 1) return nullptr;

    void* context = Os()->openContext(font->gdiFont);
    // Without a context or a glyph's buffer the glyphs are not cached, and the text that
    // needs them fails with its line, as for a glyph the system cannot give.
    if (context == nullptr) {
        AppendLog(L"テキストキャッシュサーフェスのＤＣの取得に失敗しました\n");
        return nullptr;
    }
    FontOsTextMetrics tm{};
    Os()->textMetrics(context, &tm);

    const int32_t grey = (font->kind & kFontAntialiased) != 0 ? 1 : 0;
    const int32_t edge = (font->kind & kFontEdge) ? font->edgeSize : 0;

    // A texture cache's glyphs are laid out in one cell of memory first, then converted into
    // the cache image and sent up to the cache graph.
    uint8_t* scratch = nullptr;
    const size_t cellBytes = static_cast<size_t>(font->cellSide) * static_cast<size_t>(font->bytesPerRow);
    if (font->textureCache) {
        scratch = static_cast<uint8_t*>(AllocTrackedMemoryZeroed(static_cast<uint32_t>(cellBytes), "", 0));
        if (scratch == nullptr) {
            Os()->closeContext(context);
            AppendLog(L"テキストキャッシュの作成に失敗しました\n");
            return nullptr;
        }
    }

    GlyphEntry* last = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const wchar_t unit = static_cast<wchar_t>(list[i].unit);
        GlyphEntry* entry = TakeRingEntry(font);
        if (scratch != nullptr) std::memset(scratch, 0, cellBytes);
        FontOsGlyphMetrics gm{};
        const int64_t bytes = Os()->glyphOutline(context, list[i].unit, grey, &gm, nullptr, 0);
        bool ok = bytes >= 0 && bytes <= INT32_MAX;
        int32_t boxWidth = 0;
        int32_t boxHeight = 0;
        if (ok && !IsSpaceUnit(unit) && bytes > 0 && gm.boxWidth > 0 && gm.boxHeight > 0 && gm.boxWidth <= INT32_MAX &&
            gm.boxHeight <= INT32_MAX) {
            const int32_t w = static_cast<int32_t>(gm.boxWidth);
            const int32_t h = static_cast<int32_t>(gm.boxHeight);
            const int32_t pitch = static_cast<int32_t>(bytes / gm.boxHeight) & ~3;
            // Rows of the returned bitmap: 4-byte aligned, one bit or one byte a pixel.
            const int64_t needed = grey ? (int64_t{w} + 3) / 4 * 4 : (int64_t{w} + 31) / 32 * 4;
            if (pitch < needed) {
                ok = false;
            } else {
                // One empty row above and below the glyph.
                auto* buffer = static_cast<uint8_t*>(
                    AllocTrackedMemoryZeroed(static_cast<uint32_t>(bytes) + 2 * static_cast<uint32_t>(pitch), "", 0));
                if (buffer == nullptr) {
                    AppendLog(L"アンチエイリアス文字取得用バッファの確保に失敗しました\n");
                    last = nullptr;
                    break;
                }
                ok = Os()->glyphOutline(context, list[i].unit, grey, &gm, buffer + pitch,
                                        static_cast<uint32_t>(bytes)) >= 0;
                if (ok) {
                    if (scratch != nullptr) {
                        StoreGlyphInCell(font, scratch, buffer + pitch, pitch, w, h);
                    } else {
                        StoreGlyphInMemoryCell(font, entry, buffer + pitch, pitch, w, h);
                    }
                    boxWidth = w;
                    boxHeight = h;
                }
                FreeTrackedMemory(buffer);
            }
        }
        if (!ok) {
            AppendLog(L"GetGlyphOutline 関数が失敗しました\n");
            last = nullptr;
            continue;
        }
        // A glyph that did not reach the cache texture is not cached: drawing it fails aloud.
        if (scratch != nullptr && UploadTextureCell(font, entry->cell, scratch) != 0) {
            last = nullptr;
            continue;
        }
        // Spaces and glyphs without ink keep an empty box and only advance.
        entry->xOrigin = static_cast<int16_t>(gm.originX);
        entry->topOffset = static_cast<int16_t>(tm.ascent - gm.originY);
        entry->advance = static_cast<int16_t>(gm.advance + 2 * edge);
        entry->boxWidth = static_cast<uint16_t>(boxWidth + 2 * edge);
        entry->boxHeight = static_cast<uint16_t>(boxHeight + 2 * edge);
        CommitRingEntry(font, entry, list[i].unit);
        last = entry;
    }

    Os()->closeContext(context);
    FreeTrackedMemory(scratch);
    return last;
}

int32_t PrepareGlyphList(int32_t length, int32_t handle, const wchar_t* text, GlyphListEntry** listOut,
                         int32_t* countOut)
{
    FontRecord* font = GetFontRecord(handle);
    if (font == nullptr) return -1;
    const int32_t n = text != nullptr ? TextLength(text, length) : 0;
    if (n > kStaticGlyphList) return -1;  // more than the lists hold

    GlyphListEntry* list = s_glyphList;
    GlyphListEntry* render = s_renderList;

    int32_t count = 0;
    int32_t listed = 0;
    for (int32_t i = 0; i < n; i += ListStepUnits(text[i])) {
        const wchar_t unit = text[i];
        // A surrogate pair has no glyph of its own here: skipped and not counted.
        if (ListStepUnits(unit) != 1) continue;
        const uint16_t code = static_cast<uint16_t>(unit);
        list[count++] = GlyphListEntry{code, 0};
        CodeUnitSlot& slot = font->codeUnits[code];
        if (slot.state == 0 && listed < font->capacity) {
            slot.state = 1;  // listed in this call
            render[listed++] = GlyphListEntry{code, 0};
        }
    }
    for (int32_t i = 0; i < listed; ++i) font->codeUnits[render[i].unit].state = 0;
    if (listed > 0) RenderGlyphsToCache(handle, listed, render);

    if (countOut != nullptr) *countOut = count;
    if (listOut != nullptr) *listOut = list;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Text drawing
// ---------------------------------------------------------------------------------------

namespace {

// The units of the text's next stretch from `text` on, at most `limit` (-1: to the terminator)
// and no more than a glyph list holds (kStaticGlyphList): 0 at the end. A stretch ends where
// a step of the list's walk over the whole text ends, so that the stretches list what the
// whole text would: never between a high surrogate and the unit it takes along (a lone high
// surrogate before another takes that one, and the next stretch starts after both).
int32_t NextTextStretch(const wchar_t* text, int32_t limit)
{
    const int32_t most = limit < 0 || limit > kStaticGlyphList ? kStaticGlyphList : limit;
    const int32_t n = TextLength(text, most);
    if (n != kStaticGlyphList || n == limit || text[n] == 0) return n;  // the text ends here
    int32_t end = 0;
    while (end + ListStepUnits(text[end]) <= n) end += ListStepUnits(text[end]);
    return end;
}

// How far along the writing direction, from the text's origin, a glyph can still reach into
// the clip: a glyph whose pen lies at or past it starts past the clip's far edge, since no
// glyph's box begins more than a cell (the widest box) before its pen, and neither can any
// glyph after it, as long as the pen only moves on (no negative spacing, no mirroring scale).
// Without a clip the whole text is laid out.
double ReachIntoClip(const FontRecord* font, const PixelRect* clip, int32_t x, int32_t y, int32_t vertical,
                     double advanceScale)
{
    constexpr double kWhole = 1e300;
    if (clip == nullptr || font->spacing < 0 || advanceScale <= 0.0) return kWhole;
    const double farEdge = vertical ? static_cast<double>(clip->bottom) - y : static_cast<double>(clip->right) - x;
    // One pixel more for the unscaled glyphs' pen, cut to whole pixels.
    return farEdge + font->cellSide * advanceScale + 1.0;
}

// The caller's blend graph and bright colour, which the glyph draws of a texture cache replace:
// taken as a text starts and given back as it ends.
struct KeptTint {
    int32_t blendGraph, borderPos, borderRange;
    uint32_t bright;
};

KeptTint TakeTint()
{
    const DrawSettings& s = g_drawSettings;
    const KeptTint kept{s.blendGraph, s.blendBorderPos, s.blendBorderRange, s.brightColor};
    if (kept.blendGraph != -1) SelectBlendGraph(-1, 0, 0);
    return kept;
}

void GiveTintBack(const KeptTint& kept)
{
    if (kept.blendGraph != -1) SelectBlendGraph(kept.blendGraph, kept.borderPos, kept.borderRange);
    StoreBrightRgb(kept.bright & 0xFFFFFF);
}

// A screen colour value as 0xRRGGBB.
uint32_t RgbOf(uint32_t color)
{
    int r = 0;
    int g = 0;
    int b = 0;
    UnpackScreenColor(color, &r, &g, &b);
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// A rectangle from a run's top-left, wide enough for glyphs far along; empty when right <= left.
struct InkBox {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
};

// Grows the box to take in another one: an empty box adds nothing, and is replaced whole.
void GrowInkBox(InkBox* ink, const InkBox& box)
{
    if (box.right <= box.left) return;
    if (ink->right <= ink->left) {
        *ink = box;
        return;
    }
    *ink = InkBox{std::min(ink->left, box.left), std::min(ink->top, box.top), std::max(ink->right, box.right),
                  std::max(ink->bottom, box.bottom)};
}

// A run as its glyphs are placed: how they are drawn, if at all, and with what.
struct RunLayout {
    const TextRun& run;
    const FontRecord* font;
    TextLayoutMode draws;   // the mode as the font and the run allow it (kTextMeasure: none drawn)
    double scaleX, scaleY;  // 1.0 but for the quads of a scaled run
    bool scaled;
    GlyphDrawTarget image;      // into an image: where, and the colours in its form
    uint32_t textRgb, edgeRgb;  // as quads: the tints, the colours already weighed by the bright colour
    InkBox* ink;                // measuring: grown to take in every unscaled glyph's box, when asked for
};

// The box of an unscaled glyph whose pen lies at penPixels, from the run's top-left: across,
// the glyph's box at its pen; down, the box turned a quarter turn clockwise.
InkBox UnscaledGlyphBox(const FontRecord* font, const GlyphEntry* entry, int32_t vertical, int64_t penPixels)
{
    const int64_t w = entry->boxWidth < font->cellSide ? entry->boxWidth : font->cellSide;
    const int64_t h = entry->boxHeight < font->cellSide ? entry->boxHeight : font->cellSide;
    if (vertical) {
        const int64_t left = int64_t{font->cellHeight} - entry->topOffset - h;
        const int64_t top = penPixels + entry->xOrigin;
        return InkBox{left, top, left + h, top + w};
    }
    const int64_t left = penPixels + entry->xOrigin;
    return InkBox{left, entry->topOffset, left + w, int64_t{entry->topOffset} + h};
}

// Draws a glyph whose pen lies at `pen` as the layout draws it: 0, or -1 when a quad could not
// be drawn.
int32_t PlaceGlyph(const RunLayout& layout, uint16_t unit, const GlyphEntry* entry, double pen)
{
    if (IsSpaceUnit(unit) || entry->boxWidth == 0 || entry->boxHeight == 0) return 0;
    const TextRun& run = layout.run;
    const FontRecord* font = layout.font;
    if (layout.draws == kTextMeasure) {
        if (layout.ink != nullptr) GrowInkBox(layout.ink, UnscaledGlyphBox(font, entry, run.vertical, PenPixels(pen)));
        return 0;
    }
    if (layout.draws == kTextAsQuads) {
        // The unscaled box magnified about (x, y); the pen already carries the scale, and
        // unscaled glyphs start at its whole pixels.
        const double at = layout.scaled ? pen : static_cast<double>(PenPixels(pen));
        const double boxWidth = entry->boxWidth < font->cellSide ? entry->boxWidth : font->cellSide;
        const double boxHeight = entry->boxHeight < font->cellSide ? entry->boxHeight : font->cellSide;
        const double sx = layout.scaleX;
        const double sy = layout.scaleY;
        if (run.vertical) {
            const double right = run.x + (static_cast<double>(font->cellHeight) - entry->topOffset) * sx;
            const double top = run.y + at + entry->xOrigin * sy;
            return DrawTextureGlyph(font, entry, right - boxHeight * sx, top, right, top + boxWidth * sy,
                                    layout.textRgb, layout.edgeRgb, 1, layout.scaled);
        }
        const double left = run.x + at + entry->xOrigin * sx;
        const double top = run.y + entry->topOffset * sy;
        return DrawTextureGlyph(font, entry, left, top, left + boxWidth * sx, top + boxHeight * sy, layout.textRgb,
                                layout.edgeRgb, 0, layout.scaled);
    }
    const InkBox box = UnscaledGlyphBox(font, entry, run.vertical, PenPixels(pen));
    DrawMemoryGlyph(font, entry, layout.image, SaturateToInt32(run.x + box.left), SaturateToInt32(run.y + box.top));
    return 0;
}

// Places the run's glyphs from pen 0 while a glyph can still reach into the clip, each stretch
// of the text listed and rendered before it is laid out: 0 with the pen in *pen, or -1.
int32_t PlaceRunGlyphs(const RunLayout& layout, double reach, double* pen)
{
    const TextRun& run = layout.run;
    const FontRecord* font = layout.font;
    const double advanceScale = run.vertical ? layout.scaleY : layout.scaleX;
    *pen = 0.0;
    for (int32_t done = 0; *pen < reach;) {
        const int32_t units = NextTextStretch(run.text + done, run.length < 0 ? -1 : run.length - done);
        if (units == 0) break;
        GlyphListEntry* list = nullptr;
        int32_t count = 0;
        if (PrepareGlyphList(units, run.font, run.text + done, &list, &count) != 0) return -1;
        for (int32_t i = 0; i < count && *pen < reach; ++i) {
            const uint16_t unit = list[i].unit;
            const CodeUnitSlot& slot = font->codeUnits[unit];
            const GlyphEntry* entry = slot.state ? slot.entry : nullptr;
            if (entry == nullptr) {
                // Evicted by the glyphs listed after it: rendered again on its own.
                const GlyphListEntry one{unit, 0};
                entry = RenderGlyphsToCache(run.font, 1, &one);
                if (entry == nullptr) return AppendLogFormat(L"テキストキャッシュの作成に失敗しました");
            }
            // A glyph that could not be drawn: nothing further is, as for one that could not be
            // cached.
            if (PlaceGlyph(layout, unit, entry, *pen) != 0) return -1;
            *pen += (static_cast<double>(entry->advance) + font->spacing) * advanceScale;
        }
        done += units;
    }
    return 0;
}

}  // namespace

int32_t LayOutText(const TextRun& run, TextLayoutMode mode, int32_t* advance, int32_t size[2], PixelRect* area)
{
    *advance = 0;
    if (area != nullptr) *area = PixelRect{0, 0, 0, 0};
    if (g_drawSettings.drawingDisabled) return -1;
    const FontRecord* font = GetFontRecord(run.font);
    if (font == nullptr) return -1;
    InkBox inkBox{};
    RunLayout layout{run,
                     font,
                     kTextMeasure,
                     1.0,
                     1.0,
                     false,
                     GlyphDrawTarget{},
                     0xFFFFFF,
                     0xFFFFFF,
                     mode == kTextMeasure && area != nullptr ? &inkBox : nullptr};
    if (mode == kTextAsQuads && font->textureCache && font->cacheGraph >= 0) {
        layout.draws = kTextAsQuads;
        layout.scaleX = run.scaleX;
        layout.scaleY = run.scaleY;
        layout.scaled = run.scaleX != 1.0 || run.scaleY != 1.0;
    } else if (mode == kTextIntoImage && run.image != nullptr && !font->textureCache) {
        layout.draws = kTextIntoImage;
    }
    const uint32_t bright = DrawBrightRgb(g_drawSettings);
    GlyphDrawTarget& image = layout.image;
    image.image = run.image;
    image.clip = run.clip != nullptr ? *run.clip : PixelRect{0, 0, 0, 0};
    image.color = TextColorForImage(run.color, bright, run.image);
    image.edgeColor = TextColorForImage(run.edgeColor, bright, run.image);
    image.vertical = run.vertical;
    if (run.text == nullptr || run.text[0] == 0) return 0;

    const double advanceScale = run.vertical ? layout.scaleY : layout.scaleX;
    const double reach = ReachIntoClip(font, run.clip, run.x, run.y, run.vertical, advanceScale);
    // Quads are graph portions tinted through the bright colour; the blend graph and the
    // caller's bright colour come back afterwards.
    KeptTint kept{};
    if (layout.draws == kTextAsQuads) {
        kept = TakeTint();
        layout.textRgb = RgbOf(image.color);
        layout.edgeRgb = RgbOf(image.edgeColor);
    }
    double pen = 0.0;
    const int32_t placed = PlaceRunGlyphs(layout, reach, &pen);
    if (layout.draws == kTextAsQuads) GiveTintBack(kept);
    if (placed != 0) return -1;
    *advance = PenPixels(pen);
    if (mode == kTextMeasure && size != nullptr) {
        size[0] = run.vertical ? font->cellHeight : *advance;
        size[1] = run.vertical ? *advance : font->cellHeight;
    }
    if (layout.ink != nullptr) {
        // The glyphs' boxes and the measured size: spacing below zero runs glyphs back over and
        // before the text's start, and a glyph may reach past its advance or its cell.
        const int64_t along = std::max(*advance, 0);
        GrowInkBox(&inkBox,
                   InkBox{0, 0, run.vertical ? font->cellHeight : along, run.vertical ? along : font->cellHeight});
        *area = PixelRect{SaturateToInt32(inkBox.left), SaturateToInt32(inkBox.top), SaturateToInt32(inkBox.right),
                          SaturateToInt32(inkBox.bottom)};
    }
    return 0;
}

int32_t DrawTextCore(const TextRun& run, TextLayoutMode mode, int32_t size[2])
{
    int32_t advance = 0;
    return LayOutText(run, mode, &advance, size, nullptr) == 0 ? advance : -1;
}

namespace {

// An unscaled run of the whole text, laid out as far as the clip shows it.
TextRun WholeTextRun(const wchar_t* text, int32_t font, int32_t x, int32_t y, int32_t vertical, uint32_t color,
                     uint32_t edgeColor, const PixelRect* clip)
{
    return TextRun{.text = text,
                   .length = -1,
                   .font = font,
                   .x = x,
                   .y = y,
                   .vertical = vertical,
                   .color = color,
                   .edgeColor = edgeColor,
                   .clip = clip,
                   .scaleX = 1.0,
                   .scaleY = 1.0,
                   .image = nullptr};
}

// What the renderer's text drawing hands back to draw the glyphs with.
struct MemoryText {
    const wchar_t* text;
    int32_t handle;
    int32_t vertical;
};

void DrawMemoryTextGlyphs(const MemoryTextRequest* request, MEMIMG* image, int32_t x, int32_t y, const PixelRect* clip)
{
    const auto* text = static_cast<const MemoryText*>(request->context);
    TextRun run = WholeTextRun(text->text, text->handle, x, y, text->vertical, request->color, request->edgeColor,
                               clip);
    run.image = image;
    int32_t advance = 0;
    LayOutText(run, kTextIntoImage, &advance, nullptr, nullptr);
}

}  // namespace

int32_t DrawTextFromMemoryCache(int32_t x, int32_t y, const wchar_t* text, uint32_t color, uint32_t edgeColor,
                                int32_t vertical, int32_t handle)
{
    const FontRecord* font = GetFontRecord(handle);
    if (font == nullptr) return -1;
    const PixelRect clip = g_drawSettings.clip;
    // A measured size always has the cell height on one side; a failed measure leaves both 0.
    // (The advance alone may be negative: spacing can run the pen left.)
    int32_t size[2] = {0, 0};
    int32_t advance = 0;
    PixelRect area{};
    // Measured as far as the clip shows it: the renderer's work image and blit need no more.
    LayOutText(WholeTextRun(text, handle, x, y, vertical, color, edgeColor, &clip), kTextMeasure, &advance, size,
               &area);
    if (size[0] == 0 && size[1] == 0) return -1;
    // The renderer chooses the images the glyphs are drawn into.
    const MemoryText glyphs{text, handle, vertical};
    const MemoryTextRequest request{.x = x,
                                    .y = y,
                                    .area = area,
                                    .antialiased = (font->kind & kFontAntialiased) != 0 ? 1 : 0,
                                    .color = color,
                                    .edgeColor = edgeColor,
                                    .drawGlyphs = DrawMemoryTextGlyphs,
                                    .context = &glyphs};
    return CurrentRenderBackend()->drawMemoryText(&request);
}

int32_t DrawTextFromTextureCache(int32_t x, int32_t y, const wchar_t* text, uint32_t color, uint32_t edgeColor,
                                 int32_t vertical, int32_t handle)
{
    const FontRecord* font = GetFontRecord(handle);
    if (font == nullptr || !font->textureCache) return 0;
    if (RebuildGlyphCacheGraph(handle) != 0) return -1;
    const PixelRect clip = g_drawSettings.clip;
    // Every glyph drawn, or -1, as from a memory cache.
    int32_t advance = 0;
    return LayOutText(WholeTextRun(text, handle, x, y, vertical, color, edgeColor, &clip), kTextAsQuads, &advance,
                      nullptr, nullptr);
}

int DrawTextWithFont(int x, int y, const wchar_t* text, uint32_t color, int handle, uint32_t edgeColor, int vertical)
{
    if (text == nullptr || text[0] == 0 || g_drawSettings.drawingDisabled) return 0;
    if (!IsFontHandleValid(handle)) return AppendLog(L"フォントハンドル値が異常です\n");
    if (DrawTargetLost()) return -1;
    WaitForActiveWindow();
    // Masked drawing and the front screen work on the text's rectangle: from (x, y) to the
    // clip's edge along the line and, across it, the font's height and a little, or the glyph
    // cell where that is more (an edge adds its width on both sides of every glyph).
    // The glyphs are drawn inside the text's area, which is masked (and subtract emulated, for
    // the texture cache's quads) once for the whole text.
    const bool masking = g_drawSettings.maskingActive != 0;
    const bool textured = GetFontRecord(handle)->textureCache != 0;
    const bool invert = textured && SubtractEmulated();
    PixelRect area{};
    if (masking || invert || g_drawSettings.drawTarget == kDrawTargetFrontScreen) {
        const PixelRect& clip = g_drawSettings.clip;
        if (x >= clip.right) return 0;
        const int64_t across = std::max(int64_t{QueryFontHeight(handle)} + 3,
                                        int64_t{GetFontRecord(handle)->cellHeight});
        area = vertical ? PixelRect{x, y, SaturateToInt32(x + across), clip.bottom}
                        : PixelRect{x, y, clip.right, SaturateToInt32(y + across)};
    }
    const DrawAreaScope scope = OpenDrawArea(area, textured ? 1 : 0);
    const int32_t result = textured ? DrawTextFromTextureCache(x, y, text, color, edgeColor, vertical, handle)
                                    : DrawTextFromMemoryCache(x, y, text, color, edgeColor, vertical, handle);
    CloseDrawArea(scope);
    return result;
}
