// Graph handles, the images they share and the drawing front end: what graphs offer the rest
// of the library.
//
// A graph is a drawable image behind a handle of type 1. Its pixels live in a GraphImage,
// reference counted and shared by every graph cut from it (sub-graphs show a rectangle of
// another graph's image without copying it). How the pixels are held is the business of the
// render back end that made the image: its own record of the image, and of each graph's view
// of its rectangle, hang from the shared records (on the software renderer one MEMIMG and a
// MEMIMG view per graph; on the device power-of-two texture tiles and one TexturePiece per tile
// a graph's rectangle touches).
//
// Portable: the records and the software path build without the OS headers.
#pragma once

#include <cstdint>

#include "quarn/core/handle.h"
#include "quarn/graphics/render_backend.h"
#include "quarn/quarn.h"
#include "quarn/image/image.h"
#include "quarn/softrender/softrender.h"

constexpr int32_t kGraphCapacity = 32768;
// The draw state's transparent colour (0x00RRGGBB) given to new images.
constexpr uint32_t kNewImageTransparentRgb = 0x000000;

// How an image is to be made, as every renderer reads it, one byte each. What serves one
// renderer alone (its format, the device's system-memory copies, the software renderer's
// palette) lies in that back end's record of the image.
struct TextureFormatRequest {
    uint8_t alphaChannel;
    uint8_t renderTarget;  // the image can be a draw target
    uint8_t compression;   // 0 none, 1-5 DXT1-DXT5
    uint8_t mipLevels;
    uint8_t alphaTest;
    uint8_t colorBits;  // 16 or 32
};

// What a back end keeps of an image and of each graph's view of it is a record of a type its
// own folder declares (as a driver's private data), which the shared records carry opaque in
// `held`. An image's one mark of whose it is, is its `backend`, the table of the back end that
// made it and holds its pixels, which the front end sets as it makes the image's block; that
// table names the kind of the records its back end keeps (RenderBackend::records), a constant of
// its folder. A back end handed a graph whose image another made finds no record of its own
// there, and the front end passes a graph to the back end of its image (ImageRenderBackend)
// without looking inside. Adding a back end adds a kind in its folder and edits no shared
// record.
struct HeldRecordKind {
    const char* name;
    uint32_t imageBytes;  // the back end's record of an image, which the image's block makes room for
};

// The alignment a back end's record of an image has in the image's block.
constexpr uint32_t kHeldRecordAlign = 8;

// The kind of a back end's records whose record of an image is an ImageRecord.
template <typename ImageRecord>
constexpr HeldRecordKind MakeHeldRecordKind(const char* name)
{
    static_assert(alignof(ImageRecord) <= kHeldRecordAlign, "the image's block aligns the record");
    return HeldRecordKind{name, static_cast<uint32_t>(sizeof(ImageRecord))};
}

// The pixels shared by a graph and its sub-graphs. The front end makes and frees its block,
// with room after it for the back end's record; the back end fills that record and releases
// what it made for the image (its pixels, blocks of its own) before the block goes.
struct GraphImage {
    int32_t refCount;
    TextureFormatRequest request;
    uint32_t transparentColor;  // the draw state's when the image was made
    int32_t width, height;
    const RenderBackend* backend;  // the back end that made it and holds its pixels
    void* held;                    // its record of the pixels, in the same block as this one
    // While the graphs move to another back end (RemakeGraphImages): the image made for them
    // there, not yet theirs; null otherwise.
    GraphImage* remade;
};

// A kept file name: shared between graphs by count.
struct GraphFileName {
    uint32_t count;
    wchar_t path[1];  // terminated; the block is as long as the path needs
};

