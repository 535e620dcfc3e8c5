// Sound handles and streaming over the stand-in device: the converters, the ring a stream's
// refill passes write, the sounds held in memory, deletion and the handle checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "quarn/core/core.h"
#include "quarn/core/files.h"
#include "quarn/sound/sound_os.h"
#include "quarn/sound/sound_handle.h"
#include "quarn/sound/sound_thread.h"
#include "tests/core/alloc_sweep.h"
#include "tests/core/log_capture.h"
#include "tests/core/os_fault_sweep.h"
#include "tests/sound/fake_sound_device.h"
#include "tests/sound/memory_converter.h"
#include "tests/sound/stream_sources.h"
#include "tests/sound/vorbis_tone.h"

namespace {

int g_anyObject;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7 % 97);
    }
    return bytes;
}

using test::MemoryConverter;

// 8000 Hz, 8 bits, mono: a second is 8000 bytes, an eighth 1000, the first fill 6000.
constexpr WaveFormat kSmallFormat{1, 1, 8000, 8000, 1, 8, 0};

// A started sound system over the stand-in device; every case leaves the table empty and the
// allocator where it was.
class SoundStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSoundOsApi(FakeSoundDevice());
        InitializeSoundLock();
        g_soundSystem.directSound = reinterpret_cast<IDirectSound*>(&g_anyObject);
        MakeEmptyHandleChain(&g_soundSystem.streamHead, &g_soundSystem.streamTail);
        MakeEmptyHandleChain(&g_soundSystem.mixHead, &g_soundSystem.mixTail);
        before = GetAllocatorTotals();
    }
    void TearDown() override
    {
        DestroyAllSoundHandles(0);
        EXPECT_EQ(SoundTable()->liveCount, 0);
        EXPECT_EQ(g_soundSystem.streamHead.next, &g_soundSystem.streamTail) << "a stream stayed in the list";
        EXPECT_EQ(GetAllocatorTotals().blockCount, before.blockCount);
        ResetSoundState();
        DeleteSoundLock();
        SetSoundOsApi(nullptr);
    }

    FakeBuffer& Device(size_t size)
    {
        devices.emplace_back();
        devices.back().bytes.assign(size, 0xEE);
        return devices.back();
    }

    // The test's creator of a stream: a ring of one second on its own device buffer and one
    // memory source per block, each with its loop count.
    int32_t Stream(FakeBuffer& ring, const std::vector<std::vector<uint8_t>>& blocks, const std::vector<int8_t>& loops,
                   const WaveFormat& format = kSmallFormat)
    {
        SoundRecord* s = test::NewStreamRecord(AsDevice(&ring), format, static_cast<int32_t>(blocks.size()));
        int32_t frames = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            MemoryConverter(&s->sources[i].converter, blocks[i], format);
            s->sources[i].loopCount = loops[i];
            frames += static_cast<int32_t>(blocks[i].size()) / format.blockAlign;
        }
        s->totalFrames = frames;
        return RegisterSoundRecord(s);
    }

    // A sound held in memory with count device buffers.
    int32_t HeldSound(int32_t count, int32_t bytes = 800)
    {
        auto* s = static_cast<SoundRecord*>(AllocTrackedMemoryZeroed(sizeof(SoundRecord), "", 0));
        s->kind = kSoundInMemory;
        s->format = kSmallFormat;
        s->dataSize = bytes;
        s->bufferCount = count;
        s->currentBuffer = 0;
        for (int32_t i = 0; i < count; ++i) {
            s->buffers[i].present = 1;
            s->buffers[i].directSoundBuffer = AsDevice(&Device(static_cast<size_t>(bytes)));
        }
        return RegisterSoundRecord(s);
    }

    static SoundRecord* Record(int32_t handle) { return FindHandleRecordAs<SoundRecord>(SoundTable(), handle); }

    // Runs refill passes with the play cursor kept a little behind the write position, and
    // collects the bytes each pass adds to the ring, until the stream stops or passes run out.
    std::vector<uint8_t> Drain(int32_t handle, FakeBuffer& ring, size_t wanted)
    {
        SoundRecord* s = Record(handle);
        const uint32_t size = s->ringSize;
        std::vector<uint8_t> heard;
        auto take = [&](uint32_t from, uint32_t to) {
            for (uint32_t at = from; at != to; at = (at + 1) % size) {
                heard.push_back(ring.bytes[at]);
            }
        };
        take(0, static_cast<uint32_t>(s->writePosition));
        for (int pass = 0; pass < 200 && heard.size() < wanted && ring.playing; ++pass) {
            const auto write = static_cast<uint32_t>(s->writePosition);
            ring.play = (write + size - 100) % size;
            EXPECT_EQ(RefillStreamBuffer(handle), 0);
            take(write, static_cast<uint32_t>(s->writePosition));
        }
        return heard;
    }

    // A stream over sources of one kind on a ring of one second of the sources' format; the
    // streams they read (over the bytes, which must outlive it) are closed with the sound.
    int32_t KindStream(FakeBuffer& ring, SoundConverterKind kind, const std::vector<const test::SourceBytes*>& sources,
                       const std::vector<int8_t>& loops)
    {
        const int32_t h = Stream(ring, std::vector<std::vector<uint8_t>>(sources.size(), {0, 0}), loops,
                                 test::kStreamFormat);
        SoundRecord* s = Record(h);
        int32_t frames = 0;
        for (size_t i = 0; i < sources.size(); ++i) {
            ReleaseConverter(&s->sources[i].converter);
            EXPECT_EQ(test::OpenStreamSource(s, static_cast<int32_t>(i), kind, *sources[i]), 0) << i;
            frames += static_cast<int32_t>(sources[i]->pcm.size() / 2);
        }
        s->totalFrames = frames;
        return h;
    }

    // Plays the ring as the device does: its play cursor moves at real-time speed, 30 ms a
    // step, and what it moves over is heard; the sound thread's pass follows each step. Until
    // the ring stops, or for at most seconds of sound.
    static std::vector<uint8_t> PlayInRealTime(int32_t handle, FakeBuffer& ring, double seconds)
    {
        const SoundRecord* s = Record(handle);
        const uint32_t size = s->ringSize;
        const uint32_t align = s->format.blockAlign;
        const uint32_t step = s->format.averageBytesPerSecond * 30 / 1000 / align * align;
        std::vector<uint8_t> heard;
        while (ring.playing && heard.size() < seconds * s->format.averageBytesPerSecond) {
            for (uint32_t k = 0; k < step; ++k) {
                heard.push_back(ring.bytes[(ring.play + k) % size]);
            }
            ring.play = (ring.play + step) % size;
            RunSoundThreadPass();
        }
        return heard;
    }

    AllocatorTotals before{};
    std::deque<FakeBuffer> devices;
};

// Where heard first differs from expected over expected's length (or ends before it); -1
// when heard begins with all of it.
ptrdiff_t FirstDifference(const std::vector<uint8_t>& heard, const std::vector<uint8_t>& expected)
{
    const auto at = std::mismatch(expected.begin(), expected.end(), heard.begin(), heard.end());
    return at.first == expected.end() ? -1 : at.first - expected.begin();
}

std::vector<uint8_t> Repeated(const std::vector<std::vector<uint8_t>>& runs)
{
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& run : runs) {
        all.insert(all.end(), run.begin(), run.end());
    }
    return all;
}

// The kinds a stream's sources come in; the compressed kind only where the system has its
// codecs (its maker is set).
std::vector<SoundConverterKind> SourceKinds()
{
    std::vector<SoundConverterKind> kinds{kConvertMemoryPcm, kConvertPcmStream, kConvertVorbis};
    if (test::g_compressedWaveMaker != nullptr) {
        kinds.push_back(kConvertAcm);
    }
    return kinds;
}

TEST(StreamRingSizes, OneSecondAnEighthAndThreeQuarters)
{
    struct Case {
        WaveFormat format;
        StreamRingSizes sizes;
    } cases[] = {
        {{1, 2, 44100, 176400, 4, 16, 0}, {176400, 22048, 132300, 132300}},
        {{1, 1, 22050, 22050, 1, 8, 0}, {22050, 2756, 16537, 16537}},
        {{1, 1, 22050, 44100, 2, 16, 0}, {44100, 5512, 33074, 33076}},
    };
    for (const Case& c : cases) {
        const StreamRingSizes got = ComputeStreamRingSizes(c.format);
        EXPECT_EQ(got.ringSize, c.sizes.ringSize) << c.format.averageBytesPerSecond;
        EXPECT_EQ(got.eighth, c.sizes.eighth) << c.format.averageBytesPerSecond;
        EXPECT_EQ(got.firstFill, c.sizes.firstFill) << c.format.averageBytesPerSecond;
        EXPECT_EQ(got.windowLength, c.sizes.windowLength) << c.format.averageBytesPerSecond;
    }
}

