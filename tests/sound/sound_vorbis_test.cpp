// Ogg Vorbis through the converter, over the library's memory streams, beside a straight
// decode of the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/core.h"
#include "quarn/core/files.h"
#include "quarn/sound/sound_converter.h"
#include "tests/core/log_capture.h"
#include "tests/sound/vorbis_tone.h"
#include "tests/sound/memory_converter.h"

namespace {

class VorbisConverterTest : public ::testing::Test {
protected:
    void SetUp() override { CaptureLogInto(&log); }
    void TearDown() override { SetLogCapture(nullptr, nullptr); }

    // A converter over a memory stream of the bytes; the stream stays open until release.
    static int32_t Open(SoundConverter* c, const std::vector<uint8_t>& bytes, int32_t workSize = 4096)
    {
        ConverterOverBytes(c, bytes.data(), bytes.size());
        const int32_t result = OpenVorbisConverter(c, workSize);
        if (result != 0) {
            c->stream.close(c->streamHandle);
        }
        return result;
    }
    static void Close(SoundConverter* c)
    {
        const StreamHandle stream = c->streamHandle;
        EXPECT_EQ(ReleaseConverter(c), 0);
        c->stream.close(stream);
    }

    std::wstring log;
};

TEST_F(VorbisConverterTest, ReadsAfterSeeksMatchAStraightDecode)
{
    struct Case {
        int channels;
        int rate;
    };
    for (const Case& k : {Case{2, 22050}, Case{1, 11025}}) {
        const std::vector<uint8_t> ogg = EncodeVorbisTone(k.channels, k.rate, k.rate, 0.3f);
        ASSERT_GT(ogg.size(), 100u);
        SoundConverter c;
        ASSERT_EQ(Open(&c, ogg), 0);
        EXPECT_EQ(c.output.channels, k.channels);
        EXPECT_EQ(c.output.samplesPerSecond, static_cast<uint32_t>(k.rate));
        EXPECT_EQ(c.output.blockAlign, 2 * k.channels);
        // Requests that split frames and work buffers alike.
        const int32_t frames[] = {0, k.rate / 2, 300, k.rate - 1000};
        for (int32_t frame : frames) {
            SeekConverter(&c, frame);
            std::vector<uint8_t> got(9001);
            const int32_t n = ReadConverter(&c, got.data(), 9001);
            got.resize(static_cast<size_t>(n));
            const std::vector<uint8_t> straight = StraightVorbisDecode(ogg, frame, 9001);
            ASSERT_FALSE(straight.empty());
            EXPECT_EQ(got, straight) << k.channels << " channels, from frame " << frame;
        }
        // Past the end: the rest, then nothing and the ended flag.
        std::vector<uint8_t> rest(200000);
        SeekConverter(&c, 0);
        EXPECT_EQ(ReadConverter(&c, rest.data(), 200000), k.rate * 2 * k.channels);
        EXPECT_EQ(c.ended, 1);
        EXPECT_EQ(ReadConverter(&c, rest.data(), 100), 0);
        Close(&c);
    }
}

// A frame past the stream's end is refused and the converter reads on from where it was;
// its byte position (2^31 - 16 for this mono frame) is never formed to overflow on a read.
TEST_F(VorbisConverterTest, AFramePastTheEndIsRefused)
{
    const std::vector<uint8_t> ogg = EncodeVorbisTone(1, 11025, 11025, 0.3f);
    SoundConverter c;
    ASSERT_EQ(Open(&c, ogg), 0);
    std::vector<uint8_t> got(2000);
    ASSERT_EQ(ReadConverter(&c, got.data(), 1000), 1000);
    EXPECT_EQ(SeekConverter(&c, (1 << 30) - 8), -1);
    EXPECT_EQ(SeekConverter(&c, 11026), -1) << "one frame past the end";
    EXPECT_EQ(ReadConverter(&c, got.data() + 1000, 1000), 1000);
    EXPECT_EQ(got, StraightVorbisDecode(ogg, 0, 2000));
    EXPECT_EQ(c.position, 2000);
    Close(&c);
}

// A chained file hands out its links from frame 0 of the first while they keep the first
// link's format, and ends at the first link of another: its samples would not be frames of
// the format handed out. The end is clean: a seek back plays the same again, and no seek
// reaches past it. Each chain is paged as ordinary encoders page (a short first link is one
// page, which vorbisfile's open leaves at its end) and with a page per packet.
TEST_F(VorbisConverterTest, AChainPlaysFromItsFirstFrameAndEndsAtTheFirstLinkOfAnotherFormat)
{
    struct Link {
        int channels;
        int rate;
        int frames;
    };
    struct Case {
        std::vector<Link> links;
        size_t played;  // links of the first one's format, from the first on
    };
    const Case cases[] = {
        {{{2, 22050, 22050}, {1, 22050, 11025}}, 1},
        {{{1, 22050, 11025}, {2, 22050, 3000}}, 1},
        {{{2, 22050, 11025}, {2, 11025, 3000}}, 1},
        {{{2, 22050, 22050}, {2, 22050, 11025}}, 2},
        {{{2, 22050, 22050}, {2, 22050, 11025}, {1, 22050, 3000}}, 2},
        {{{2, 22050, 22050}, {2, 22050, 22050}, {2, 22050, 22050}, {2, 22050, 5000}}, 4},
        {{{1, 22050, 1}, {1, 22050, 700}, {1, 22050, 1}}, 3},
    };
    for (const bool pagePerPacket : {false, true}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message()
                         << k.links.size() << " links from " << k.links[0].channels << "x" << k.links[0].rate << ", "
                         << k.links[0].frames << " frames" << (pagePerPacket ? ", a page per packet" : ""));
            std::vector<uint8_t> chain;
            std::vector<uint8_t> expected;
            for (size_t i = 0; i < k.links.size(); ++i) {
                const Link& l = k.links[i];
                const std::vector<uint8_t> link = EncodeVorbisTone(l.channels, l.rate, l.frames, 0.3f,
                                                                   7 + static_cast<int>(i), pagePerPacket);
                chain.insert(chain.end(), link.begin(), link.end());
                if (i < k.played) {
                    const std::vector<uint8_t> alone = StraightVorbisDecode(link, 0, 1 << 20);
                    ASSERT_EQ(alone.size(), static_cast<size_t>(l.frames) * 2 * l.channels) << "link " << i;
                    expected.insert(expected.end(), alone.begin(), alone.end());
                }
            }
            if (!pagePerPacket) {
                ASSERT_TRUE(OpenLeavesFrameZero(chain)) << "the fixture's first link is one page";
            }
            SoundConverter c;
            ASSERT_EQ(Open(&c, chain), 0);
            EXPECT_EQ(c.output.channels, k.links[0].channels);
            EXPECT_EQ(c.output.samplesPerSecond, static_cast<uint32_t>(k.links[0].rate));
            EXPECT_EQ(c.vorbis.frames * c.output.blockAlign, static_cast<int64_t>(expected.size()));
            for (int run = 0; run < 2; ++run) {  // the second run is a repeat after a seek back
                if (run == 1) {
                    EXPECT_EQ(SeekConverter(&c, 0), 0);
                }
                std::vector<uint8_t> got(1 << 20);
                got.resize(static_cast<size_t>(ReadConverter(&c, got.data(), static_cast<int32_t>(got.size()))));
                EXPECT_EQ(got.size(), expected.size()) << "run " << run;
                EXPECT_TRUE(got == expected) << "run " << run;
                EXPECT_EQ(c.ended, 1);
            }
            const int32_t past = static_cast<int32_t>(c.vorbis.frames) + 100;
            EXPECT_EQ(SeekConverter(&c, past), -1) << "a frame past the links played";
            Close(&c);
        }
    }
}