struct GraphRecord {
    int32_t check;
    int32_t handle;
    int32_t* lostFlag;  // set to 1 when the graph is destroyed; null = none
    GraphImage* image;  // null once destruction began
    int32_t movie;      // movie playing into the graph, -1 when none
    GraphFileName* fileName;
    int32_t sourceX, sourceY;  // the graph's place in the loaded file's picture
    int32_t restoreFlag;       // transfer flag for loading the file again
    int32_t x, y;              // rectangle within the image
    int32_t width, height;
    void* extraBuffer[2];  // owned, released at destruction
    uint32_t extraWord[2];
    void* held;  // the view of the rectangle, of the kind its image's back end keeps (a block of its own)
};

// ---- New-graph settings (the alpha-test flag and the restore routine live in the draw state)
struct NewGraphSettings {
    int32_t colorBits;     // 0 = the screen's
    int32_t alphaChannel;  // blank graphs get an alpha channel
    // 1: the device makes graphs that can be draw targets, as every graph of the software
    // renderer is. No public operation asks for it; an image made again after a restart keeps
    // what it was.
    int32_t renderTarget;
};
extern NewGraphSettings g_newGraphSettings;

// Coordinate arithmetic saturates instead of overflowing: a far-off rectangle stays far off.
inline int32_t SaturateToInt32(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

// The back end that made an image and holds its pixels: the one answer to "whose image is
// this".
inline const RenderBackend* ImageRenderBackend(const GraphImage* image) { return image->backend; }
// The back end's record of the image when the image's back end keeps records of the kind, else
// null (a back end handed another's image finds none of its own).
inline void* HeldImageRecord(const GraphImage* image, const HeldRecordKind& kind)
{
    return image->backend != nullptr && image->backend->records == &kind ? image->held : nullptr;
}
// The graph's view record when its image's back end keeps records of the kind, else null.
inline void* HeldViewRecord(const GraphRecord* graph, const HeldRecordKind& kind)
{
    return graph->image != nullptr && HeldImageRecord(graph->image, kind) != nullptr ? graph->held : nullptr;
}
// A new image of width x height made by the back end, with one reference, for the graph it is
// made for: its block with room for the back end's record, filled by the back end (levels,
// alpha, paletted and compression as makeImage takes them). Null, with a log line, when either
// failed.
GraphImage* MakeGraphImage(const RenderBackend* backend, int32_t width, int32_t height, int32_t levels, int32_t alpha,
                           int32_t paletted, int32_t compression);
// Releases what the image's back end made for it, then the image's block.
void FreeGraphImage(GraphImage* image);

// ---- Graph table and records
HandleTable* GraphTable();
GraphRecord* FindGraphRecord(int32_t handle);

// ---- Graph operations (0 / -1 / handle)
int32_t AllocateGraphHandle();
int32_t SetUpGraphImage(int32_t graphHandle, int32_t mipLevels, int32_t width, int32_t height, int32_t alpha,
                        int32_t paletted, int32_t compression);
int32_t BuildGraphDrawInfo(int32_t graphHandle);
int32_t MakeGraphForBaseImage(const BaseImage* image, const BaseImage* alpha, int32_t flag);
int32_t ConvertBaseImageToGraph(BaseImage* image, BaseImage* alpha, int32_t flag, int32_t mirrorA, int32_t mirrorB);
int32_t RefillGraphFromBaseImage(BaseImage* image, BaseImage* alpha, int32_t graph, int32_t flag, int32_t mirrorA,
                                 int32_t mirrorB);
int32_t RefillGraphFromImageData(const void* data, int32_t size, int32_t graphHandle, const void* alphaData,
                                 int32_t alphaSize, int32_t flag, int32_t mirror);
int32_t TransferImageToGraph(const BaseImage* image, const wchar_t* fileName, const BaseImage* alpha, int32_t offsetX,
                             int32_t offsetY, int32_t graphHandle, int32_t restoreFlag);
int32_t TransferImageRectToGraph(const BaseImage* image, const BaseImage* alpha, const PixelRect* source, int32_t destX,
                                 int32_t destY, int32_t graphHandle, int32_t flag);
// A GDI bitmap (an HBITMAP) as the source of a transfer, with an optional alpha bitmap whose
// red channel gives the alpha, as an alpha image's does. A bitmap that cannot be read is
// refused with its log line, and the graph is left as it was.
struct GraphBitmap {
    void* handle;
};
int32_t TransferImageToGraph(const GraphBitmap* bitmap, const wchar_t* fileName, const GraphBitmap* alpha,
                             int32_t offsetX, int32_t offsetY, int32_t graphHandle, int32_t restoreFlag);
int32_t TransferImageRectToGraph(const GraphBitmap* bitmap, const GraphBitmap* alpha, const PixelRect* source,
                                 int32_t destX, int32_t destY, int32_t graphHandle, int32_t flag);
int32_t ShareGraphImage(int32_t graphHandle, int32_t source, int32_t x, int32_t y, int32_t width, int32_t height);
int32_t KeepGraphFileName(int32_t graphHandle, const wchar_t* path, int32_t source);
int32_t DestroyAllGraphs();
// After the renderer changed under the graphs (a device restart that ended on another
// renderer): every image that another back end made is made again, empty, by the one in use
// (a draw target again where it was one and the renderer can make it so, else a plain image),
// and every graph of it keeps its handle and rectangle. The images are made first by
// MakeGraphImagesAhead where the renderer may be left when it cannot hold them all: 0, or -1
// with none made (every graph keeps the image it has). DropGraphImagesMadeAhead lets them go
// unused. RemakeGraphImages moves the graphs onto them (making those not made ahead): the
// graphs of an image that cannot be made are destroyed, each with its log line, and so is a
// graph whose view of its new image cannot be made; 0, or -1 when any was.
int32_t MakeGraphImagesAhead();
void DropGraphImagesMadeAhead();
int32_t RemakeGraphImages();
// Writes a line for each live graph, before graphics end and start again where the
// application did not ask for it, which takes them all.
void ReportEveryGraphLost();
int32_t TestGraphHandle(int32_t handle);
int32_t AttachGraphLostFlag(int32_t handle, int32_t* flag);
int32_t InstallGraphRestoreHandler(int32_t (*routine)());
int32_t HasGraphRestoreHandler();
int32_t RunGraphRestore();
int32_t RestoreGraphsFromFiles();
int32_t GetNewGraphColorBits();
int32_t SetNewGraphAlphaTestFlag(int32_t flag);
int32_t GetNewGraphAlphaTestFlag();
int32_t GetNewGraphAlphaChannelFlag();
int32_t TestBlendGraphSize(const GraphRecord* graph);

// ---- Drawing front end
// 1 while the draw target is a graph that has been destroyed. The caller's choice stands
// (GetDrawTarget gives it) until another target is selected; until then wipes do nothing and
// draws, text and reads of the target are refused, on either renderer: nothing goes to a
// target the caller did not ask for.
int32_t DrawTargetLost();
// The corners last passed to SetDrawClipRect, as given: x1, y1, x2, y2.
int32_t GetRequestedDrawClipRect(int32_t corners[4]);

// Every draw that changes an area of the draw target (a graph, a text) runs between these two:
// under an active mask the area is copied into the mask's work before and written back through
// the mask after; with kBlendModeSubtract on a renderer without reverse subtraction, and subtract
// set, the area is inverted around the draw. A draw inside another's area (the glyphs of a
// text) runs bare: the outer area covers it, and a second pass would undo the first.
struct DrawAreaScope {
    PixelRect area;
    int8_t outermost;
    int8_t inverted;
};
DrawAreaScope OpenDrawArea(const PixelRect& area, int32_t subtract);
void CloseDrawArea(const DrawAreaScope& scope);
// 1 when a draw under the draw state's blend mode has kBlendModeSubtract emulated on this
// renderer (the area inverted around it), else 0: what OpenDrawArea decides with subtract set.
int32_t SubtractEmulated();

// Copies the draw target's area (x1, y1)-(x2, y2) into a graph of exactly its size, through
// the back end that made the graph's image. 0 / -1.
int32_t CopyScreenAreaToGraph(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t graph);