TEST(SoundConverter, MemoryReadsRefillTheWorkBufferAndEndOnce)
{
    const std::vector<uint8_t> data = Pattern(10000, 3);
    SoundConverter c;
    MemoryConverter(&c, data, kSmallFormat);
    std::vector<uint8_t> out(12000);
    EXPECT_EQ(ReadConverter(&c, out.data(), 12000), 10000);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_EQ(c.ended, 1);
    EXPECT_EQ(ReadConverter(&c, out.data(), 10), 0);

    SeekConverter(&c, 5);  // within 16 bytes of nothing: the position is 10000
    EXPECT_EQ(c.ended, 0);
    SeekConverter(&c, 10);
    EXPECT_EQ(c.ended, 0) << "a move of less than 16 bytes leaves everything";
    EXPECT_EQ(ReadConverter(&c, out.data(), 4), 4);
    EXPECT_EQ(out[0], data[5]);

    // A region of 300 and 200 bytes takes 300 into the first part and 200 into the second.
    uint8_t first[300];
    uint8_t second[200];
    LockedRegion region{0, first, second, 300, 200, 0, 0, 300, 200};
    SeekConverter(&c, 100);
    SeekConverter(&c, 0);
    EXPECT_EQ(ReadConverterIntoRegion(&region, &c, 500), 500u);
    EXPECT_EQ(region.written1, 300u);
    EXPECT_EQ(region.written2, 200u);
    EXPECT_TRUE(std::equal(first, first + 300, data.begin()));
    EXPECT_TRUE(std::equal(second, second + 200, data.begin() + 300));
    EXPECT_EQ(ReleaseConverter(&c), 0);
    EXPECT_EQ(ReleaseConverter(&c), -1);
    EXPECT_EQ(ReadConverter(&c, out.data(), 1), -1);
}

// Reads in pieces of any size, across the work buffer's blocks, hand out the data in order.
TEST(SoundConverter, MemoryReadsInPiecesOfAnySizeGiveTheDataInOrder)
{
    const std::vector<uint8_t> data = Pattern(10000, 5);
    for (int32_t piece : {1, 7, 1000, 4095, 4097, 9999}) {
        SoundConverter c;
        MemoryConverter(&c, data, kSmallFormat, 4096);
        std::vector<uint8_t> got;
        std::vector<uint8_t> buffer(static_cast<size_t>(piece));
        for (int32_t n; (n = ReadConverter(&c, buffer.data(), piece)) > 0;) {
            got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        }
        EXPECT_EQ(got, data) << piece;
        // Halfway into a block and on from there.
        SeekConverter(&c, 5000);
        EXPECT_EQ(ReadConverter(&c, buffer.data(), 1), 1);
        EXPECT_EQ(buffer[0], data[5000]) << piece;
        ReleaseConverter(&c);
    }
}

// A PCM stream shorter than the size its header states ends where its bytes end: before,
// each refill handed out the work buffer again and the data never ended.
TEST(SoundConverter, PcmStreamShorterThanItsStatedSizeEndsWithItsBytes)
{
    const std::vector<uint8_t> data = Pattern(1000, 9);
    SoundConverter c;
    MemoryStream* stream = ConverterOverBytes(&c, data.data(), data.size());
    ASSERT_NE(stream, nullptr);
    c.inUse = 1;
    c.kind = kConvertPcmStream;
    c.pcm.dataStart = 100;
    c.pcm.dataSize = 5000;
    c.output = kSmallFormat;
    c.work = static_cast<uint8_t*>(AllocTrackedMemory(4096, "", 0));
    c.workSize = 4096;
    c.stream.seek(c.streamHandle, 100, 0);
    std::vector<uint8_t> out(8000);
    EXPECT_EQ(ReadConverter(&c, out.data(), 8000), 900);
    EXPECT_TRUE(std::equal(data.begin() + 100, data.end(), out.begin()));
    EXPECT_EQ(c.ended, 1);
    // From frame 0 again: the data's first byte.
    SeekConverter(&c, 0);
    EXPECT_EQ(ReadConverter(&c, out.data(), 1), 1);
    EXPECT_EQ(out[0], data[100]);
    ReleaseConverter(&c);
    c.stream.close(c.streamHandle);
}

// A RIFF WAVE file: the format chunk (16 or 18 bytes), the chunks before the data, the data
// chunk with its stated size and the bytes actually present.
std::vector<uint8_t> Wave(uint16_t tag, uint16_t channels, uint16_t bits, const std::vector<uint8_t>& before,
                          uint32_t stated, size_t present, uint32_t formatSize = 16, uint16_t align = 0)
{
    std::vector<uint8_t> w;
    auto u16 = [&](uint32_t v) {
        w.push_back(static_cast<uint8_t>(v));
        w.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto tagOf = [&](const char* t) {
        for (int i = 0; i < 4; ++i) {
            w.push_back(static_cast<uint8_t>(t[i]));
        }
    };
    const uint16_t blockAlign = align != 0 ? align : static_cast<uint16_t>(channels * bits / 8);
    tagOf("RIFF");
    u32(0);
    tagOf("WAVE");
    tagOf("fmt ");
    u32(formatSize);
    u16(tag);
    u16(channels);
    u32(22050);
    u32(22050u * blockAlign);
    u16(blockAlign);
    u16(bits);
    for (uint32_t i = 16; i < formatSize; ++i) {
        w.push_back(0);
    }
    w.insert(w.end(), before.begin(), before.end());
    tagOf("data");
    u32(stated);
    for (size_t i = 0; i < present; ++i) {
        w.push_back(static_cast<uint8_t>(i * 5 + 3));
    }
    return w;
}

// Seeks far out, through both kinds of plain PCM (16-bit stereo, 4 bytes a frame): byte
// positions that do not fit 32 bits are formed wide, a frame past the data is refused and the
// converter stays where it was, and a frame before the data reads from its first byte.
// A record whose kind names no converter kind is refused, not taken for data that ended: a
// stream would otherwise move on from it as if it had played.
TEST(SoundConverter, AKindThatDoesNotExistIsRefusedNotEnded)
{
    for (const int32_t kind : {-1, static_cast<int32_t>(kConverterKindCount), 77}) {
        SoundConverter c;
        MemoryConverter(&c, Pattern(100, 1), kSmallFormat);
        c.kind = kind;
        uint8_t out[10];
        EXPECT_EQ(ReadConverter(&c, out, 10), -1) << kind;
        EXPECT_EQ(c.ended, 0) << kind;
        EXPECT_EQ(SeekConverter(&c, 50), -1) << kind;
        EXPECT_EQ(c.position, 0) << kind;
        EXPECT_EQ(ReleaseConverter(&c), -1) << kind;
        EXPECT_EQ(c.inUse, 1) << kind;
        c.kind = kConvertMemoryPcm;
        EXPECT_EQ(ReleaseConverter(&c), 0);
    }
}

// The seeks a converter's kind makes of its source's stream, and its reads and tells.
int g_sourceSeeks = 0;
int g_sourceReads = 0;
int CountedMemorySeek(StreamHandle stream, int32_t offset, int origin)
{
    g_sourceSeeks += 1;
    return GetMemoryStreamFunctions()->seek(stream, offset, origin);
}
int32_t CountedMemoryRead(void* buffer, uint32_t size, uint32_t count, StreamHandle stream)
{
    g_sourceReads += 1;
    return GetMemoryStreamFunctions()->read(buffer, size, count, stream);
}
int32_t CountedMemoryTell(StreamHandle stream)
{
    g_sourceReads += 1;
    return GetMemoryStreamFunctions()->tell(stream);
}

// Every kind reads on from wherever a restart lands: back or forward, among the bytes its
// work buffer holds (those handed out and those left) or outside them, after the end or
// before it. The bytes from the target, the position, and the ended flag once a read wants
// more than is left, as a fresh read from there gives them. A loop of one frame restarts
// among the bytes it has just read: the source is read on, never seeked again.
TEST(SoundConverter, EveryKindReadsOnFromWhereverARestartLands)
{
    for (const SoundConverterKind kind : SourceKinds()) {
        for (const int32_t frames : {1, 700, 5000}) {
            SCOPED_TRACE(testing::Message() << test::KindName(kind) << ", " << frames << " frames");
            const test::SourceBytes b = test::MakeSourceBytes(kind, frames, 9);
            ASSERT_EQ(b.pcm.size(), static_cast<size_t>(frames) * 2);
            SoundConverter c;
            ASSERT_EQ(test::OpenSourceConverter(&c, kind, b), 0);
            c.stream.seek = CountedMemorySeek;
            const int32_t size = frames * 2;
            struct Step {
                int32_t frame;  // restarted at (within the data), -1 none: the read goes on
                int32_t count;  // bytes then asked for
            } steps[] = {
                {-1, size + 2},   // all, then the end
                {frames - 1, 4},  // the last frame again, after the end
                {frames, 4},      // the end itself, after the end: nothing more
                {0, 2},
                {frames / 2, 20},
                {frames / 2 + 20, 8},    // forward
                {frames / 2 + 1, size},  // back, and on to the end
                {0, size},               // the whole again to its last byte, not past it
                {-1, 2},                 // then the end
            };
            int32_t at = 0;
            for (const Step& k : steps) {
                if (k.frame >= 0) {
                    const int32_t frame = std::min(k.frame, frames);
                    ASSERT_EQ(RestartConverter(&c, frame), 0) << frame;
                    at = frame * 2;
                    EXPECT_EQ(c.position, at);
                    EXPECT_EQ(c.ended, 0) << at;
                }
                std::vector<uint8_t> got(static_cast<size_t>(k.count));
                const int32_t left = size - at;
                ASSERT_EQ(ReadConverter(&c, got.data(), k.count), std::min(k.count, left)) << "from byte " << at;
                EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::min(k.count, left), b.pcm.begin() + at))
                    << "from byte " << at;
                at += std::min(k.count, left);
                EXPECT_EQ(c.position, at);
                EXPECT_EQ(c.ended, k.count > left ? 1 : 0) << "at byte " << at;
            }
            g_sourceSeeks = 0;
            for (int run = 0; run < 100; ++run) {
                ASSERT_EQ(RestartConverter(&c, frames - 1), 0);
                uint8_t last[4] = {};
                ASSERT_EQ(ReadConverter(&c, last, 4), 2) << "run " << run;
                ASSERT_TRUE(std::equal(last, last + 2, b.pcm.end() - 2)) << "run " << run;
            }
            // The kinds that read their source through its stream (the others hold it whole).
            if (kind == kConvertPcmStream || kind == kConvertVorbis) {
                EXPECT_EQ(g_sourceSeeks, 0);
            }
            const StreamHandle stream = c.streamHandle;
            const auto close = c.stream.close;
            EXPECT_EQ(ReleaseConverter(&c), 0);
            if (close != nullptr) {
                close(stream);
            }
        }
    }
}

