#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "quarn/core/files.h"
#include "quarn/graphics/soft/soft_backend.h"

#include "tests/graphics/graph_fixture.h"
#include "tests/core/log_capture.h"

namespace graph_test {
namespace {

// ---- Graph records

TEST_F(GraphTest, BlankGraphHasItsSizeAndAView)
{
    const int32_t graph = CreateBlankGraph(16, 8);
    ASSERT_GE(graph, 0);
    EXPECT_EQ(graph & kHandleTypeBits, kHandleTypeGraph << 27);
    int32_t w = 0;
    int32_t h = 0;
    EXPECT_EQ(QueryGraphSize(graph, &w, &h), 0);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    const GraphRecord* record = FindGraphRecord(graph);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->handle, graph);
    EXPECT_EQ(record->movie, -1);
    EXPECT_EQ(record->image->refCount, 1);
    EXPECT_EQ(SoftImageOf(record->image)->format, 17);
    EXPECT_EQ(record->image->request.renderTarget, 1);
    EXPECT_EQ(SoftViewOf(record)->width, 16);
    EXPECT_EQ(SoftViewOf(record)->pixels, SoftImageOf(record->image)->memImg.pixels);

    EXPECT_EQ(QueryGraphSize(-2, &w, &h), 0);
    EXPECT_EQ(w, kScreenW);
    EXPECT_EQ(h, kScreenH);
    EXPECT_EQ(CreateBlankGraph(0, 8), -1);
}

TEST_F(GraphTest, SubGraphsShareOneImageAndAreCutToItsEdges)
{
    const int32_t parent = CreateBlankGraph(64, 64);
    ASSERT_GE(parent, 0);
    const int32_t sub = CreateSubGraph(10, 10, 1000, 1000, parent);
    ASSERT_GE(sub, 0);
    int32_t w = 0;
    int32_t h = 0;
    QueryGraphSize(sub, &w, &h);
    EXPECT_EQ(w, 54);
    EXPECT_EQ(h, 54);
    // A sub-graph of a sub-graph lies in the same image, offset by both positions.
    const int32_t inner = CreateSubGraph(4, 2, 8, 8, sub);
    ASSERT_GE(inner, 0);
    const GraphRecord* p = FindGraphRecord(parent);
    const GraphRecord* s = FindGraphRecord(inner);
    EXPECT_EQ(s->image, p->image);
    EXPECT_EQ(p->image->refCount, 3);
    EXPECT_EQ(s->x, 14);
    EXPECT_EQ(s->y, 12);
    const int32_t pitch = SoftImageOf(p->image)->memImg.store->pitch;
    EXPECT_EQ(SoftViewOf(s)->pixels, SoftViewOf(p)->pixels + 12 * pitch + 14 * 4);

    const struct {
        int32_t x, y, w, h;
    } refused[] = {{64, 0, 4, 4}, {0, 64, 4, 4}, {-1, 0, 4, 4}, {0, 0, 0, 4}, {0, 0, 4, -2}};
    for (const auto& r : refused) {
        EXPECT_EQ(CreateSubGraph(r.x, r.y, r.w, r.h, parent), -1) << r.x << "," << r.y;
    }
    EXPECT_EQ(CreateSubGraph(0, 0, 4, 4, -1), -1);

    // While drawing is disabled nothing is made.
    g_drawSettings.drawingDisabled = 1;
    EXPECT_EQ(CreateSubGraph(0, 0, 4, 4, parent), 0);
    g_drawSettings.drawingDisabled = 0;
}

// A graph the table or the memory cannot hold is refused with its line, the library running on
// (its fatal exit armed, as a started library's is), and the next graph is made once there is
// room: for each call that makes a graph.
TEST_F(GraphTest, AGraphTheTableOrTheMemoryCannotHoldIsRefused)
{
    struct ArmedAsStarted {
        static void ShutDown() {}
        ArmedAsStarted() { ArmFatalErrorExit(ShutDown); }
        ~ArmedAsStarted() { ArmFatalErrorExit(nullptr); }
    } armed;
    const int32_t source = CreateBlankGraph(4, 4);
    ASSERT_GE(source, 0);
    const struct {
        const char* what;
        int (*make)(int32_t source);
    } makers[] = {
        {"blank graph", [](int32_t) { return CreateBlankGraph(2, 2); }},
        {"sub-graph", [](int32_t from) { return CreateSubGraph(1, 1, 2, 2, from); }},
    };
    for (const auto& maker : makers) {
        SCOPED_TRACE(maker.what);
        LogCapture log;
        GetAllocatorDebugSettings()->failSize = sizeof(GraphRecord);
        const int32_t refused = maker.make(source);
        GetAllocatorDebugSettings()->failSize = 0;
        EXPECT_EQ(refused, -1);
        EXPECT_TRUE(log.Contains(L"メモリの確保に失敗しました\n"));
    }
    std::vector<int32_t> graphs;
    while (GraphTable()->liveCount < kGraphCapacity) {
        graphs.push_back(CreateSubGraph(0, 0, 1, 1, source));
        ASSERT_GE(graphs.back(), 0) << graphs.size();
    }
    for (const auto& maker : makers) {
        SCOPED_TRACE(maker.what);
        LogCapture log;
        EXPECT_EQ(maker.make(source), -1);
        EXPECT_TRUE(log.Contains(L"グラフィックの数が許容量を越えました終了します\n"));
        ASSERT_EQ(DestroyGraph(graphs.back()), 0);
        graphs.pop_back();
        EXPECT_GE(maker.make(source), 0);
    }
}

TEST_F(GraphTest, DestroyingKeepsASharedImageUntilTheLastGraph)
{
    const int32_t blocks = GetAllocatorTotals().blockCount;
    const int32_t parent = CreateBlankGraph(16, 16);
    const int32_t sub = CreateSubGraph(2, 2, 4, 4, parent);
    ASSERT_GE(sub, 0);
    GraphImage* image = FindGraphRecord(parent)->image;
    EXPECT_EQ(DestroyGraph(parent), 0);
    EXPECT_EQ(TestGraphHandle(parent), 0);
    ASSERT_EQ(TestGraphHandle(sub), 1);
    EXPECT_EQ(FindGraphRecord(sub)->image, image);
    EXPECT_EQ(image->refCount, 1);
    EXPECT_EQ(DestroyGraph(sub), 0);
    EXPECT_EQ(GetAllocatorTotals().blockCount, blocks) << "the last graph frees the image";
    EXPECT_EQ(DestroyGraph(sub), -1) << "a dead handle is refused";
}

TEST_F(GraphTest, BadHandlesAreRefused)
{
    const int32_t graph = CreateBlankGraph(4, 4);
    DestroyGraph(graph);
    const int32_t bad[] = {-1, -2, graph, MakeHandle(kHandleTypeFont, 0, 0), 0x7FFFFFFF};
    for (int32_t h : bad) {
        EXPECT_EQ(TestGraphHandle(h), 0);
        EXPECT_EQ(DestroyGraph(h), -1);
        EXPECT_EQ(AttachGraphLostFlag(h, nullptr), -1);
        EXPECT_EQ(KeepGraphFileName(h, L"a.png", -1), -1);
        EXPECT_EQ(PaintGraphColor(h, 1, 2, 3, 4), -1);
    }
    EXPECT_EQ(QueryGraphSize(graph, nullptr, nullptr), -1);
}

TEST_F(GraphTest, LostFlagReadsZeroUntilTheGraphIsDestroyed)
{
    const int32_t graph = CreateBlankGraph(4, 4);
    int32_t lost = 7;
    EXPECT_EQ(AttachGraphLostFlag(graph, &lost), 0);
    EXPECT_EQ(lost, 0);
    DestroyGraph(graph);
    EXPECT_EQ(lost, 1);
}

TEST_F(GraphTest, FileNamesAreSharedByCount)
{
    const int32_t graph = CreateBlankGraph(8, 8);
    ASSERT_EQ(KeepGraphFileName(graph, L"pic.png", -1), 0);
    const GraphFileName* name = FindGraphRecord(graph)->fileName;
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->count, 1u);
    EXPECT_NE(std::wstring(name->path).find(L"pic.png"), std::wstring::npos);