// The end at a link of another format stays the end: its read decoded that link's first
// samples over the work buffer, and the links behind it may take the first one's format again.
// A restart at the end gives nothing however often it comes, and one at the last frame gives
// that frame, never a sample of a later link.
TEST_F(VorbisConverterTest, NoRestartAfterTheEndReachesTheLinksBehindIt)
{
    std::vector<uint8_t> chain = EncodeVorbisTone(2, 22050, 3000, 0.3f, 7);
    const std::vector<uint8_t> first = StraightVorbisDecode(chain, 0, 1 << 20);
    ASSERT_EQ(first.size(), 12000u);
    for (const std::vector<uint8_t>& link :
         {EncodeVorbisTone(1, 22050, 1, 0.3f, 8), EncodeVorbisTone(2, 22050, 3000, 0.3f, 9)}) {
        chain.insert(chain.end(), link.begin(), link.end());
    }
    SoundConverter c;
    ASSERT_EQ(Open(&c, chain), 0);
    std::vector<uint8_t> got(1 << 16);
    ASSERT_EQ(ReadConverter(&c, got.data(), static_cast<int32_t>(got.size())), 12000);
    auto lastFrameAgain = [&] {
        ASSERT_EQ(RestartConverter(&c, 2999), 0);
        ASSERT_EQ(ReadConverter(&c, got.data(), 100), 4);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4, first.end() - 4));
        EXPECT_EQ(c.ended, 1);
    };
    lastFrameAgain();
    for (int run = 0; run < 10; ++run) {
        ASSERT_EQ(RestartConverter(&c, 3000), 0);
        EXPECT_EQ(ReadConverter(&c, got.data(), 100), 0) << "run " << run;
        EXPECT_EQ(c.ended, 1);
    }
    lastFrameAgain();
    Close(&c);
}

