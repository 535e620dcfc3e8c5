// The renderer seam: the operations the drawing front end needs from a renderer, as one table
// per back end. The software renderer is one back end; a device back end adds another. The
// front end calls the chosen back end without asking which one it is. Every slot of the 2-D
// core is required (a table without one does not build); what only a device does is a part of
// its own, which a back end without a device leaves out: having that part is what "has a
// device" means, and the hardware-active flag of the screen settings follows it. The registry
// below (the start order, the back end in use) is the front end's.
//
// Portable: the software back end builds without the OS headers (its screen's start and
// present are the platform's, see graph_platform.h).
#pragma once

#include <cstdint>

#include "quarn/core/required_slot.h"
#include "quarn/graphics/graphics.h"

struct GraphRecord;
struct GraphImage;
struct HeldRecordKind;
struct DeviceLight;

// The draw-state changes a back end is told of.
enum RenderStateChange : int32_t {
    kRenderBlendInputs = 0,  // blend mode, parameter or bright colour
    kRenderFilterMode = 1,
    kRenderFog = 2,
    kRenderDrawDefaults = 3,  // the draw state went back to its defaults: the back screen the target
};

// What a present shows: area in client coordinates or null, mappedSource its rectangle in the
// picture; source and destination the whole-picture rectangles; doubled 1 while a 320 x 240
// picture is shown at 640 x 480.
struct PresentRequest {
    const PixelRect* area;
    const PixelRect* mappedSource;
    PixelRect source;
    PixelRect destination;
    int32_t doubled;
};

// A text whose glyphs come from a memory glyph cache: where it goes, its measured size, and how
// its glyphs are drawn into an image. The font layer lays the glyphs out; the renderer chooses
// the images they are drawn into and blends them onto the draw target.
struct MemoryTextRequest {
    int32_t x, y;  // the text's top-left on the draw target
    // From (x, y): the rectangle the text covers, its measured size grown to take in every
    // glyph's box (spacing below zero runs glyphs back before the text's start).
    PixelRect area;
    int32_t antialiased;
    uint32_t color, edgeColor;  // screen colour values
    // Draws the glyphs with the text's top-left at (x, y) of image, inside clip.
    void (*drawGlyphs)(const MemoryTextRequest* request, MEMIMG* image, int32_t x, int32_t y, const PixelRect* clip);
    const void* context;  // the font layer's, for drawGlyphs
};

// What the models must know of the renderer's device.
struct RenderDeviceFacts {
    int32_t shaderCapable;        // 1 when the device runs vertex and pixel shaders 2.0
    int32_t programmableShaders;  // 1 while the default shader pair is in use
    int32_t maxTextureWidth;      // 0: no device to say
    int32_t maxTextureHeight;
};

// What a font's glyph cache is made of on a renderer.
enum GlyphCacheKind : int32_t {
    kGlyphCacheMemory = 0,   // one MEMIMG the software kernels blit from
    kGlyphCacheTexture = 1,  // a graph drawn as textured quads
};

// What only a back end with a device does: the device's end and facts, its loss and restart,
// the camera's and the lights' pushes, and the models' buffers. A back end without a device
// has none (its table's `device` is null) and the front end asks nothing of it there; a device's
// part fills every slot.
struct RenderDevicePart {
    // Graphics end, before stop: what the application's handles made on the device (its shader
    // objects) goes while the device lives.
    RequiredSlot<void()> endGraphics;
    // What the device allows.
    RequiredSlot<void(RenderDeviceFacts* facts)> describeDevice;

    // ---- Loss and restart
    // A restart (the runtime's RestartGraphicsDevice) runs, in this order: loseDevice of the
    // back end that goes, if it has a device; its stop; the start of the back end that comes and
    // its makeScreen (not for a device that starts again, whose state cache resumeDrawing sends
    // whole; and a software screen that starts again at its size is kept as it was, with
    // nothing more to do); restoreDevice of a device that came, after which the fonts' texture
    // caches and the mask screen are made on it ahead (all or none: a device that cannot hold
    // them goes again, and the software renderer starts in its place); the fonts given the
    // glyph caches the back end in use draws from; the graphs' images moved onto it; the mask
    // screen built again (the front end's, on every back end); the draw target selected again;
    // resumeDrawing; the draw state given again; the graphs' restore; and resendCoreStates. What
    // a device needs done in a restart is done in these slots.
    //
    // Window activation: 1 when the device was lost (a present tells), else 0.
    RequiredSlot<int32_t()> deviceLost;
    // Before the restart stops the back end: what its device holds for the graphs and shaders
    // goes.
    RequiredSlot<void()> loseDevice;
    // Once it started again: the same made again (empty, until the graphs' restore): 0, or -1
    // when a graph's image could not be given its textures again (the restart then leaves the
    // device for the software renderer).
    RequiredSlot<int32_t()> restoreDevice;
    // Once the draw target is selected on the new device: every state is sent to it again, and
    // the draw target is wiped and the screen presented twice, so that no buffer of the new
    // device shows what it held before.
    RequiredSlot<void()> resumeDrawing;
    // At the restart's end: the core states once more.
    RequiredSlot<void()> resendCoreStates;