TEST(SoundConverter, FarSeeksAreFormedWideAndStayInsideTheData)
{
    constexpr WaveFormat kStereo16{1, 2, 22050, 88200, 4, 16, 0};
    const std::vector<uint8_t> wave = Wave(1, 2, 16, {}, 4000, 4000);
    const std::vector<uint8_t> data(wave.begin() + 44, wave.end());
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "PCM from a stream" : "PCM in memory");
        SoundConverter c;
        if (stream) {
            ConverterOverBytes(&c, wave.data(), wave.size());
            ASSERT_EQ(OpenWaveConverter(&c, 1024), 0);
        } else {
            MemoryConverter(&c, data, kStereo16, 1024);
        }
        uint8_t out[8];
        auto readsFrom = [&](size_t at) {
            return ReadConverter(&c, out, 8) == 8 &&
                   std::equal(out, out + 8, data.begin() + static_cast<ptrdiff_t>(at));
        };
        ASSERT_TRUE(readsFrom(0));
        EXPECT_EQ(SeekConverter(&c, 1 << 29), -1) << "2^31 bytes in: past the data";
        EXPECT_TRUE(readsFrom(8)) << "a refused seek leaves the converter where it was";
        EXPECT_EQ(SeekConverter(&c, 1001), -1) << "one frame past the end";
        EXPECT_EQ(SeekConverter(&c, 1000), 0);
        EXPECT_EQ(ReadConverter(&c, out, 8), 0) << "at the end";
        EXPECT_EQ(SeekConverter(&c, -((1 << 29) - 1)), 0);
        EXPECT_TRUE(readsFrom(0)) << "a frame before the data reads from its first byte";
        EXPECT_EQ(SeekConverter(&c, 8), 0);
        EXPECT_TRUE(readsFrom(32));
        EXPECT_EQ(SeekConverter(&c, 100), 0);
        EXPECT_EQ(SeekConverter(&c, -5), 0);
        EXPECT_TRUE(readsFrom(0));
        // A position counted past 2^31 bytes (a long stream) wraps as 32-bit unsigned.
        c.position = INT32_MAX - 3;
        EXPECT_TRUE(readsFrom(8));
        EXPECT_EQ(c.position, INT32_MIN + 4);
        const StreamHandle handle = c.streamHandle;
        ReleaseConverter(&c);
        if (stream) {
            CloseMemoryStream(handle);
        }
    }
}

TEST(WaveConverter, ThePcmOfAWaveFileOrARefusalWithItsLogLine)
{
    const std::vector<uint8_t> list{'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    std::vector<uint8_t> headerOnly = Wave(1, 2, 16, {}, 0, 0);
    headerOnly.resize(headerOnly.size() - 8);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t result;
        int32_t dataStart;
        int32_t dataSize;
        int32_t delivered = dataSize;  // whole frames of the bytes present
        int32_t workSize = 64;
    } cases[] = {
        {"stereo 16", Wave(1, 2, 16, {}, 400, 400), 0, 44, 400},
        {"odd chunk padded, 18-byte format", Wave(1, 1, 8, list, 301, 301, 18), 0, 58, 301},
        {"stated size is cut to whole frames", Wave(1, 2, 16, {}, 402, 402), 0, 44, 400},
        {"data cut inside a frame", Wave(1, 2, 16, {}, 400, 398), 0, 44, 400, 396},
        {"cut inside a frame, work buffer not whole frames", Wave(1, 2, 16, {}, 200, 98), 0, 44, 200, 96, 97},
        {"format chunk too short", Wave(1, 2, 16, {}, 400, 400, 14), -1, 0, 0},
        {"no channels", Wave(1, 0, 16, {}, 400, 400), -1, 0, 0},
        {"compressed", Wave(0x11, 1, 4, {}, 400, 400, 16, 256), -1, 0, 0},
        {"block align not one frame", Wave(1, 2, 16, {}, 400, 400, 16, 6), -1, 0, 0},
        {"chunk past the end", Wave(1, 2, 16, {'j', 'u', 'n', 'k', 0xFF, 0xFF, 0, 0}, 400, 0), -1, 0, 0},
        {"not RIFF", std::vector<uint8_t>(60, 'R'), -1, 0, 0},
        {"no data chunk", headerOnly, -1, 0, 0},
    };
    for (const Case& c : cases) {
        LogCapture log;
        SoundConverter conv;
        ConverterOverBytes(&conv, c.bytes.data(), c.bytes.size());
        ASSERT_EQ(OpenWaveConverter(&conv, c.workSize), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(conv.pcm.dataStart, c.dataStart) << c.name;
            EXPECT_EQ(conv.pcm.dataSize, c.dataSize) << c.name;
            std::vector<uint8_t> out(1000);
            ASSERT_EQ(ReadConverter(&conv, out.data(), 1000), c.delivered) << c.name;
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.delivered, c.bytes.begin() + c.dataStart)) << c.name;
            // Again from the start: the same whole frames, not shifted by the cut.
            SeekConverter(&conv, 0);
            ASSERT_EQ(ReadConverter(&conv, out.data(), 1000), c.delivered) << c.name;
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.delivered, c.bytes.begin() + c.dataStart)) << c.name;
            ReleaseConverter(&conv);
        } else {
            EXPECT_EQ(log.texts.size(), 1u) << c.name;
            EXPECT_EQ(conv.inUse, 0) << c.name;
        }
        CloseMemoryStream(conv.streamHandle);
    }
}

