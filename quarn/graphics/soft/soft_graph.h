// The software back end's records of a graph image and of a graph's view of it: the image is
// one MEMIMG, and each graph keeps a MEMIMG view of its rectangle. The shared records carry
// them in `held` (graph.h), of the kind kSoftRecords.
#pragma once

#include <cstdint>

#include "quarn/graphics/graph.h"
#include "quarn/softrender/softrender.h"

// A software image, in the image's block after its shared record.
struct SoftImage {
    MEMIMG memImg;
    int32_t format;    // 15/16 a 16-bit image without/with alpha, 17/18 a 32-bit one
    uint8_t paletted;  // its pixels index a palette
};

// A graph's view of its rectangle of the image's MEMIMG.
struct SoftView {
    MEMIMG view;
};

// The kind of the software renderer's records.
inline constexpr HeldRecordKind kSoftRecords = MakeHeldRecordKind<SoftImage>("software");

// The software record of an image, or null when another back end made it.
inline SoftImage* SoftImageOf(const GraphImage* image)
{
    return static_cast<SoftImage*>(HeldImageRecord(image, kSoftRecords));
}
// The graph's software view, or null (none made, or its image another back end's).
inline SoftView* SoftViewRecordOf(const GraphRecord* graph)
{
    return static_cast<SoftView*>(HeldViewRecord(graph, kSoftRecords));
}
// The graph's view, or an empty image (no store: the kernels draw nothing from or into it) when
// its image was made by another back end.
inline MEMIMG* SoftViewOf(const GraphRecord* graph)
{
    static MEMIMG s_none{};
    SoftView* own = SoftViewRecordOf(graph);
    return own != nullptr ? &own->view : &s_none;
}