    // ---- The camera and the lights (camera.h, lights.h keep them; the device is told)
    RequiredSlot<void(const Matrix4x4* matrix)> pushWorld;
    RequiredSlot<void()> pushView;        // the draw state's view
    RequiredSlot<void()> pushProjection;  // the projection made from the draw state's matrices
    RequiredSlot<void(int32_t flag)> pushLighting;
    // The light at a device index, and that index's enable flag.
    RequiredSlot<void(int32_t index, const DeviceLight* light)> pushLight;
    RequiredSlot<void(int32_t index, int32_t flag)> enableLight;

    // ---- The models' vertex and index buffers (model/ builds them through these)
    // A buffer of the kind (0 vertices of the vertex format, 1 16-bit indices), dynamic when it
    // is written again while it lives: the device's buffer, or null when it made none.
    RequiredSlot<void*(int32_t kind, uint32_t bytes, uint32_t vertexFormat, int32_t dynamic)> makeBuffer;
    // Locks a whole buffer of the kind and hands out its bytes: 0, or -1 when it refused.
    RequiredSlot<int32_t(void* buffer, int32_t kind, void** bytes)> lockBuffer;
    RequiredSlot<int32_t(void* buffer, int32_t kind)> unlockBuffer;
    // Null is ignored.
    RequiredSlot<void(void* buffer)> releaseBuffer;
};

struct RenderBackend {
    const char* name;
    // The kind of the records its images and graphs' views hold (graph.h), a constant of its
    // folder: the room the front end makes for its record of an image, and how its operations
    // know their own records.
    const HeldRecordKind* records;
    GlyphCacheKind glyphCache;
    // The pixel format a font's glyph texture cache is written in before it is uploaded: with
    // an alpha channel for antialiased glyphs, an alpha bit for plain ones.
    RequiredSlot<const ColorFormat*(int32_t antialiased)> glyphCacheFormat;
    // What only a back end with a device does, or null without one.
    const RenderDevicePart* device;

    // ---- Start and stop
    // Brings the renderer up once the screen mode is set, its device (if any) included: 0, or
    // -1 with everything of it released again, and the next back end in the list is tried.
    RequiredSlot<int32_t()> start;
    // The screen to draw on, once graphics count as started: 0, or -1.
    RequiredSlot<int32_t()> makeScreen;
    // Releases what start made.
    RequiredSlot<int32_t()> stop;
    // Releases what it keeps for drawing beside its device (its screen and the mask's work
    // image), once a restart ended on another back end; a restart that ends on this one keeps
    // them, the picture with them.
    RequiredSlot<void()> releaseScreen;
    // Puts what the back end keeps across starts back to a fresh process's, at the end of
    // graphics (after stop) and in the tests' fixtures, whichever back end is in use.
    RequiredSlot<void()> reset;
    // ---- Draw state and target
    RequiredSlot<int32_t(int32_t change)> applyDrawState;
    RequiredSlot<int32_t(int32_t graph, int32_t borderPos, int32_t borderRange)> selectBlendGraph;
    // Binds the draw target: a graph (info filled) or one of the screens (-2 to -5).
    RequiredSlot<int32_t(int32_t target, const GraphDrawInfo* info)> selectTarget;

    // ---- Drawing
    RequiredSlot<int32_t(const PixelRect* area)> wipe;  // null area: the whole target
    RequiredSlot<int32_t()> applyClip;                  // the clip rectangle of the draw state
    RequiredSlot<int32_t(GraphRecord* graph, int32_t red, int32_t green, int32_t blue, int32_t alpha)> paint;
    RequiredSlot<int32_t(const GraphRecord* graph, int32_t x, int32_t y, float fx, float fy, int32_t transparent,
                         int32_t wholePixel)>
        drawQuad;
    RequiredSlot<int32_t(const GraphRecord* graph, const int32_t corners[4], const float floatCorners[4],
                         int32_t transparent, int32_t wholePixel)>
        drawStretchedQuad;
    // Corners in the order top-left, top-right, bottom-left, bottom-right.
    RequiredSlot<int32_t(const GraphRecord* graph, const float corners[8], int32_t transparent)> drawFourCornersQuad;
    // 1 when kBlendModeSubtract has to be emulated by inverting the area around the draw.
    RequiredSlot<int32_t()> subtractNeedsEmulation;
    RequiredSlot<void(const PixelRect* area)> invertAreaBeforeSubtract;
    RequiredSlot<void(const PixelRect* area)> invertAreaAfterSubtract;
    // Draws what is batched, before pixels change under it.
    RequiredSlot<void()> flush;
    // Draws a text from a memory glyph cache (the font layer measured it): 0, or -1 with its
    // log line.
    RequiredSlot<int32_t(const MemoryTextRequest* request)> drawMemoryText;