TEST_F(SoundStreamTest, TheRingHoldsEachSourceInOrderThenSilenceAndTheStreamStopsAtItsEnd)
{
    const std::vector<uint8_t> a = Pattern(2500, 1);
    const std::vector<uint8_t> b = Pattern(1700, 50);
    struct Case {
        std::vector<int8_t> loops;
        int32_t playType;
        std::vector<int> order;  // source per run; -1 silence follows
    } cases[] = {
        {{2}, 1, {0, 0, 0, -1}},
        {{0, 1}, 2, {0, 1, 1, -1}},
        {{-5, 0}, 1, {0, 1, -1}},
        {{0, 0}, 3, {0, 1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        FakeBuffer& ring = Device(8000);
        std::vector<std::vector<uint8_t>> blocks{a, b};
        blocks.resize(c.loops.size());
        const int32_t h = Stream(ring, blocks, c.loops);
        ASSERT_GE(h, 0);
        ASSERT_EQ(StartSoundHandle(h, c.playType, 1), 0);
        EXPECT_TRUE(ring.looping) << "a stream's ring always loops";
        std::vector<uint8_t> expected;
        for (int source : c.order) {
            if (source >= 0) {
                expected.insert(expected.end(), blocks[source].begin(), blocks[source].end());
            }
        }
        const bool ends = c.order.back() == -1;
        const size_t silence = ends ? 1000 : 0;
        const std::vector<uint8_t> heard = Drain(h, ring, expected.size() + silence);
        ASSERT_GE(heard.size(), expected.size() + silence);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin())) << c.loops.size();
        for (size_t i = expected.size(); i < expected.size() + silence; ++i) {
            ASSERT_EQ(heard[i], 127) << "8-bit silence at " << i;
        }
        SoundRecord* s = Record(h);
        if (ends) {
            ASSERT_EQ(s->endWritten, 1);
            EXPECT_EQ(s->endPosition, expected.size() % 8000);
            // While the end drains the stream still names one of its sources.
            EXPECT_GE(s->currentSource, 0);
            EXPECT_LT(s->currentSource, s->sourceCount);
            ring.play = s->endPosition + 1;
            EXPECT_EQ(RefillStreamBuffer(h), 0);
            EXPECT_FALSE(ring.playing) << "the buffer stops once the cursor passed the end";
            EXPECT_EQ(s->refillArmed, 0);
            EXPECT_EQ(s->currentSource, 0);
            EXPECT_EQ(QuerySoundPlaying(h), 0);
        } else {
            EXPECT_TRUE(ring.playing);
        }
        EXPECT_EQ(DestroySoundHandle(h, 0), 0);
        EXPECT_EQ(ring.released, 1);
    }
}

// Every source run is heard exactly as often as asked, whatever its length, from a frame to
// several passes, with the play cursor moving at real-time speed; then silence, and the ring
// stops. A pass goes on filling across a source's restarts; a cursor that ran past what was
// written is an underrun, not a full ring.
TEST_F(SoundStreamTest, EverySourceRunIsHeardAsOftenAsAskedWhateverItsLength)
{
    for (const SoundConverterKind kind : SourceKinds()) {
        for (const int32_t frames : {1, 3, 200, 700, 3000, 15000}) {
            SCOPED_TRACE(testing::Message() << test::KindName(kind) << ", " << frames << " frames");
            const test::SourceBytes a = test::MakeSourceBytes(kind, frames, 1);
            const test::SourceBytes b = test::MakeSourceBytes(kind, frames + 1, 60);
            ASSERT_EQ(a.pcm.size(), static_cast<size_t>(frames) * 2);
            ASSERT_EQ(b.pcm.size(), static_cast<size_t>(frames + 1) * 2);
            FakeBuffer& ring = Device(44100);
            const int32_t h = KindStream(ring, kind, {&a, &b}, {5, 1});
            ASSERT_EQ(StartSoundHandle(h, 1, 1), 0);
            const std::vector<uint8_t> expected = Repeated({a.pcm, a.pcm, a.pcm, a.pcm, a.pcm, a.pcm, b.pcm, b.pcm});
            const std::vector<uint8_t> heard = PlayInRealTime(h, ring,
                                                              static_cast<double>(expected.size()) / 44100 + 2);
            EXPECT_EQ(FirstDifference(heard, expected), -1) << "of " << expected.size() << " bytes";
            EXPECT_FALSE(ring.playing) << "the ring stops after the end";
            const size_t after = heard.size() > expected.size() ? heard.size() - expected.size() : 0;
            EXPECT_TRUE(std::all_of(heard.end() - static_cast<ptrdiff_t>(after), heard.end(), [](uint8_t v) {
                return v == 0;
            })) << "silence after the end";
            EXPECT_LE(after, 5512u + 1323u) << "the ring stops within an eighth and a step of the end";
            EXPECT_EQ(DestroySoundHandle(h, 0), 0);
        }
    }
}

// A loop goes back to its start whatever its distance from the end (a restart moves the
// source even when it lies within 16 bytes, where a caller's seek changes nothing), and a
// loop shorter than what is queued plays on without a gap: an endless source, and a stream
// that loops as a whole. The play position counts from the loop start after each restart.
// A loop shorter than a pass is decoded once a pass and its cycles copied: the kinds that
// read a stream read it a few times a pass, where a loop of one frame read it at every frame.
TEST_F(SoundStreamTest, ALoopPlaysOnFromItsStartWhateverItsLength)
{
    struct Case {
        int32_t frames;
        int32_t loopStart;  // -1: the stream loops as a whole (play type 3) over a second source
        int32_t second;     // that source's frames, repeated once
    } cases[] = {
        {1, 0, 0}, {700, 699, 0}, {700, 696, 0}, {3000, 2900, 0}, {3000, 0, 0}, {3, -1, 5}, {4000, -1, 700},
    };
    for (const SoundConverterKind kind : SourceKinds()) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message()
                         << test::KindName(kind) << ", " << k.frames << " frames, loop start " << k.loopStart);
            const test::SourceBytes a = test::MakeSourceBytes(kind, k.frames, 1);
            ASSERT_EQ(a.pcm.size(), static_cast<size_t>(k.frames) * 2);
            FakeBuffer& ring = Device(44100);
            std::vector<uint8_t> first = a.pcm;  // heard before the first restart
            std::vector<uint8_t> cycle;          // then again and again
            uint32_t start = 0;                  // the play position at each restart
            int32_t h = -1;
            if (k.loopStart >= 0) {
                h = KindStream(ring, kind, {&a}, {-1});
                Record(h)->sources[0].loopStartFrame = k.loopStart;
                start = static_cast<uint32_t>(k.loopStart) * 2;
                cycle.assign(a.pcm.begin() + start, a.pcm.end());
                ASSERT_EQ(StartSoundHandle(h, 1, 1), 0);
            }
            const test::SourceBytes b = test::MakeSourceBytes(kind, k.second, 60);
            if (k.loopStart < 0) {
                h = KindStream(ring, kind, {&a, &b}, {0, 1});
                first = Repeated({a.pcm, b.pcm, b.pcm});
                cycle = first;
                ASSERT_EQ(StartSoundHandle(h, 3, 1), 0);
            }
            for (int32_t i = 0; i < Record(h)->sourceCount; ++i) {
                StreamFunctionTable& stream = Record(h)->sources[i].converter.stream;
                if (stream.read != nullptr) {
                    stream.read = CountedMemoryRead;
                    stream.tell = CountedMemoryTell;
                }
            }
            g_sourceReads = 0;
            const std::vector<uint8_t> heard = PlayInRealTime(h, ring, 1.5);
            ASSERT_TRUE(ring.playing);
            EXPECT_LE(g_sourceReads, 16 * static_cast<int>(heard.size() / 1323)) << "passes of 30 ms";
            std::vector<uint8_t> expected = first;
            while (expected.size() < heard.size()) {
                expected.insert(expected.end(), cycle.begin(), cycle.end());
            }
            expected.resize(heard.size());
            EXPECT_EQ(FirstDifference(heard, expected), -1);
            UpdateStreamPlayPosition(h, 0xFFFFFFFFu);
            EXPECT_EQ(Record(h)->playPosition, start + (heard.size() - first.size()) % cycle.size());
            EXPECT_EQ(DestroySoundHandle(h, 0), 0);
        }
    }
}