    const int32_t sub = CreateSubGraph(1, 1, 2, 2, graph);
    EXPECT_EQ(FindGraphRecord(sub)->fileName, name);
    EXPECT_EQ(name->count, 2u);

    const int32_t other = CreateBlankGraph(2, 2);
    EXPECT_EQ(KeepGraphFileName(other, nullptr, graph), 0);
    EXPECT_EQ(name->count, 3u);
    // A bad source changes nothing.
    EXPECT_EQ(KeepGraphFileName(other, nullptr, 12345), -1);
    EXPECT_EQ(FindGraphRecord(other)->fileName, name);
    EXPECT_EQ(KeepGraphFileName(other, nullptr, -1), 0);
    EXPECT_EQ(FindGraphRecord(other)->fileName, nullptr);
    EXPECT_EQ(name->count, 2u);
    // Sharing its own name keeps it.
    EXPECT_EQ(KeepGraphFileName(graph, nullptr, graph), 0);
    EXPECT_EQ(FindGraphRecord(graph)->fileName, name);
    EXPECT_EQ(name->count, 2u);
}

TEST_F(GraphTest, PicturesLandInTheGraphAndMirroringLeavesTheCallersImage)
{
    BaseImage picture = CodedPicture(6, 4);
    const int32_t plain = ConvertBaseImageToGraph(&picture, nullptr, 0, 0, 0);
    const int32_t mirrored = ConvertBaseImageToGraph(&picture, nullptr, 0, 1, 1);
    ASSERT_GE(plain, 0);
    ASSERT_GE(mirrored, 0);
    EXPECT_EQ(ReadBaseImagePixelArgb(&picture, 0, 0) & 0xFFFFFF, Code(0, 0)) << "caller's image unchanged";
    const MEMIMG& a = *SoftViewOf(FindGraphRecord(plain));
    const MEMIMG& b = *SoftViewOf(FindGraphRecord(mirrored));
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            EXPECT_EQ(Pixel(a, x, y), Code(x, y));
            EXPECT_EQ(Pixel(b, x, y), Code(5 - x, y));
        }
    }

    // Refill needs exactly the graph's size.
    BaseImage other = CodedPicture(6, 4, 2, 1);
    EXPECT_EQ(RefillGraphFromBaseImage(&other, nullptr, plain, 0, 0, 0), 0);
    EXPECT_EQ(Pixel(a, 2, 1), 0u);
    EXPECT_EQ(Pixel(a, 3, 1), Code(3, 1));
    BaseImage small = CodedPicture(5, 4);
    EXPECT_EQ(RefillGraphFromBaseImage(&small, nullptr, plain, 0, 0, 0), -1);
    {
        // An alpha picture of another size is refused aloud.
        LogCapture log;
        EXPECT_EQ(RefillGraphFromBaseImage(&other, &small, plain, 0, 0, 0), -1);
        EXPECT_EQ(ConvertBaseImageToGraph(&picture, &small, 0, 0, 0), -1) << "alpha of another size";
        EXPECT_EQ(log.texts,
                  (std::vector<std::wstring>(2, L"アルファチャンネル用画像のサイズがカラー画像のサイズと違います\n")));
    }
    DiscardBaseImage(&other);
    DiscardBaseImage(&small);

    g_screenSettings.started = 0;
    EXPECT_EQ(ConvertBaseImageToGraph(&picture, nullptr, 0, 0, 0), -1);
    g_screenSettings.started = 1;
    DiscardBaseImage(&picture);
}