    // ---- Reading the draw target
    // Describes an area inside the draw target as a read-only image until the unlock: 0 / -1.
    // The front end keeps it to one lock at a time.
    RequiredSlot<int32_t(const PixelRect* area, BaseImage* out)> lockTarget;
    RequiredSlot<void()> unlockTarget;
    // Copies the area (inside the draw target, the graph's size) into a graph of this back
    // end's image: 0 / -1.
    RequiredSlot<int32_t(GraphRecord* graph, const PixelRect* area)> copyTargetArea;

    // ---- Present
    RequiredSlot<int32_t(const PresentRequest* request)> present;
    // Full screen: makes sure the picture survives the present. 0 / -1.
    RequiredSlot<int32_t()> keepPicture;

    // ---- Images
    // The front end makes an image's block: the shared GraphImage (its size, the draw state's
    // transparent colour, one reference, this table as its `backend`) with, after it, zeroed
    // room of records->imageBytes for the back end's record, which `held` points at; and it frees
    // the block once releaseImage has run.
    // makeImage fills a new image: its format request, its record and its pixels. 0, or -1 with
    // its log line (the front end then releases it, so releaseImage takes a record made in part).
    RequiredSlot<int32_t(GraphImage* image, int32_t levels, int32_t alpha, int32_t paletted, int32_t compression)>
        makeImage;
    // Writes the picture's rectangle (left, top, width, height) into the graph at (destX, destY).
    RequiredSlot<int32_t(GraphRecord* graph, const BaseImage* image, const BaseImage* alpha, int32_t left, int32_t top,
                         int32_t width, int32_t height, int32_t destX, int32_t destY)>
        uploadImage;
    // Releases what makeImage made for an image (its pixels, blocks of its own), once its last
    // reference went or its making failed; its block is the front end's.
    RequiredSlot<void(GraphImage* image)> releaseImage;
    // The graph's facts that depend on how its image is held (info's images).
    RequiredSlot<void(GraphRecord* graph, GraphDrawInfo* info)> describeImage;
    // Makes the graph's view of its rectangle of the image: 0, or -1 with its log line.
    RequiredSlot<int32_t(GraphRecord* graph)> viewImage;
    // Releases the graph's view (none made is fine), before the graph lets go of its image.
    RequiredSlot<void(GraphRecord* graph)> releaseView;

    // ---- The mask screen (mask.h keeps the mask bytes and the flags; the renderer keeps what
    // drawing under the mask goes through). Each 0, or -1 when the renderer refused.
    // Makes what is missing of the work image or surface for the mask screen, with the mask
    // bytes where the renderer reads them.
    RequiredSlot<int32_t()> buildMask;
    // Releases what buildMask made.
    RequiredSlot<void()> releaseMask;
    // The mask bytes of the area (kept inside the mask screen) changed.
    RequiredSlot<int32_t(const PixelRect* area)> uploadMask;
    // Drawing goes into the work image or surface from now on.
    RequiredSlot<int32_t()> targetMaskWork;
    // Before a draw: the area (clipped, not empty) of the draw target copied into the work.
    RequiredSlot<void(const PixelRect* area)> prepareMask;
    // After it: the area of the work written back into the draw target where the mask lets
    // it through.
    RequiredSlot<int32_t(const PixelRect* area)> commitMask;
};

// ---- The registry (render_backend.cpp)
// The back ends of the build in the order graphics start tries them: device back ends first,
// the software renderer, which needs no device, last.
extern const RenderBackend* const kRenderBackendOrder[];
extern const int32_t kRenderBackendCount;

// The last of the order, which needs no device: the back end in use before graphics start,
// after they end and when no other started.
const RenderBackend* FallbackRenderBackend();
// The back end in use: the fallback until a device back end starts.
const RenderBackend* CurrentRenderBackend();
// The device part of the back end in use, or null when it has no device.
const RenderDevicePart* CurrentRenderDevice();
// Chooses the back end (start-up, shut-down, and tests that put a recording one in place);
// the hardware-active flag follows whether it has a device.
void UseRenderBackend(const RenderBackend* backend);