// Streams of every kind played in real time while the device fails one call, once for every
// call of the device table that can fail and every occurrence of it: a stream that plays
// twice and ends, an endless loop, a loop of one frame, a stream that loops as a whole over
// two sources, and (where the system has its codecs) a compressed one that ends; each step
// the cursors move on, every stream gets its pass and one is asked whether it plays and where
// it stands. Whatever fails, every stream that started is heard exactly as it is without the
// failure: no byte queued in its ring is written over, moved or lost. A failed start, pass or
// query says so; everything is deleted and every block given back.
TEST_F(SoundStreamTest, EveryDeviceCallThatFailsCostsOnlyWhatItConcerns)
{
    struct Source {
        SoundConverterKind kind;
        int32_t frames;
        int8_t loops;
    };
    struct Play {
        std::vector<Source> sources;
        int32_t playType;
        int32_t loopStart;  // of an endless source
    };
    std::vector<Play> plays = {
        {{{kConvertMemoryPcm, 4410, 1}}, 1, 0},
        {{{kConvertPcmStream, 5512, -1}}, 1, 2000},
        {{{kConvertMemoryPcm, 1, -1}}, 1, 0},
        {{{kConvertVorbis, 3000, 0}, {kConvertVorbis, 2000, 0}}, 3, 0},
    };
    if (test::g_compressedWaveMaker != nullptr) {
        plays.push_back({{{kConvertAcm, 3000, 0}}, 1, 0});
    }
    constexpr int kSteps = 24;  // of 30 ms: every play that ends has ended by then
    // The bytes of every source, and what each play is to give, as long as it is heard.
    std::vector<std::vector<test::SourceBytes>> bytes;
    std::vector<std::vector<uint8_t>> expected;
    for (const Play& p : plays) {
        bytes.emplace_back();
        std::vector<uint8_t> once;
        for (size_t i = 0; i < p.sources.size(); ++i) {
            bytes.back().push_back(test::MakeSourceBytes(p.sources[i].kind, p.sources[i].frames, uint8_t(9 * i + 1)));
            const std::vector<uint8_t>& pcm = bytes.back().back().pcm;
            for (int run = 0; run <= std::max<int>(p.sources[i].loops, 0); ++run) {
                once.insert(once.end(), pcm.begin(), pcm.end());
            }
        }
        // A loop, as much of it as the steps below hear.
        std::vector<uint8_t> all = once;
        const auto loopFrom = p.sources.back().loops == -1 ? static_cast<ptrdiff_t>(p.loopStart) * 2 : 0;
        const bool loops = p.playType == 3 || p.sources.back().loops == -1;
        while (loops && all.size() < kSteps * 1323) {
            all.insert(all.end(), once.begin() + loopFrom, once.end());
        }
        if (loops) {
            all.resize(kSteps * 1323);
        }
        expected.push_back(all);
    }

    test::OsFaultSweep<SoundOsApi> sweep;
    sweep.name = "sound device";
    sweep.inner = FakeSoundDevice();
    sweep.install = SetSoundOsApi;
    // Every call whose result can say that it failed; the others (stop, release, the
    // settings, the cursor's move) report nothing.
    sweep.calls = {
        test::Failing<&SoundOsApi::play>("play", [](IDirectSoundBuffer*, uint32_t) { return int32_t{1}; }),
        test::Failing<&SoundOsApi::getStatus>("getStatus", [](IDirectSoundBuffer*, uint32_t*) { return int32_t{-1}; }),
        test::Failing<&SoundOsApi::lock>("lock", [](IDirectSoundBuffer*, uint32_t, uint32_t, uint8_t**, uint32_t*,
                                                    uint8_t**, uint32_t*) { return int32_t{-1}; }),
        test::Failing<&SoundOsApi::unlock>("unlock", [](IDirectSoundBuffer*, uint8_t*, uint32_t, uint8_t*,
                                                        uint32_t) { return int32_t{-1}; }),
        test::Failing<&SoundOsApi::getPlayPosition>("getPlayPosition",
                                                    [](IDirectSoundBuffer*, uint32_t*) { return int32_t{-1}; }),
    };
    sweep.run = [&](const test::OsFault&) {
        std::vector<int32_t> handles;
        std::vector<FakeBuffer*> rings;
        std::vector<std::vector<uint8_t>> heard(plays.size());
        std::vector<bool> started;
        // Whether an operation made the failing call: it then says so.
        const auto reports = [](bool before, int32_t result) {
            if (!before && test::OsFaultStruck<SoundOsApi>()) {
                EXPECT_EQ(result, -1) << "a failed device call that went unreported";
            }
        };
        for (size_t k = 0; k < plays.size(); ++k) {
            const Play& p = plays[k];
            rings.push_back(&Device(44100));
            std::vector<const test::SourceBytes*> sources;
            std::vector<int8_t> loops;
            for (size_t i = 0; i < p.sources.size(); ++i) {
                sources.push_back(&bytes[k][i]);
                loops.push_back(p.sources[i].loops);
            }
            handles.push_back(KindStream(*rings.back(), p.sources[0].kind, sources, loops));
            Record(handles.back())->sources[p.sources.size() - 1].loopStartFrame = p.loopStart;
            const bool before = test::OsFaultStruck<SoundOsApi>();
            const int32_t result = StartSoundHandle(handles.back(), p.playType, 1);
            const bool failed = !before && test::OsFaultStruck<SoundOsApi>() && result != 0;
            EXPECT_TRUE(result == 0 || failed) << "a start that failed without a failing call";
            started.push_back(result == 0);
        }
        constexpr uint32_t kStep = 1323;  // 30 ms
        for (int step = 0; step < kSteps; ++step) {
            for (size_t k = 0; k < plays.size(); ++k) {
                FakeBuffer& ring = *rings[k];
                if (!ring.playing) {
                    continue;
                }
                for (uint32_t i = 0; i < kStep; ++i) {
                    heard[k].push_back(ring.bytes[(ring.play + i) % 44100]);
                }
                ring.play = (ring.play + kStep) % 44100;
            }
            for (int32_t h : handles) {
                const bool before = test::OsFaultStruck<SoundOsApi>();
                reports(before, RefillStreamBuffer(h));
            }
            const bool before = test::OsFaultStruck<SoundOsApi>();
            reports(before, QuerySoundPlaying(handles[step % handles.size()]));
            MeasureSoundPlayMs(handles[(step + 1) % handles.size()]);
        }
        for (size_t k = 0; k < plays.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "play " << k);
            if (!started[k]) {
                EXPECT_TRUE(heard[k].empty()) << "a stream that did not start is not heard";
            } else {
                EXPECT_EQ(FirstDifference(heard[k], expected[k]), -1) << "heard as without the failure";
                const size_t end = std::min(heard[k].size(), expected[k].size());
                EXPECT_TRUE(std::all_of(heard[k].begin() + static_cast<ptrdiff_t>(end), heard[k].end(), [](uint8_t v) {
                    return v == 0;
                })) << "silence after the end";
            }
            EXPECT_EQ(DestroySoundHandle(handles[k], 0), 0);
        }
    };
    EXPECT_GT(test::SweepFailingOsCalls(sweep), 250u);
}