TEST_F(VorbisConverterTest, BytesThatAreNotOggVorbisAreRefusedWithALogLine)
{
    const std::vector<uint8_t> ogg = EncodeVorbisTone(2, 22050, 22050, 0.3f);
    const std::vector<std::vector<uint8_t>> bad = {
        {0},
        {'O', 'g', 'g', 'S'},
        std::vector<uint8_t>(ogg.begin(), ogg.begin() + 60),
        std::vector<uint8_t>(5000, 0x4F),
    };
    for (const std::vector<uint8_t>& bytes : bad) {
        log.clear();
        SoundConverter c;
        EXPECT_EQ(Open(&c, bytes), -1) << bytes.size();
        EXPECT_NE(log.find(L"Ogg Vorbis"), std::wstring::npos) << bytes.size();
        EXPECT_EQ(c.inUse, 0);
    }
    // A work buffer that cannot hold one stereo frame would never be refilled: the file
    // would open and then deliver nothing.
    for (int32_t workSize : {1, 3}) {
        log.clear();
        SoundConverter c;
        EXPECT_EQ(Open(&c, ogg, workSize), -1) << workSize;
        EXPECT_NE(log.find(L"Ogg Vorbis ファイルを開けませんでした"), std::wstring::npos) << workSize;
        EXPECT_EQ(c.inUse, 0);
    }
    {
        SoundConverter c;
        ASSERT_EQ(Open(&c, ogg, 4), 0);
        std::vector<uint8_t> got(4001);
        got.resize(static_cast<size_t>(ReadConverter(&c, got.data(), 4001)));
        EXPECT_EQ(got, StraightVorbisDecode(ogg, 0, 4001));
        Close(&c);
    }
    // Ogg Vorbis, but more channels than a sound buffer takes.
    log.clear();
    SoundConverter c;
    EXPECT_EQ(Open(&c, EncodeVorbisTone(3, 22050, 2000, 0.3f)), -1);
    EXPECT_NE(log.find(L"Ogg Vorbis ファイルの形式に対応していません"), std::wstring::npos);
    EXPECT_EQ(c.inUse, 0);
}

}  // namespace