TEST_F(GraphTest, BlockCompressedPicturesAreExpandedIntoTheGraph)
{
    // One DXT1 block, red and blue end points, the two alternating along each row; a second
    // picture in DXT5 whose alpha block makes every pixel half transparent.
    const uint8_t dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0x44, 0x44, 0x44, 0x44};
    const uint8_t dxt5[16] = {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0x44, 0x44, 0x44, 0x44};
    struct Case {
        uint32_t kind;
        const uint8_t* blocks;
        size_t bytes;
        uint32_t alpha;
    };
    for (const Case& c : {Case{1, dxt1, sizeof dxt1, 255}, Case{5, dxt5, sizeof dxt5, 0x80}}) {
        BaseImage picture{};
        SetupArgb8888Format(&picture.format);
        picture.format.compression = c.kind;
        picture.width = 4;
        picture.height = 4;
        picture.pitch = 16;
        picture.pixels = static_cast<uint8_t*>(AllocTrackedMemory(static_cast<uint32_t>(c.bytes), "", 0));
        ASSERT_NE(picture.pixels, nullptr);
        std::memcpy(picture.pixels, c.blocks, c.bytes);

        const int32_t graph = ConvertBaseImageToGraph(&picture, nullptr, 0, 0, 0);
        ASSERT_GE(graph, 0) << "DXT" << c.kind;
        EXPECT_EQ(picture.format.compression, c.kind) << "the caller's picture keeps its blocks";
        const MEMIMG& view = *SoftViewOf(FindGraphRecord(graph));
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                EXPECT_EQ(Pixel(view, x, y), x % 2 == 0 ? 0xFF0000u : 0x0000FFu) << x << "," << y;
                EXPECT_EQ(view.pixels[ptrdiff_t{view.store->pitch} * y + 4 * x + 3], c.alpha);
            }
        }
        DestroyGraph(graph);
        DiscardBaseImage(&picture);
    }
}