TEST_F(SoundStreamTest, ConvertersOpenOrAreRefusedWhereverAnAllocationFailsAndTheRefillTakesNone)
{
    // Each open reads the whole source back and releases the converter; a refused one is left
    // empty with nothing of its own.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t (*open)(SoundConverter*, int32_t);
        std::vector<std::wstring> lines;
    };
    const Case cases[] = {
        {"WAVE", Wave(1, 2, 16, {}, 4000, 4000), OpenWaveConverter, {L"WAVE データ用のメモリの確保に失敗しました"}},
        {"Ogg Vorbis",
         EncodeVorbisTone(2, 22050, 3000, 0.3f),
         OpenVorbisConverter,
         {L"Ogg Vorbis ファイルを開けませんでした"}},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        MemoryStream* stream = OpenMemoryStream(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        ASSERT_NE(stream, nullptr);
        SoundConverter conv{};
        std::vector<uint8_t> first;
        test::AllocationSweep sweep;
        sweep.name = c.name;
        sweep.run = [&]() -> int32_t {
            ConverterOverStream(&conv, stream);
            if (c.open(&conv, 4096) != 0) {
                return -1;
            }
            std::vector<uint8_t> pcm(1 << 16);
            pcm.resize(static_cast<size_t>(ReadConverter(&conv, pcm.data(), static_cast<int32_t>(pcm.size()))));
            if (first.empty()) {
                first = pcm;
            }
            EXPECT_EQ(pcm, first) << c.name;
            EXPECT_EQ(ReleaseConverter(&conv), 0);
            return 0;
        };
        sweep.refusalLines = c.lines;
        sweep.nothingLeft = [&] {
            EXPECT_EQ(conv.inUse, 0) << c.name;
            EXPECT_EQ(conv.work, nullptr) << c.name;
            EXPECT_EQ(conv.vorbis.file, nullptr) << c.name;
        };
        EXPECT_GT(test::SweepFailingAllocations(sweep), 0u) << c.name;
        CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
    }

    // The sound thread refills streams while the program runs on: a pass depends on no
    // allocation, so no failing one can reach it.
    FakeBuffer& ring = Device(8000);
    const int32_t h = Stream(ring, {Pattern(2500, 1), Pattern(1700, 50)}, {1, -1});
    ASSERT_GE(h, 0);
    test::AllocationSweep refill;
    refill.name = "stream refill";
    refill.run = [&]() -> int32_t {
        if (StartSoundHandle(h, 1, 1) != 0) {
            return -1;
        }
        const size_t heard = Drain(h, ring, 12000).size();
        EXPECT_GE(heard, 12000u);
        return HaltSoundHandle(h);
    };
    EXPECT_EQ(test::SweepFailingAllocations(refill), 0u);
}

// What a pass writes goes by the queue ahead of the play cursor: up to 3/8 s queued, an
// eighth beyond that, nothing (and -1) beyond three quarters of a second. A cursor that ran
// past the write position played everything written: the data go on at the cursor.
TEST_F(SoundStreamTest, TheQueueAheadOfTheCursorDecidesWhereAndHowMuchAPassWrites)
{
    FakeBuffer& ring = Device(8000);
    const std::vector<uint8_t> data = Pattern(40000, 4);
    const int32_t h = Stream(ring, {data}, {0});
    ASSERT_EQ(StartSoundHandle(h, 1, 1), 0);
    SoundRecord* s = Record(h);
    EXPECT_EQ(s->writePosition, 6000) << "the first fill";
    struct Step {
        uint32_t cursor;
        int32_t result;
        uint32_t at;    // where the pass wrote
        int32_t write;  // the write position after it
        size_t from;    // the data offset it wrote first
    } steps[] = {
        {0, 0, 6000, 7000, 6000},     // 3/4 s queued: an eighth
        {500, -1, 0, 7000, 0},        // 6500 bytes queued: nothing
        {3000, 0, 7000, 0, 7000},     // 4000 queued: an eighth, up to the ring's end
        {5500, 0, 0, 500, 8000},      // 2500 queued: up to 3/8 s
        {1500, 0, 1500, 4500, 8500},  // the cursor ran past the write position: 3/8 s at the cursor
    };
    for (const Step& k : steps) {
        ring.play = k.cursor;
        EXPECT_EQ(RefillStreamBuffer(h), k.result) << k.cursor;
        EXPECT_EQ(s->writePosition, k.write) << k.cursor;
        if (k.result == 0) {
            EXPECT_EQ(ring.bytes[k.at], data[k.from]) << k.cursor;
            EXPECT_EQ(ring.bytes[(static_cast<uint32_t>(k.write) + 7999) % 8000],
                      data[static_cast<size_t>(s->sourcePosition) - 1])
                << k.cursor;
        }
    }
}

// A pass that cannot read the ring's play cursor or its status, or cannot lock it, writes
// nothing and says so, and the stream goes on as if the pass had not been: beside a twin that
// skipped it, the next pass leaves the same ring. With the cursor taken for 0, a failed read
// made the pass see an underrun, move the write position there and write 3/8 s over sound
// queued and not yet played; a failed status read counted as a stopped ring.
TEST_F(SoundStreamTest, APassThatCannotReadOrLockTheRingWritesNothing)
{
    struct Case {
        const char* what;
        bool FakeBuffer::*fails;
        size_t bytes;  // 6500: the end is written, and the stream drains
    } cases[] = {
        {"play cursor", &FakeBuffer::failPosition, 40000},
        {"play cursor", &FakeBuffer::failPosition, 6500},
        {"status", &FakeBuffer::failStatus, 40000},
        {"lock", &FakeBuffer::failLock, 40000},
        {"lock", &FakeBuffer::failLock, 6500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << c.bytes << " bytes");
        const std::vector<uint8_t> data = Pattern(c.bytes, 6);
        FakeBuffer& ring = Device(8000);
        FakeBuffer& twin = Device(8000);
        const int32_t h = Stream(ring, {data}, {0});
        const int32_t t = Stream(twin, {data}, {0});
        ASSERT_EQ(StartSoundHandle(h, 1, 1), 0);
        ASSERT_EQ(StartSoundHandle(t, 1, 1), 0);
        for (FakeBuffer* b : {&ring, &twin}) {
            b->play = 3000;
        }
        ASSERT_EQ(RefillStreamBuffer(h), 0);
        ASSERT_EQ(RefillStreamBuffer(t), 0);
        ASSERT_EQ(Record(h)->endWritten, c.bytes < 8000 ? 1 : 0);
        const std::vector<uint8_t> before = ring.bytes;
        const int32_t write = Record(h)->writePosition;
        ring.play = 3500;
        ring.*c.fails = true;
        EXPECT_EQ(RefillStreamBuffer(h), -1);
        ring.*c.fails = false;
        EXPECT_EQ(ring.bytes, before) << "nothing written";
        EXPECT_EQ(Record(h)->writePosition, write);
        EXPECT_TRUE(ring.playing);
        for (FakeBuffer* b : {&ring, &twin}) {
            b->play = 4000;
        }
        EXPECT_EQ(RefillStreamBuffer(h), 0);
        EXPECT_EQ(RefillStreamBuffer(t), 0);
        EXPECT_EQ(ring.bytes, twin.bytes);
        EXPECT_EQ(Record(h)->writePosition, Record(t)->writePosition);
        EXPECT_EQ(Record(h)->sourcePosition, Record(t)->sourcePosition);
        EXPECT_EQ(DestroySoundHandle(h, 0), 0);
        EXPECT_EQ(DestroySoundHandle(t, 0), 0);
    }
}

// A stream armed at a source position past its source's end finds nothing there, whatever
// the kind: the source counts as played, and the stream moves on, to its end or to its next
// source. Three kinds refused the move and played on from wherever their converter stood;
// the compressed kind, which finds its end by converting up to it, played nothing.
TEST_F(SoundStreamTest, APositionPastTheSourcesEndEndsItForEveryKind)
{
    for (const SoundConverterKind kind : SourceKinds()) {
        for (const bool next : {false, true}) {
            SCOPED_TRACE(testing::Message() << test::KindName(kind) << (next ? ", then a source" : ""));
            const test::SourceBytes a = test::MakeSourceBytes(kind, 3000, 1);
            const test::SourceBytes b = test::MakeSourceBytes(kind, 500, 60);
            FakeBuffer& ring = Device(44100);
            const int32_t h = next ? KindStream(ring, kind, {&a, &b}, {0, 0}) : KindStream(ring, kind, {&a}, {0});
            SoundRecord* s = Record(h);
            std::vector<uint8_t> some(1000);
            ASSERT_EQ(ReadConverter(&s->sources[0].converter, some.data(), 1000), 1000)
                << "the converter stands inside";
            s->sourcePosition = (3000 + 10) * 2;
            ASSERT_EQ(StartSoundHandle(h, 1, 0), 0);
            const std::vector<uint8_t> heard = PlayInRealTime(h, ring, 2);
            const std::vector<uint8_t> expected = next ? b.pcm : std::vector<uint8_t>{};
            EXPECT_EQ(FirstDifference(heard, expected), -1);
            EXPECT_TRUE(std::all_of(heard.begin() + static_cast<ptrdiff_t>(std::min(expected.size(), heard.size())),
                                    heard.end(), [](uint8_t v) { return v == 0; }))
                << "then silence";
            EXPECT_FALSE(ring.playing) << "and the end";
            EXPECT_EQ(DestroySoundHandle(h, 0), 0);
        }
    }
}

