// The software back end's graph images: one MEMIMG per image, a view of it per graph.
#include "quarn/core/core.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/soft/soft_backend.h"
#include "quarn/graphics/soft/soft_graph.h"

// Fills the image's format request, then makes its MEMIMG: new-graph colour bits of 0 take the
// configured screen bits, 16 bits gives an RGB565 image and any other value an XRGB32 one. The
// levels and compression arguments are ignored. Returns 0, or the log call's result when the
// MEMIMG cannot be made.
int32_t SoftMakeGraphImage(GraphImage* image, int32_t /*levels*/, int32_t alpha, int32_t paletted,
                           int32_t /*compression*/)
{
    TextureFormatRequest request{};
    request.alphaChannel = static_cast<uint8_t>(alpha);
    const int32_t screenBits = GetConfiguredColorBits();
    request.colorBits = static_cast<uint8_t>(g_newGraphSettings.colorBits != 0 ? g_newGraphSettings.colorBits
                                                                               : screenBits);
    request.renderTarget = 1;  // every software graph can be drawn into
    image->request = request;

    SoftImage* own = SoftImageOf(image);
    const bool wide = request.colorBits != 16;
    // With alpha 0 or 1, a 16-bit image without alpha gets 15 + 0 = 15 and a 32-bit one with alpha
    // gets 17 + 1 = 18, the codes SoftImage::format lists.
    own->format = (wide ? 17 : 15) + alpha;
    own->paletted = static_cast<uint8_t>(paletted);
    const int32_t kind = wide ? kMemImgXrgb32 : kMemImgRgb565;
    uint32_t key = 0xFFFF;
    // A plain image's colour key is its transparent colour encoded in the image's own pixel form;
    // a paletted image keeps the initial key.
    if (!paletted) {
        const uint32_t rgb = image->transparentColor;
        key = EncodePixelColor(GetMemImgColorFormat(kind, alpha, 0), (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF,
                               255);
    }
    if (CreateMemImgWithOptions(&own->memImg, image->width, image->height, -1, key, kind, paletted, alpha, 1,
                                nullptr) != 0) {
        return AppendLog(L"メモリイメージの作成に失敗しました\n");
    }
    return 0;
}

int32_t SoftUploadGraphImage(GraphRecord* graph, const BaseImage* image, const BaseImage* alpha, int32_t left,
                             int32_t top, int32_t width, int32_t height, int32_t destX, int32_t destY)
{
    // The pixels go into the graph's view, not the whole image, so an image made by another back
    // end gets the empty image SoftViewOf gives.
    return LoadBaseImageIntoMemImg(image, alpha, SoftViewOf(graph), left, top, width, height, destX, destY, 0);
}

void SoftReleaseGraphImage(GraphImage* image)
{
    SoftImage* own = SoftImageOf(image);
    ReleaseMemImgRef(&own->memImg);
}

void SoftDescribeGraphImage(GraphRecord* graph, GraphDrawInfo* info)
{
    // The graph's view goes into ownImage and the whole image's MEMIMG into sharedImage;
    // SelectedBlendMemImg reads the shared one.
    info->ownImage = SoftViewOf(graph);
    info->sharedImage = &SoftImageOf(graph->image)->memImg;
}

// The view record is allocated zeroed once and kept in graph->held. Each call drops the old view
// and makes a new one over graph->x, y, width and height, so a moved or resized graph gets a fresh
// view. Returns -1 when that view is invalid.
int32_t SoftViewGraphImage(GraphRecord* graph)
{
    SoftView* own = SoftViewRecordOf(graph);
    if (own == nullptr) {
        own = static_cast<SoftView*>(AllocTrackedMemoryZeroed(sizeof(SoftView), "", 0));
        if (own == nullptr) {
            return AppendLog(L"画像描画情報格納用メモリの確保に失敗しました\n");
        }
        graph->held = own;
    }
    ReleaseMemImgRef(&own->view);
    MakeMemImgView(&own->view, &SoftImageOf(graph->image)->memImg, graph->x, graph->y, graph->width, graph->height);
    return TestMemImgValid(&own->view) ? 0 : -1;
}

void SoftReleaseGraphView(GraphRecord* graph)
{
    SoftView* own = SoftViewRecordOf(graph);
    if (own == nullptr) {
        return;
    }
    // Software drawing must not go on into the freed view of a destroyed draw target.
    if (g_softDrawTarget == &own->view) {
        g_softDrawTarget = nullptr;
    }
    ReleaseMemImgRef(&own->view);
    FreeTrackedMemory(own);
    graph->held = nullptr;
}