// A side that is not a multiple of 4 keeps its edge blocks whole: a 5 x 3 DXT1 picture holds
// two blocks, the second giving the last column; memory holding one block is refused.
TEST_F(GraphTest, BlockCompressedEdgesComeFromWholeBlocks)
{
    const uint8_t blocks[16] = {0x00, 0xF8, 0x1F, 0x00, 0,    0,    0,    0,      // all red
                                0x00, 0xF8, 0x1F, 0x00, 0x55, 0x55, 0x55, 0x55};  // all blue
    for (const uint32_t bytes : {16u, 8u}) {
        BaseImage picture{};
        SetupArgb8888Format(&picture.format);
        picture.format.compression = 1;
        picture.width = 5;
        picture.height = 3;
        picture.pixels = static_cast<uint8_t*>(AllocTrackedMemory(bytes, "", 0));
        ASSERT_NE(picture.pixels, nullptr);
        std::memcpy(picture.pixels, blocks, bytes);
        const int32_t graph = ConvertBaseImageToGraph(&picture, nullptr, 0, 0, 0);
        if (bytes == 8) {
            EXPECT_LT(graph, 0) << "one block for two";
        } else {
            ASSERT_GE(graph, 0);
            const MEMIMG& view = *SoftViewOf(FindGraphRecord(graph));
            for (int32_t y = 0; y < 3; ++y) {
                EXPECT_EQ(Pixel(view, 3, y), 0xFF0000u) << y;
                EXPECT_EQ(Pixel(view, 4, y), 0x0000FFu) << y;
            }
            DestroyGraph(graph);
        }
        DiscardBaseImage(&picture);
    }
}

TEST_F(GraphTest, RectTransferStaysInsideBothImages)
{
    const int32_t graph = CreateBlankGraph(8, 8);
    PaintGraphColor(graph, 0, 0, 0, 255);
    BaseImage picture = CodedPicture(4, 4);
    // The rectangle reaches past the picture and the destination past the graph.
    const PixelRect source{2, 2, 10, 10};
    EXPECT_EQ(TransferImageRectToGraph(&picture, nullptr, &source, 6, 7, graph, 3), 0);
    const GraphRecord* record = FindGraphRecord(graph);
    EXPECT_EQ(Pixel(*SoftViewOf(record), 6, 7), Code(2, 2));
    EXPECT_EQ(Pixel(*SoftViewOf(record), 7, 7), Code(3, 2));
    EXPECT_EQ(record->sourceX, -4);
    EXPECT_EQ(record->sourceY, -5);
    EXPECT_EQ(record->restoreFlag, 3);
    DiscardBaseImage(&picture);
}

// Image files held in memory and served through the library's file table, so that graphs
// restore through the real load front. A path names a file when it ends in the file's name
// (the graph keeps the full path); opens are counted per name.
std::map<std::wstring, std::vector<uint8_t>> s_fileBytes;
std::map<std::wstring, int> s_opens;

FileHandle OpenHeldFile(const wchar_t* path, int, int, int)
{
    const std::wstring full = path;
    for (const auto& [name, bytes] : s_fileBytes) {
        if (full.size() >= name.size() && full.compare(full.size() - name.size(), name.size(), name) == 0) {
            ++s_opens[name];
            return reinterpret_cast<FileHandle>(OpenMemoryStream(bytes.data(), uint32_t(bytes.size())));
        }
    }
    return 0;
}
int SetDirectoryNone(const wchar_t*) { return 0; }
int GetDirectoryNone(wchar_t* buffer)
{
    buffer[0] = 0;
    return 0;
}
intptr_t FindFirstNone(const wchar_t*, FileInfoRecord*) { return -1; }
int FindNextNone(intptr_t, FileInfoRecord*) { return -1; }
int FindCloseNone(intptr_t) { return -1; }