// A caller's seek past the data's end is refused, and the converter stays where it was, by
// every kind that knows its end, also where the target lies within 16 bytes of the position
// (where a move changes nothing): the Ogg Vorbis kind took such a seek for done. The end
// itself is a place to seek to.
TEST(SoundConverter, ASeekPastTheEndIsRefusedNearTheEndToo)
{
    for (const SoundConverterKind kind : {kConvertMemoryPcm, kConvertPcmStream, kConvertVorbis}) {
        SCOPED_TRACE(test::KindName(kind));
        const test::SourceBytes b = test::MakeSourceBytes(kind, 700, 3);
        SoundConverter c;
        ASSERT_EQ(test::OpenSourceConverter(&c, kind, b), 0);
        std::vector<uint8_t> all(2000);
        ASSERT_EQ(ReadConverter(&c, all.data(), 2000), 1400);
        for (const int32_t frame : {701, 707, 708, 720}) {
            EXPECT_EQ(SeekConverter(&c, frame), -1) << frame;
            EXPECT_EQ(c.position, 1400) << frame;
        }
        EXPECT_EQ(SeekConverter(&c, 700), 0);
        EXPECT_EQ(SeekConverter(&c, 690), 0);
        EXPECT_EQ(ReadConverter(&c, all.data(), 100), 20);
        EXPECT_TRUE(std::equal(all.begin(), all.begin() + 20, b.pcm.end() - 20));
        const StreamHandle stream = c.streamHandle;
        const auto close = c.stream.close;
        EXPECT_EQ(ReleaseConverter(&c), 0);
        if (close != nullptr) {
            close(stream);
        }
    }
}

// A draining stream stops once the play cursor moved beyond its end, counted from where the
// cursor stood when the end was written. An underrun pass that finds the last source used up
// writes the end at the cursor itself: that end is passed as soon as the cursor moves (it was
// never passed, and the stream played silence for ever). So is an end the cursor reached by
// going round the ring's end.
TEST_F(SoundStreamTest, ADrainingStreamStopsOnceTheCursorMovedBeyondItsEnd)
{
    {
        FakeBuffer& ring = Device(8000);
        const int32_t h = Stream(ring, {Pattern(6000, 3)}, {0});  // the first fill takes it whole
        ASSERT_EQ(StartSoundHandle(h, 1, 1), 0);
        ring.play = 7000;  // past the write position
        EXPECT_EQ(RefillStreamBuffer(h), 0);
        ASSERT_EQ(Record(h)->endWritten, 1);
        EXPECT_EQ(Record(h)->endPosition, 7000u) << "written at the cursor";
        ring.play = 7100;
        EXPECT_EQ(RefillStreamBuffer(h), 0);
        EXPECT_FALSE(ring.playing);
        EXPECT_EQ(Record(h)->refillArmed, 0);
        EXPECT_EQ(DestroySoundHandle(h, 0), 0);
    }
    struct Case {
        uint32_t atEnd;  // the cursor when the end was written
        uint32_t end;
        uint32_t cursor;
        bool stops;
    } cases[] = {
        {1000, 3000, 2000, false},  // short of the end
        {1000, 3000, 3000, false},  // at it
        {1000, 3000, 3500, true},   // beyond it
        {1000, 3000, 500, true},    // beyond it, and round the ring's end
        {3000, 3000, 3000, false},  // written at the cursor, which has not moved
        {3000, 3000, 3100, true},   // which then moved
        {7000, 500, 7500, false},   // an end round the ring's end
        {7000, 500, 200, false},    // round it, short of the end
        {7000, 500, 900, true},     // beyond it
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "cursor at the end " << k.atEnd << ", end " << k.end << ", cursor "
                                        << k.cursor);
        FakeBuffer& ring = Device(8000);
        const int32_t h = Stream(ring, {Pattern(3000, 3)}, {0});
        ASSERT_EQ(StartSoundHandle(h, 1, 1), 0);
        SoundRecord* s = Record(h);
        s->endWritten = 1;
        s->endPosition = k.end;
        s->cursorAtEnd = k.atEnd;
        s->fillCursor = k.atEnd;
        s->writePosition = static_cast<int32_t>(k.end);
        ring.play = k.cursor;
        RefillStreamBuffer(h);
        EXPECT_EQ(ring.playing, !k.stops);
        EXPECT_EQ(s->refillArmed, k.stops ? 0 : 1);
        EXPECT_EQ(DestroySoundHandle(h, 0), 0);
    }
}

TEST_F(SoundStreamTest, AnEndlessSourceRestartsAtItsLoopStartAndThePlayPositionFollows)
{
    FakeBuffer& ring = Device(8000);
    const std::vector<uint8_t> data = Pattern(3000, 7);
    const int32_t h = Stream(ring, {data}, {-1});
    SoundRecord* s = Record(h);
    s->sources[0].loopStartFrame = 1000;
    ASSERT_EQ(StartSoundHandle(h, 1, 1), 0);
    // Its restarts are not counted: a one-frame loop restarts 2^31 times in about a day, and a
    // count of them ran past the largest int.
    s->plays = INT32_MAX;
    const std::vector<uint8_t> heard = Drain(h, ring, 7000);
    std::vector<uint8_t> expected = data;
    expected.insert(expected.end(), data.begin() + 1000, data.end());
    expected.insert(expected.end(), data.begin() + 1000, data.end());
    ASSERT_GE(heard.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));

    // A restart pending at ring offset 3000: the cursor passing it lands the play position at
    // the loop start plus what was played since.
    s->loopPointPending = 1;
    s->loopPoint = 3000;
    s->loopStartBytes = 1000;
    s->lastCursor = 2900;
    EXPECT_EQ(UpdateStreamPlayPosition(h, 3100), 0);
    EXPECT_EQ(s->playPosition, 1100u);
    EXPECT_EQ(s->loopPointPending, 0);
    // Round the ring's end: from 7900 past a loop point at 7950 to 50.
    s->loopPointPending = 1;
    s->loopPoint = 7950;
    s->lastCursor = 7900;
    EXPECT_EQ(UpdateStreamPlayPosition(h, 50), 0);
    EXPECT_EQ(s->playPosition, 1000u + 100u);
    EXPECT_EQ(UpdateStreamPlayPosition(h, 150), 0);
    EXPECT_EQ(s->playPosition, 1200u);
}

// A stereo link chained to a mono one, streamed with one repeat at real-time speed: the
// stereo link plays twice from its first frame and then the stream ends; the mono samples
// never reach the stereo ring. Paged as encoders page (a first link of one page, which the
// open leaves at its end) and with a page per packet.
TEST_F(SoundStreamTest, AChainedVorbisSourceRepeatsItsFirstLinkThenEnds)
{
    constexpr WaveFormat kStereo{1, 2, 22050, 88200, 4, 16, 0};
    for (const bool pagePerPacket : {false, true}) {
        SCOPED_TRACE(pagePerPacket ? "a page per packet" : "paged as encoders page");
        std::vector<uint8_t> chain = EncodeVorbisTone(2, 22050, 22050, 0.3f, 7, pagePerPacket);
        const std::vector<uint8_t> link = StraightVorbisDecode(chain, 0, 1 << 20);
        ASSERT_EQ(link.size(), 88200u);
        const std::vector<uint8_t> mono = EncodeVorbisTone(1, 22050, 11025, 0.3f, 8, pagePerPacket);
        chain.insert(chain.end(), mono.begin(), mono.end());
        ASSERT_EQ(OpenLeavesFrameZero(chain), !pagePerPacket);

        FakeBuffer& ring = Device(88200);
        const int32_t h = Stream(ring, {{0}}, {1}, kStereo);
        ASSERT_GE(h, 0);
        StreamSource* source = &Record(h)->sources[0];
        ReleaseConverter(&source->converter);
        ConverterOverBytes(&source->converter, chain.data(), chain.size());
        ASSERT_EQ(OpenVorbisConverter(&source->converter, 4096), 0);
        source->kind = 3;  // the sound closes the converter's stream
        Record(h)->sourceCloseFlags[0] = 1;

        ASSERT_EQ(StartSoundHandle(h, 1, 1), 0);
        const std::vector<uint8_t> expected = Repeated({link, link});
        const std::vector<uint8_t> heard = PlayInRealTime(h, ring, 4);
        EXPECT_EQ(FirstDifference(heard, expected), -1) << "the stereo link, twice";
        EXPECT_TRUE(std::all_of(heard.begin() + static_cast<ptrdiff_t>(std::min(expected.size(), heard.size())),
                                heard.end(), [](uint8_t b) { return b == 0; }))
            << "then silence";
        EXPECT_FALSE(ring.playing);
        EXPECT_EQ(DestroySoundHandle(h, 0), 0);
    }
}

TEST_F(SoundStreamTest, HeldSoundsTakeTheirBuffersInTurn)
{
    const int32_t h = HeldSound(3);
    SoundRecord* s = Record(h);
    std::vector<int32_t> used;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(StartSoundHandle(h, 1, 1), 0);
        used.push_back(s->currentBuffer);
    }
    EXPECT_EQ(used, (std::vector<int32_t>{1, 2, 0, 1, 2}));
    // From-top flag 0 on a playing buffer leaves it alone.
    const int before = devices[0].plays;
    EXPECT_EQ(StartSoundHandle(h, 1, 0), 0);
    EXPECT_EQ(devices[0].plays, before);
    EXPECT_EQ(devices[1].stops, 1) << "the fourth start stopped buffer 1 and started it again";
    EXPECT_EQ(QuerySoundPlaying(h), 1);
    EXPECT_EQ(MeasureSoundLengthMs(h), 100);
}

// Only the buffers in use are asked for their state: the absent entries behind them used to
// fail their status read and make a plain stop report failure.
TEST_F(SoundStreamTest, StoppingAHeldSoundLooksAtTheBuffersInUseOnly)
{
    const int32_t h = HeldSound(2);
    ASSERT_EQ(StartSoundHandle(h, 1, 1), 0);
    ASSERT_EQ(StartSoundHandle(h, 1, 1), 0);
    EXPECT_EQ(HaltSoundHandle(h), 0);
    EXPECT_FALSE(devices[0].playing);
    EXPECT_FALSE(devices[1].playing);
    EXPECT_EQ(QuerySoundPlaying(h), 0);
    devices[1].failStatus = true;
    EXPECT_EQ(HaltSoundHandle(h), -1) << "a failing status read of a buffer in use";
    EXPECT_EQ(QuerySoundPlaying(h), -1) << "a buffer whose state is unknown may be playing";
    devices[0].playing = true;
    EXPECT_EQ(QuerySoundPlaying(h), 1);
}

// A held sound with data of its own and no shared count: deleting it used to read the count
// through a null pointer.
TEST_F(SoundStreamTest, DeletingAHeldSoundWithoutSharedDataFreesItsBuffers)
{
    const int32_t plain = HeldSound(2);
    EXPECT_EQ(DestroySoundHandle(plain, 0), 0);
    EXPECT_EQ(devices[0].released + devices[1].released, 2);

    // Two sounds sharing one block: the block goes with the second.
    const int32_t first = HeldSound(1);
    const int32_t second = HeldSound(1);
    void* block = AllocTrackedMemory(16, "", 0);
    auto* count = static_cast<uint32_t*>(AllocTrackedMemory(sizeof(uint32_t), "", 0));
    *count = 2;
    Record(first)->sharedData = Record(second)->sharedData = block;
    Record(first)->sharedCount = Record(second)->sharedCount = count;
    EXPECT_EQ(DestroySoundHandle(first, 0), 0);
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(DestroySoundHandle(second, 0), 0);
}

TEST_F(SoundStreamTest, AStreamOthersPlayThroughWaitsForItsLastSharer)
{
    FakeBuffer& ring = Device(8000);
    const int32_t owner = Stream(ring, {Pattern(3000, 1)}, {0});
    FakeBuffer& unused = Device(8000);
    const int32_t sharer = Stream(unused, {Pattern(3000, 2)}, {0});
    Record(sharer)->ownerHandle = owner;
    Record(owner)->sharerCount = 1;

    ASSERT_EQ(StartSoundHandle(owner, 1, 1), 0);
    EXPECT_EQ(QueryStreamPlaying(sharer), 0) << "the owner holds its ring";
    ASSERT_EQ(StartSoundHandle(sharer, 1, 1), 0);
    EXPECT_EQ(QueryStreamPlaying(owner), 0) << "the sharer claimed the ring";
    EXPECT_EQ(Record(owner)->claimerHandle, sharer);
    EXPECT_EQ(ring.bytes[0], Pattern(1, 2)[0]) << "the sharer's data in the owner's ring";

    EXPECT_EQ(DestroySoundHandle(owner, 0), 0);
    EXPECT_EQ(Record(owner)->deletePending, 1);
    EXPECT_EQ(SoundTable()->liveCount, 2);
    EXPECT_EQ(DestroySoundHandle(sharer, 0), 0);
    EXPECT_EQ(SoundTable()->liveCount, 0) << "the owner went with its last sharer";
}

// The sound thread's pass holds each stream's record as the list gives it: the claim on a
// shared ring still decides which stream it refills.
TEST_F(SoundStreamTest, TheSoundThreadsPassRefillsASharedRingForTheStreamThatHoldsIt)
{
    FakeBuffer& ring = Device(8000);
    const int32_t owner = Stream(ring, {Pattern(20000, 1)}, {0});
    FakeBuffer& unused = Device(8000);
    const int32_t sharer = Stream(unused, {Pattern(20000, 2)}, {0});
    Record(sharer)->ownerHandle = owner;
    Record(owner)->sharerCount = 1;
    ASSERT_EQ(StartSoundHandle(owner, 1, 1), 0);
    ASSERT_EQ(StartSoundHandle(sharer, 1, 1), 0);
    ASSERT_EQ(Record(owner)->refillArmed, 1) << "the owner stays armed once its ring is taken";
    const int32_t ownerWrite = Record(owner)->writePosition;

    ring.play = 3000;
    RunSoundThreadPass();
    EXPECT_EQ(Record(owner)->writePosition, ownerWrite) << "the owner no longer holds the ring";
    EXPECT_EQ(Record(sharer)->writePosition, 7000);
    const std::vector<uint8_t> heard(ring.bytes.begin(), ring.bytes.begin() + 7000);
    EXPECT_EQ(FirstDifference(heard, Pattern(7000, 2)), -1);
}

TEST_F(SoundStreamTest, HandlesAreCheckedAndDeletingTheTopSlotLowersTheHighWater)
{
    const int32_t a = HeldSound(1);
    const int32_t b = HeldSound(1);
    const int32_t c = HeldSound(1);
    const int32_t foreign[] = {-1, a ^ (5 << 16), (a & ~kHandleTypeBits) | (3 << 27), a + 40000, 0};
    for (int32_t h : foreign) {
        EXPECT_EQ(HaltSoundHandle(h), -1) << std::hex << h;
        EXPECT_EQ(MeasureSoundPlayMs(h), -1) << std::hex << h;
        EXPECT_EQ(DestroySoundHandle(h, 0), -1) << std::hex << h;
    }
    EXPECT_EQ(DestroySoundHandle(b, 0), 0);
    EXPECT_EQ(SoundTable()->highWater, 3);
    EXPECT_EQ(DestroySoundHandle(c, 0), 0);
    EXPECT_EQ(SoundTable()->highWater, 1);

    g_soundSystem.directSound = nullptr;
    EXPECT_EQ(StartSoundHandle(a, 1, 1), -1);
    EXPECT_EQ(QuerySoundPlaying(a), -1);
    EXPECT_EQ(RefillStreamBuffer(a), -1);
    EXPECT_EQ(DestroySoundHandle(a, 0), -1);
    g_soundSystem.directSound = reinterpret_cast<IDirectSound*>(&g_anyObject);
}

TEST_F(SoundStreamTest, TheSoundThreadsPassRefillsTheArmedStreamsOfTheList)
{
    FakeBuffer& ring = Device(8000);
    const int32_t h = Stream(ring, {Pattern(20000, 4)}, {0});
    ASSERT_EQ(StartSoundHandle(h, 1, 1), 0);
    ring.play = 3000;
    RunSoundThreadPass();
    EXPECT_EQ(Record(h)->writePosition, 7000);
    EXPECT_EQ(HaltSoundHandle(h), 0);
    EXPECT_FALSE(ring.playing);
    RunSoundThreadPass();
    EXPECT_EQ(Record(h)->writePosition, 7000) << "a stopped ring gets nothing";
}

}  // namespace