const FileFunctionTable kHeldFiles = {OpenHeldFile,     CloseMemoryStream,   TellMemoryStream,   SeekMemoryStream,
                                      ReadMemoryStream, IsMemoryStreamAtEnd, IsMemoryStreamIdle, SetDirectoryNone,
                                      GetDirectoryNone, FindFirstNone,       FindNextNone,       FindCloseNone};

// The library's raw "BGRA" file of a coded picture.
std::vector<uint8_t> CodedBgraFile(int32_t width, int32_t height)
{
    std::vector<uint8_t> b = {'B', 'G', 'R', 'A', 8, 8, 8, 8};
    for (uint32_t v : {uint32_t(width), uint32_t(height)}) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t c = Code(x, y);
            b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255});
        }
    }
    return b;
}

class GraphFileTest : public GraphTest {
protected:
    void SetUp() override
    {
        GraphTest::SetUp();
        s_fileBytes = {{L"sheet.png", CodedBgraFile(8, 8)}};
        s_opens.clear();
        InstallFileFunctions(&kHeldFiles);
    }
    void TearDown() override
    {
        InstallFileFunctions(nullptr);
        GraphTest::TearDown();
    }
};

TEST_F(GraphFileTest, RestoreLoadsEachFileOnceForNeighbouringGraphs)
{
    BaseImage picture = CodedPicture(8, 8);
    const int32_t a = CreateBlankGraph(4, 4);
    const int32_t b = CreateBlankGraph(4, 4);
    const int32_t c = CreateBlankGraph(4, 4);
    ASSERT_EQ(TransferImageToGraph(&picture, L"sheet.png", nullptr, 0, 0, a, 0), 0);
    ASSERT_EQ(TransferImageToGraph(&picture, L"sheet.png", nullptr, 4, 2, b, 0), 0);
    ASSERT_EQ(TransferImageToGraph(&picture, L"missing.png", nullptr, 0, 0, c, 0), 0);
    DiscardBaseImage(&picture);
    for (int32_t h : {a, b, c}) {
        PaintGraphColor(h, 0, 0, 0, 0);
    }

    EXPECT_EQ(RunGraphRestore(), 0);
    EXPECT_EQ(s_opens[L"sheet.png"], 1) << "the two graphs of one file share a load";
    EXPECT_EQ(Pixel(*SoftViewOf(FindGraphRecord(a)), 1, 1), Code(1, 1));
    EXPECT_EQ(Pixel(*SoftViewOf(FindGraphRecord(b)), 0, 0), Code(4, 2)) << "restored at its offset";
    EXPECT_EQ(Pixel(*SoftViewOf(FindGraphRecord(c)), 0, 0), 0u) << "a failed load skips the graph";

    // An installed routine runs instead.
    static int routineRuns = 0;
    EXPECT_EQ(HasGraphRestoreHandler(), 0);
    InstallGraphRestoreHandler([]() -> int32_t { return ++routineRuns; });
    EXPECT_EQ(HasGraphRestoreHandler(), 1);
    RunGraphRestore();
    EXPECT_EQ(routineRuns, 1);
    EXPECT_EQ(s_opens[L"sheet.png"], 1);
    InstallGraphRestoreHandler(nullptr);
    EXPECT_EQ(HasGraphRestoreHandler(), 1) << "null installs the file restore";
}

TEST_F(GraphTest, RefillFromDataDecodesOrFails)
{
    const int32_t graph = CreateBlankGraph(8, 8);
    const std::vector<uint8_t> file = CodedBgraFile(8, 8);
    EXPECT_EQ(RefillGraphFromImageData(file.data(), int32_t(file.size()), graph, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(Pixel(*SoftViewOf(FindGraphRecord(graph)), 3, 5), Code(3, 5));

    const char data[4] = {};
    EXPECT_EQ(RefillGraphFromImageData(data, 4, graph, nullptr, 0, 0, 0), -1) << "no decoder reads it";
    EXPECT_EQ(Pixel(*SoftViewOf(FindGraphRecord(graph)), 3, 5), Code(3, 5)) << "the graph keeps its pixels";
}

TEST_F(GraphTest, BlendGraphMustBeLiveAndLargeEnough)
{
    const int32_t big = CreateBlankGraph(8, 8);
    const int32_t wide = CreateBlankGraph(16, 4);
    const GraphRecord* bigRecord = FindGraphRecord(big);
    const GraphRecord* wideRecord = FindGraphRecord(wide);
    EXPECT_EQ(TestBlendGraphSize(bigRecord), -1) << "no blend graph selected";
    g_drawSettings.blendGraph = big;
    EXPECT_EQ(TestBlendGraphSize(bigRecord), 0);
    EXPECT_EQ(TestBlendGraphSize(wideRecord), 1);
    g_drawSettings.blendGraph = wide;
    EXPECT_EQ(TestBlendGraphSize(bigRecord), 1) << "lower than the graph";
    DestroyGraph(wide);
    EXPECT_EQ(TestBlendGraphSize(bigRecord), -1);
}

// A back end that makes part of an image and then refuses it: the graph is destroyed, the back
// end is handed the image to release what it made, and the front end frees the image's block.
std::vector<const GraphImage*> s_released;

TEST_F(GraphTest, AGraphWhoseImageTheBackEndCannotMakeIsDestroyed)
{
    RenderBackend refusing = kSoftwareRenderBackend;
    refusing.makeImage = [](GraphImage* image, int32_t levels, int32_t alpha, int32_t paletted,
                            int32_t compression) -> int32_t {
        SoftMakeGraphImage(image, levels, alpha, paletted, compression);
        return -1;
    };
    refusing.releaseImage = [](GraphImage* image) {
        s_released.push_back(image);
        SoftReleaseGraphImage(image);
    };
    UseRenderBackend(&refusing);
    s_released.clear();
    const int32_t live = GraphTable()->liveCount;
    const int32_t blocks = GetAllocatorTotals().blockCount;
    EXPECT_EQ(CreateBlankGraph(8, 8), -1);
    EXPECT_EQ(GraphTable()->liveCount, live) << "the failed graph is destroyed";
    EXPECT_EQ(s_released.size(), 1u) << "what the back end made is its to release";
    EXPECT_EQ(GetAllocatorTotals().blockCount, blocks) << "a block of the image was kept";
    UseRenderBackend(&kSoftwareRenderBackend);
}

// Every back end of the start order keeps records of a kind of its own, with room for its
// record of an image, and the last, in use before graphics start, needs no device.
TEST(RenderBackendOrder, EveryBackEndNamesItsOwnRecords)
{
    for (int32_t i = 0; i < kRenderBackendCount; ++i) {
        const RenderBackend* backend = kRenderBackendOrder[i];
        ASSERT_NE(backend->records, nullptr) << backend->name;
        EXPECT_GT(backend->records->imageBytes, 0u) << backend->name;
        for (int32_t j = 0; j < i; ++j) {
            EXPECT_NE(kRenderBackendOrder[j]->records, backend->records) << backend->name;
        }
    }
    EXPECT_EQ(FallbackRenderBackend(), kRenderBackendOrder[kRenderBackendCount - 1]);
    EXPECT_EQ(FallbackRenderBackend()->device, nullptr);
}

// A renderer beside the software one, as a device back end is to it: it makes images as
// that one does, holding them for a draw target only where asked (refusing draw targets when
// told to), and refuses the image of its n-th make.
int32_t s_makesBeforeRefusal = -1;
int32_t s_refuseDrawTargets = 0;
int32_t MakeOnTheOtherRenderer(GraphImage* image, int32_t levels, int32_t alpha, int32_t paletted, int32_t compression)
{
    if (s_makesBeforeRefusal == 0 || (s_refuseDrawTargets && g_newGraphSettings.renderTarget)) {
        return -1;
    }
    if (s_makesBeforeRefusal > 0) --s_makesBeforeRefusal;
    if (SoftMakeGraphImage(image, levels, alpha, paletted, compression) != 0) return -1;
    image->request.renderTarget = static_cast<uint8_t>(g_newGraphSettings.renderTarget);
    return 0;
}
const RenderBackend kOtherRenderer = [] {
    RenderBackend backend = kSoftwareRenderBackend;
    backend.makeImage = MakeOnTheOtherRenderer;
    return backend;
}();

// The line that names a graph a move to another renderer could not keep.
std::wstring LostGraphLine(int32_t handle)
{
    wchar_t line[96];
    std::swprintf(line, 96, L"グラフィックハンドル %08x の画像を作り直せなかったため", static_cast<uint32_t>(handle));
    return line;
}

// Graphs move to another renderer (a restart that ended on it) keeping their handles and
// rectangles, a sub-graph still sharing its graph's image. Made ahead, the images come whole
// or not at all: a renderer that refuses one leaves every graph on the image it has. Where the
// renderer cannot make a draw target, a plain image takes its place. And moved with each
// allocation failing in turn, a graph that could not be kept is destroyed with a line naming
// it and the move fails: it never reports success with a graph gone.
TEST_F(GraphTest, GraphsMoveToAnotherRendererWholeOrNamedWhenLost)
{
    struct Made {
        int32_t a, sub, b;
    };
    auto make = [] {
        const Made m{CodedGraph(8, 6), -1, CodedGraph(5, 5)};
        return Made{m.a, CreateSubGraph(2, 1, 4, 3, m.a), m.b};
    };
    auto handles = [](const Made& m) { return std::vector<int32_t>{m.a, m.sub, m.b}; };
    s_makesBeforeRefusal = -1;
    s_refuseDrawTargets = 0;

    Made m = make();
    ASSERT_GE(m.sub, 0);
    UseRenderBackend(&kOtherRenderer);
    const int32_t blocks = GetAllocatorTotals().blockCount;
    s_makesBeforeRefusal = 1;
    EXPECT_EQ(MakeGraphImagesAhead(), -1);
    for (int32_t h : handles(m)) {
        const GraphRecord* graph = FindGraphRecord(h);
        ASSERT_NE(graph, nullptr);
        EXPECT_EQ(ImageRenderBackend(graph->image), &kSoftwareRenderBackend);
        EXPECT_EQ(graph->image->remade, nullptr);
    }
    EXPECT_EQ(GetAllocatorTotals().blockCount, blocks) << "an image made ahead was kept";
    s_makesBeforeRefusal = -1;
    s_refuseDrawTargets = 1;
    ASSERT_EQ(MakeGraphImagesAhead(), 0);
    const GraphImage* aheadA = FindGraphRecord(m.a)->image->remade;
    ASSERT_NE(aheadA, nullptr);
    EXPECT_EQ(RemakeGraphImages(), 0);
    EXPECT_EQ(FindGraphRecord(m.a)->image, aheadA);
    EXPECT_EQ(FindGraphRecord(m.sub)->image, aheadA);
    EXPECT_EQ(ImageRenderBackend(FindGraphRecord(m.b)->image), &kOtherRenderer);
    EXPECT_EQ(aheadA->request.renderTarget, 0) << "a plain image where no draw target could be made";
    const GraphRecord* sub = FindGraphRecord(m.sub);
    EXPECT_EQ((std::vector<int32_t>{sub->x, sub->y, sub->width, sub->height}), (std::vector<int32_t>{2, 1, 4, 3}));
    s_refuseDrawTargets = 0;
    UseRenderBackend(&kSoftwareRenderBackend);
    DestroyAllGraphs();

    // Back to the software renderer, each allocation of the move failing in turn.
    AllocatorDebugSettings* debug = GetAllocatorDebugSettings();
    int32_t refused = 0;
    for (int32_t n = 1; n < 100; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        m = make();
        UseRenderBackend(&kOtherRenderer);
        ASSERT_EQ(RemakeGraphImages(), 0);
        UseRenderBackend(&kSoftwareRenderBackend);
        const uint32_t requests = GetAllocatorTotals().requests;
        int32_t result = 0;
        {
            LogCapture log;
            debug->failCountdown = n;
            result = RemakeGraphImages();
            debug->failCountdown = 0;
            for (int32_t h : handles(m)) {
                const GraphRecord* graph = FindGraphRecord(h);
                if (graph == nullptr) {
                    EXPECT_EQ(result, -1) << "a graph lost, and the move reported done";
                    EXPECT_TRUE(log.Contains(LostGraphLine(h))) << "a graph lost without its line";
                } else {
                    EXPECT_EQ(ImageRenderBackend(graph->image), &kSoftwareRenderBackend);
                }
            }
        }
        refused += result != 0 ? 1 : 0;
        const bool reached = GetAllocatorTotals().requests - requests >= static_cast<uint32_t>(n);
        DestroyAllGraphs();
        if (!reached) break;
    }
    EXPECT_GT(refused, 0) << "no failing allocation reached the move";
}

}  // namespace
}  // namespace graph_test
