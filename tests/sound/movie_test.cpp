// Movie handles over the stand-in system calls: the colour tables, frame choice over time on
// the Ogg path, the DirectShow end and loop, suspend and resume, destroy, and the overlay.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "quarn/core/core.h"
#include "quarn/sound/movie.h"
#include "quarn/sound/movie_os.h"
#include "quarn/sound/sound_os.h"
#include "quarn/sound/sound_handle.h"
#include "tests/sound/fake_movie_os.h"
#include "tests/sound/fake_sound_device.h"

namespace {

using Calls = std::vector<std::string>;

class MovieTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMovieOsApi(FakeMovieOsApi());
        g_fakeMovieOs = FakeMovieOs{};
        before = GetAllocatorTotals();
        openBefore = g_openMovieCount;
    }
    void TearDown() override
    {
        // TearDown destroys every slot, live or not. An empty slot yields handle -1, which
        // DestroyMovie refuses with -1, so a test may leave movies behind without a leak being
        // reported.
        for (int32_t slot = 0; slot < kMovieCapacity; ++slot) {
            DestroyMovie(HandleOfSlot(MovieTable(), slot));
        }
        EXPECT_EQ(MovieTable()->liveCount, 0);
        EXPECT_EQ(g_openMovieCount, openBefore);
        // Any block still allocated beyond the SetUp count fails the test, so the destroys above
        // must free everything a movie owns.
        EXPECT_EQ(GetAllocatorTotals().blockCount, before.blockCount) << "a block was left";
        // The API is cleared last, after the destroys above that may still call through it.
        SetMovieOsApi(nullptr);
    }

    // An Ogg movie over a zero-filled decoder of 100 frames at 25 per second, playing.
    int32_t OggMovie(MovieRecord** movie, uint32_t playMode, int64_t frames = 100)
    {
        // CreateTestMovie returns the handle and fills *movie with the record, and the Ogg fields
        // below are set on it directly. At 25 frames per second one frame lasts 40,000
        // microseconds, the unit the clock values below are built from.
        const int32_t handle = CreateTestMovie(movie);
        (*movie)->ogg = 1;
        (*movie)->decoder = ZeroDecoder(25, 1, frames);
        (*movie)->playMode = playMode;
        (*movie)->playing = 1;
        return handle;
    }

    // Taken in SetUp and compared in TearDown.
    AllocatorTotals before{};
    int32_t openBefore = 0;
};

// Each row table holds factor times (i - zeroAt) in 14 fraction bits. Row 0 steps by 26148, about
// 1.596 * 16384, and starts at 26148 * -128 = -3346944. Row 4 is zero at 16, so it starts at 19070
// * -16 = -305120.
TEST(YuvTables, StartValuesStepsAndClamp)
{
    BuildYuvToRgbTables();
    struct Row {
        int row;
        double factor;
        int zeroAt;
    };
    const Row rows[] = {{0, 1.596, 128}, {1, -0.391, 128}, {2, -0.813, 128}, {3, 2.018, 128}, {4, 1.164, 16}};
    const int32_t starts[] = {-3346944, 819968, 1704960, -4231936, -305120};
    const int32_t steps[] = {26148, -6406, -13320, 33062, 19070};
    // Per row: entry 0 is the start, the entry at zeroAt is exactly 0, and every neighbouring pair
    // differs by one fixed step, so the table is linear with no drift.
    for (const Row& r : rows) {
        EXPECT_EQ(g_yuvRows[r.row][0], starts[r.row]) << r.row;
        EXPECT_EQ(g_yuvRows[r.row][r.zeroAt], 0) << r.row;
        for (int i = 1; i < 256; ++i) {
            ASSERT_EQ(g_yuvRows[r.row][i] - g_yuvRows[r.row][i - 1], steps[r.row]) << r.row << " at " << i;
            // Each entry is its factor in 14 fraction bits, to within the step's rounding.
            ASSERT_NEAR(g_yuvRows[r.row][i] / 16384.0, r.factor * (i - r.zeroAt), 0.01 * 256) << r.row << " " << i;
        }
    }
    // One step past row 4's zero at 16.
    EXPECT_EQ(g_yuvRows[4][17], 19070);
    const struct {
        int value;
        uint8_t clamped;
    } clamps[] = {{-512, 0}, {-1, 0}, {0, 0}, {100, 100}, {255, 255}, {256, 255}, {300, 255}, {767, 255}};
    // The clamp table is indexed by value + 512, covering -512 through 767. Negatives give 0,
    // values above 255 give 255, and the rest pass through.
    for (const auto& c : clamps) {
        EXPECT_EQ(g_yuvClampTable[c.value + 512], c.clamped) << c.value;
    }
}

// The due frame is elapsed microseconds times fps over one million, truncated. Past the end it
// wraps modulo the count or holds on the last frame, and a negative time gives frame 0.
TEST(OggFrameChoice, DueFrameOverTime)
{
    const struct {
        int64_t elapsedUs;
        double fps;
        int32_t frames;
        bool wrap;
        int32_t frame;
    } cases[] = {
        {0, 25, 100, true, 0},
        {1000000, 25, 100, false, 25},
        {39999, 25, 100, false, 0},     // truncated, not rounded
        {4100000, 25, 100, true, 2},    // 102 wraps
        {4100000, 25, 100, false, 99},  // stays on the last
        {-5000000, 25, 100, true, 0},   // before frame 0
        {1000000, 29.97, 30000, false, 29},
        {1000000, 25, 0, true, -1},  // no frames: nothing to choose, nothing divided by 0
        {1000000, 0, 100, true, -1},
        {1000000, 1.0 / 0.0, 100, true, -1},
    };
    // For example, 4,100,000 us at 25 fps is 102.5 frames, truncated to 102. With wrap that is 102
    // mod 100 = 2; without it, the last frame 99. 29.97 fps over one second gives 29. A count of
    // 0, a rate of 0 or an infinite rate give -1.
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseDueOggFrame(c.elapsedUs, c.fps, c.frames, c.wrap), c.frame)
            << c.elapsedUs << " us at " << c.fps << " fps over " << c.frames;
    }
}

TEST(OggFrameChoice, SoundTimeBeyondHalfAnHour)
{
    // 40 minutes of sound: 2,400,000 ms, whose product with 1000 is past 32 bits.
    EXPECT_EQ(ChooseDueOggFrame(MovieSoundElapsedUs(2400000), 25, 100000, false), 60000);
    // 2,400 s at 25 fps is frame 60000. With only 50000 frames and no wrap, the choice holds on
    // the last, 49999.
    EXPECT_EQ(ChooseDueOggFrame(MovieSoundElapsedUs(2400000), 25, 50000, false), 49999);
}

// With no movie created, the entry points given handle -1 fail with -1, advance returns 0, the
// all-movie calls return 0, and no OS call is made.
TEST_F(MovieTest, EmptyTableHooksDoNothing)
{
    EXPECT_EQ(DestroyMovie(-1), -1);
    EXPECT_EQ(AdvanceMovieFrame(-1), 0);
    EXPECT_EQ(ShowMovieOverlay(0, 0, 1, -1, 1), -1);
    EXPECT_EQ(SuspendMovie(-1, 1), -1);
    EXPECT_EQ(SuspendAllMovies(), 0);
    EXPECT_EQ(ResumeSuspendedMovies(), 0);
    EXPECT_EQ(RefreshMovieOverlays(), 0);
    EXPECT_TRUE(g_fakeMovieOs.calls.empty());
}

TEST_F(MovieTest, StaleAndForeignHandlesAreRefused)
{
    MovieRecord* movie = nullptr;
    const int32_t handle = CreateTestMovie(&movie);
    // The check field wraps at 2047, so incrementing and masking gives a check unlike the live one
    // while slot and type stay.
    const int32_t otherCheck = MakeHandle(kHandleTypeMovie, (HandleCheckOf(handle) + 1) & 2047, HandleSlotOf(handle));
    const int32_t otherType = MakeHandle(kHandleTypeSound, HandleCheckOf(handle), HandleSlotOf(handle));
    // Each variant differs from the live handle in check, type or the low bits set by 0x7F. Both
    // calls refuse each one, and the live count stays at 1.
    for (int32_t bad : {otherCheck, otherType, handle | 0x7F}) {
        EXPECT_EQ(DestroyMovie(bad), -1) << std::hex << bad;
        EXPECT_EQ(SuspendMovie(bad, 0), -1) << std::hex << bad;
    }
    EXPECT_EQ(MovieTable()->liveCount, 1);
    EXPECT_EQ(DestroyMovie(handle), 0);
    // Once destroyed, the same handle is refused as well.
    EXPECT_EQ(DestroyMovie(handle), -1) << "already gone";
}

TEST_F(MovieTest, OggMovieSkipsForwardToTheDueFrameAndWraps)
{
    MovieRecord* movie = nullptr;
    const int32_t handle = OggMovie(&movie, kMoviePlayLoop);
    OggVideoDecoder* d = movie->decoder;
    // At 1,000,000 us frame 25 is due, 25 ahead of frame 0, so the advance skips forward and the
    // skip clears both ready flags.
    g_fakeMovieOs.now = 1000000;
    d->readyFlags[0] = d->readyFlags[1] = 1;
    AdvanceMovieFrame(handle);
    EXPECT_EQ(GetOggVideoFrame(d), 25);
    EXPECT_EQ(d->readyFlags[0] + d->readyFlags[1], 0u) << "a skip drops the ready frames";
    // From frame 98 to frame 3 (103 frames in) of the looping movie: 5 forward.
    d->currentFrame = 98;
    d->readyFlags[0] = 1;
    // 4,120,000 us is 103 frame periods, which is frame 3 in a 100-frame loop.
    g_fakeMovieOs.now = 103 * 40000;
    AdvanceMovieFrame(handle);
    EXPECT_EQ(GetOggVideoFrame(d), 3);
    EXPECT_EQ(movie->playing, 1u);
    EXPECT_EQ(movie->stopped, 0u);
    // The same frame again: no skip, the ready flags stay.
    d->readyFlags[0] = 1;
    // The clock is unchanged, so frame 3 is still due and the decoder is left as it is.
    AdvanceMovieFrame(handle);
    EXPECT_EQ(d->readyFlags[0], 1u);
}

// Whether a movie on its last frame ends: only without a loop and without a sound.
TEST_F(MovieTest, OggMovieEndsOnItsLastFrameOnlyWithoutLoopOrSound)
{
    const struct {
        uint32_t playMode;
        int32_t sound;
        int64_t now;
        int32_t frame;
        uint32_t stopped;
    } cases[] = {
        {1, -1, 10000000, 99, 1},    // due past the end: last frame, ended
        {1, -1, 99 * 40000, 99, 1},  // exactly the last frame
        {1, -1, 98 * 40000, 98, 0},
        {kMoviePlayLoop, -1, 99 * 40000, 99, 0},
        // A sound times the movie (the sound system is not started here: its position
        // reads -1 ms, so frame 0 is due) and the sound decides the end.
        {1, 5, 0, 0, 0},
    };
    for (const auto& c : cases) {
        MovieRecord* movie = nullptr;
        // A movie with a sound gets a one-frame decoder, so frame 0 is both due and last, yet it
        // plays on. The others get 100 frames, whose last, 99, starts at 99 * 40,000 us.
        const int32_t handle = OggMovie(&movie, c.playMode, c.sound == -1 ? 100 : 1);
        movie->movieSound = c.sound;
        g_fakeMovieOs.now = c.now;
        AdvanceMovieFrame(handle);
        EXPECT_EQ(GetOggVideoFrame(movie->decoder), c.frame) << c.now;
        EXPECT_EQ(movie->stopped, c.stopped) << c.now << " sound " << c.sound;
        EXPECT_EQ(movie->playing, 1 - c.stopped) << c.now;
        // The sound handle is cleared before the destroy, since destroy takes the movie's sound
        // with it (as the next test shows) and 5 is no registered sound.
        movie->movieSound = -1;
        DestroyMovie(handle);
    }
}

// A movie timed by its sound, 40 minutes in: the sound's position in microseconds is past
// 32 bits, and the frame due is still the one of its 40th minute.
TEST_F(MovieTest, SoundTimedMovieFollowsItsSoundPastHalfAnHour)
{
    // Its address serves only as a non-null directSound pointer.
    static int s_anyObject;
    SetSoundOsApi(FakeSoundDevice());
    InitializeSoundLock();
    g_soundSystem.directSound = reinterpret_cast<IDirectSound*>(&s_anyObject);
    // A sound held in memory at one frame per second: its play cursor counts seconds.
    FakeBuffer device;
    device.bytes.assign(4096, 0);
    // A play cursor of 2400 at one frame per second reads as 2400 seconds, the 2,400,000 ms
    // checked below.
    device.play = 2400;
    auto* sound = static_cast<SoundRecord*>(AllocTrackedMemoryZeroed(sizeof(SoundRecord), __FILE__, __LINE__));
    sound->format = WaveFormat{1, 1, 1, 1, 1, 8, 0};
    sound->dataSize = 4096;
    sound->bufferCount = 1;
    sound->buffers[0].present = 1;
    sound->buffers[0].directSoundBuffer = AsDevice(&device);
    const int32_t soundHandle = RegisterSoundRecord(sound);
    ASSERT_GE(soundHandle, 0);
    ASSERT_EQ(MeasureSoundPlayMs(soundHandle), 2400000);

    MovieRecord* movie = nullptr;
    const int32_t handle = OggMovie(&movie, 1, 100000);
    movie->movieSound = soundHandle;
    // No clock is set here. The sound's 2,400,000 ms becomes 2,400,000,000 us, and 2,400 s at 25
    // fps picks frame 60000 of the 100000.
    AdvanceMovieFrame(handle);
    EXPECT_EQ(GetOggVideoFrame(movie->decoder), 60000) << "40 minutes at 25 frames per second";
    EXPECT_EQ(DestroyMovie(handle), 0);
    EXPECT_EQ(SoundTable()->liveCount, 0) << "the movie's sound goes with it";
    // Sound state is torn down in reverse order of its setup: table state, lock, then the OS API.
    ResetSoundState();
    DeleteSoundLock();
    SetSoundOsApi(nullptr);
}

TEST_F(MovieTest, FrameCallbackRunsOnEveryAdvanceEvenWhenStopped)
{
    // Statics let the captureless lambda below record its calls.
    static int s_calls;
    static uint32_t s_user;
    s_calls = 0;
    MovieRecord* movie = nullptr;
    const int32_t handle = OggMovie(&movie, 1);
    movie->frameCallback = [](MovieRecord*, uint32_t user) {
        ++s_calls;
        s_user = user;
    };
    movie->callbackUserData = 77;
    // At 200,000 us frame 5 is due. The advance moves there, sets frameReady and calls back with
    // user data 77.
    g_fakeMovieOs.now = 200000;
    AdvanceMovieFrame(handle);
    EXPECT_EQ(s_calls, 1);
    EXPECT_EQ(s_user, 77u);
    EXPECT_EQ(movie->frameReady, 1u);
    movie->stopped = 1;
    // At 800,000 us frame 20 would be due, but a stopped movie stays on frame 5 while its callback
    // still runs.
    g_fakeMovieOs.now = 800000;
    AdvanceMovieFrame(handle);
    EXPECT_EQ(s_calls, 2);
    EXPECT_EQ(GetOggVideoFrame(movie->decoder), 5) << "a stopped movie keeps its frame";
}

TEST_F(MovieTest, MovieWithoutFramesChoosesNothing)
{
    MovieRecord* movie = nullptr;
    // A zero-frame decoder makes the chooser give -1, so the frame stays 0 and the looping movie
    // neither ends nor stops.
    const int32_t handle = OggMovie(&movie, kMoviePlayLoop, 0);
    g_fakeMovieOs.now = 5000000;
    AdvanceMovieFrame(handle);
    EXPECT_EQ(GetOggVideoFrame(movie->decoder), 0);
    EXPECT_EQ(movie->playing, 1u);
    EXPECT_EQ(movie->stopped, 0u);
}

TEST_F(MovieTest, SuspendAndResumeRebaseTheStartTime)
{
    MovieRecord* movie = nullptr;
    const int32_t handle = OggMovie(&movie, 0);
    movie->decoder->currentFrame = 50;
    // Frame 50 runs from 2,000,000 to 2,040,000 us, so 2,010,000 falls inside it.
    g_fakeMovieOs.now = 50 * 40000 + 10000;  // still frame 50 (start time 0)
    EXPECT_EQ(SuspendAllMovies(), 0);
    EXPECT_EQ(movie->stopped, 1u);
    EXPECT_EQ(movie->playing, 1u) << "suspended, to be resumed";
    g_fakeMovieOs.now = 60000000;
    // Resume sets the start so that frame 50 is due now: 60,000,000 - 50 * 40,000 = 58,000,000.
    EXPECT_EQ(ResumeSuspendedMovies(), 0);
    EXPECT_EQ(movie->startTime, 60000000 - 2000000) << "frame 50 at 25 per second is due now";
    EXPECT_EQ(movie->stopped, 0u);
    EXPECT_EQ(movie->playMode, 1u) << "play mode 0 plays once";
    // Paused for good: a resume leaves it.
    EXPECT_EQ(SuspendMovie(handle, 0), 0);
    g_fakeMovieOs.now = 90000000;
    ResumeSuspendedMovies();
    EXPECT_EQ(movie->stopped, 1u);
    EXPECT_EQ(movie->playing, 0u);
    EXPECT_EQ(movie->startTime, 58000000);
}

TEST_F(MovieTest, ResumeWithoutAFrameRateDuesTheFrameNow)
{
    MovieRecord* movie = nullptr;
    OggMovie(&movie, 1);
    // A zero numerator makes the rate 0, so resume cannot step back by frames and uses the clock
    // itself as the start.
    movie->decoder->info.fps_numerator = 0;
    movie->decoder->currentFrame = 50;
    movie->stopped = 1;
    g_fakeMovieOs.now = 7000000;
    ResumeSuspendedMovies();
    EXPECT_EQ(movie->startTime, 7000000);
    EXPECT_EQ(movie->stopped, 0u);
}

// A frame rate of one frame in 2^32 - 1 seconds, read from a file, on frame 50,000: the
// step back is bounded, and the frame choice after it stays on a frame of the movie.
TEST_F(MovieTest, ResumeAtATinyFrameRateStaysInTheClocksRange)
{
    MovieRecord* movie = nullptr;
    const int32_t handle = OggMovie(&movie, 1, 100000);
    movie->decoder->info.fps_numerator = 1;
    // At one frame per 2^32 - 1 seconds, frame 50,000 would start about 2.1e20 us in, beyond
    // int64's 9.2e18, so resume bounds the step back at 2^62 us.
    movie->decoder->info.fps_denominator = 0xFFFFFFFFu;
    movie->decoder->currentFrame = 50000;
    movie->stopped = 1;
    g_fakeMovieOs.now = 7000000;
    ResumeSuspendedMovies();
    EXPECT_EQ(movie->startTime, 7000000 - (int64_t{1} << 62));
    // The elapsed 2^62 us is about 4.61e12 s. Divided by 2^32 - 1 seconds per frame that is
    // 1073.7, truncated to 1073, within the 100,000 frames.
    AdvanceMovieFrame(handle);
    EXPECT_EQ(GetOggVideoFrame(movie->decoder), 1073) << "2^62 us at one frame in 2^32 - 1 s";
}

TEST_F(MovieTest, DirectShowSuspendPausesAndResumeRuns)
{
    MovieRecord* withControl = nullptr;
    MovieRecord* without = nullptr;
    CreateTestMovie(&withControl);
    CreateTestMovie(&without);
    withControl->interfaces[kMovieMediaControl] = FakeInterface(kMovieMediaControl);
    withControl->playing = without->playing = 1;
    // Two DirectShow movies play, but only the one with IMediaControl is paused and marked
    // stopped. Resume runs that same one and clears stopped.
    SuspendAllMovies();
    EXPECT_EQ(g_fakeMovieOs.calls, (Calls{"pause 10"}));
    EXPECT_EQ(withControl->stopped, 1u);
    EXPECT_EQ(without->stopped, 0u) << "without IMediaControl nothing changes";
    g_fakeMovieOs.calls.clear();
    ResumeSuspendedMovies();
    EXPECT_EQ(g_fakeMovieOs.calls, (Calls{"run 10"}));
    EXPECT_EQ(withControl->stopped, 0u);
}

TEST_F(MovieTest, DirectShowFrameEndAndLoop)
{
    static MovieRecord* s_seen;
    s_seen = nullptr;
    static uint8_t s_frame[16 * 4 * 3];
    // The receiver holds the pixels, a new-frame flag of 1, width 4, height 3 and a pitch of 16
    // bytes. The advance adopts it into frameImage.
    MovieFrameReceiver receiver{s_frame, 1, 4, 3, 16};
    MovieRecord* movie = nullptr;
    const int32_t handle = CreateTestMovie(&movie);
    movie->frameReceiver = &receiver;
    movie->frameCallback = [](MovieRecord* m, uint32_t) { s_seen = m; };
    movie->interfaces[kMovieMediaControl] = FakeInterface(kMovieMediaControl);
    movie->interfaces[kMovieMediaSeeking] = FakeInterface(kMovieMediaSeeking);
    movie->stopPosition = 5000;
    movie->playMode = kMoviePlayLoop;
    movie->playing = 1;
    // 4999 is before the stop position 5000, so this advance takes the frame but makes no end
    // call.
    g_fakeMovieOs.position = 4999;
    AdvanceMovieFrame(handle);
    EXPECT_EQ(s_seen, movie);
    // The advance consumes the new frame, clearing its flag, and points currentFrameImage at
    // frameImage, which lends the receiver's pixels.
    EXPECT_EQ(receiver.newFrame, 0u);
    EXPECT_EQ(movie->currentFrameImage, &movie->frameImage);
    EXPECT_EQ(movie->frameImage.pixels, s_frame);
    EXPECT_EQ(movie->frameImage.width, 4);
    EXPECT_EQ(movie->frameImage.height, 3);
    EXPECT_EQ(movie->frameImage.pitch, 16);
    EXPECT_EQ(movie->frameImage.format.bitDepth, 24);
    EXPECT_TRUE(g_fakeMovieOs.calls.empty()) << "before the end";
    s_seen = nullptr;
    // At the stop position with a loop, the movie rewinds and runs again. No new frame means no
    // callback.
    g_fakeMovieOs.position = 5000;
    AdvanceMovieFrame(handle);
    EXPECT_EQ(s_seen, nullptr) << "no new frame, no callback";
    EXPECT_EQ(g_fakeMovieOs.calls, (Calls{"rewind 11", "run 10"}));
    // The same end without a loop stops the movie and ends its playing.
    movie->playMode = 1;
    AdvanceMovieFrame(handle);
    EXPECT_EQ(movie->playing, 0u);
    EXPECT_EQ(movie->stopped, 1u);
    // The frame image lends the receiver's buffer: destroying the movie leaves it alone.
    EXPECT_EQ(DestroyMovie(handle), 0);
}

// A movie whose graph lacks IMediaSeeking or IMediaControl never sees its end: nothing is
// called through the missing interface and the movie plays on.
TEST_F(MovieTest, DirectShowEndNeedsBothInterfaces)
{
    // Each case has one interface missing, or both, in each play mode. The advance makes no call
    // and the movie keeps playing.
    for (int present : {int{kMovieMediaControl}, int{kMovieMediaSeeking}, -1}) {
        for (uint32_t mode : {1u, kMoviePlayLoop}) {
            MovieRecord* movie = nullptr;
            const int32_t handle = CreateTestMovie(&movie);
            if (present >= 0) {
                movie->interfaces[present] = FakeInterface(present);
            }
            movie->playMode = mode;
            movie->playing = 1;
            g_fakeMovieOs.position = 1;
            g_fakeMovieOs.calls.clear();
            AdvanceMovieFrame(handle);
            EXPECT_TRUE(g_fakeMovieOs.calls.empty()) << present << " mode " << mode;
            EXPECT_EQ(movie->playing, 1u) << present << " mode " << mode;
            EXPECT_EQ(movie->stopped, 0u);
            // The interfaces are cleared so the destroy releases nothing set here.
            movie->interfaces[kMovieMediaControl] = movie->interfaces[kMovieMediaSeeking] = nullptr;
            DestroyMovie(handle);
        }
    }
}

TEST_F(MovieTest, DestroyReleasesInOrderAndFreesOnlyWhatItOwns)
{
    MovieRecord* movie = nullptr;
    const int32_t handle = CreateTestMovie(&movie);
    // Every interface slot gets a value, so destroy's release order shows in the call log.
    for (int i = 0; i < kMovieInterfaceCount; ++i) {
        movie->interfaces[i] = FakeInterface(i);
    }
    movie->tempFile = 1;
    wcscpy(movie->tempFilePath, L"movie.tmp");
    movie->overlay = 1;
    // 0x44 is 68, the number in the "close 68" entry.
    movie->event = reinterpret_cast<void*>(uintptr_t{0x44});
    movie->frameImage.pixels = static_cast<uint8_t*>(AllocTrackedMemory(64, __FILE__, __LINE__));
    movie->ownsFramePixels = 1;
    const int32_t open = g_openMovieCount;
    EXPECT_EQ(DestroyMovie(handle), 0);
    // The order is: temp file deleted, overlay hidden, interfaces released in a fixed order that
    // is not index order, then the event closed. The owned 64-byte pixel block must also be freed,
    // or TearDown's block count fails.
    EXPECT_EQ(g_fakeMovieOs.calls,
              (Calls{"delete movie.tmp", "hide", "release 7", "release 6", "release 5", "release 4", "release 3",
                     "release 2", "release 1", "release 12", "release 11", "release 8", "release 10", "release 9",
                     "release 0", "close 68"}));
    EXPECT_EQ(g_openMovieCount, open - 1);
    // The slot is free again, so HandleOfSlot gives -1 for it.
    EXPECT_EQ(HandleOfSlot(MovieTable(), HandleSlotOf(handle)), -1);
}

TEST_F(MovieTest, DestroyLeavesTheFrameReceiversBuffer)
{
    // The receiver's buffer is the library allocator's block of the graph's filter, which
    // frees it itself.
    auto* buffer = static_cast<uint8_t*>(AllocTrackedMemory(4 * 2 * 2, __FILE__, __LINE__));
    // Pixels, a new-frame flag of 1, 2 x 2 with a pitch of 8 bytes.
    MovieFrameReceiver receiver{buffer, 1, 2, 2, 8};
    MovieRecord* movie = nullptr;
    const int32_t handle = CreateTestMovie(&movie);
    movie->frameReceiver = &receiver;
    movie->frameCallback = [](MovieRecord*, uint32_t) {};
    // A pixel block of the record's own is given up when the receiver's frame comes.
    movie->frameImage.pixels = static_cast<uint8_t*>(AllocTrackedMemory(64, __FILE__, __LINE__));
    movie->ownsFramePixels = 1;
    // The advance replaces the owned 64-byte block with the receiver's buffer. TearDown's block
    // count shows the old block was freed.
    AdvanceMovieFrame(handle);
    EXPECT_EQ(movie->frameImage.pixels, buffer);
    EXPECT_EQ(DestroyMovie(handle), 0);
    // Writing to and then freeing the buffer here shows that destroy left it alone.
    buffer[0] = 1;  // still the receiver's
    FreeTrackedMemory(buffer);
}

TEST_F(MovieTest, DestroyClosesTheOggDecoder)
{
    MovieRecord* movie = nullptr;
    const int32_t handle = OggMovie(&movie, 1);
    OggVideoDecoder* d = movie->decoder;
    // 0x55 is 85, the handle in "close 85". The fake reports the thread ended after three sleeps.
    d->thread = reinterpret_cast<void*>(uintptr_t{0x55});
    g_fakeMovieOs.threadOwner = d;
    g_fakeMovieOs.sleepsUntilThreadEnds = 3;
    EXPECT_EQ(DestroyMovie(handle), 0);
    EXPECT_EQ(g_fakeMovieOs.calls, (Calls{"sleep 1", "sleep 1", "sleep 1", "close 85"}))
        << "the thread is asked to stop and waited for";
}

TEST_F(MovieTest, ClosingAZeroFilledDecoder)
{
    // A zero-filled decoder has nothing to stop or close, so it returns 0 with no OS call.
    EXPECT_EQ(CloseOggVideoDecoder(ZeroDecoder(0, 0, 0)), 0);
    EXPECT_TRUE(g_fakeMovieOs.calls.empty());
}

// A skip adds n frames modulo the count and clears both ready flags. Zero or negative n changes
// neither the frame nor the flags.
TEST(OggVideoSkip, MovesForwardAndWrapsOnce)
{
    OggVideoDecoder* d = ZeroDecoder(25, 1, 100);
    const struct {
        int32_t from, n, to;
        bool clearsReady;
    } cases[] = {{10, 5, 15, true}, {98, 5, 3, true}, {99, 1, 0, true}, {10, 0, 10, false}, {10, -3, 10, false}};
    for (const auto& c : cases) {
        d->currentFrame = c.from;
        d->readyFlags[0] = d->readyFlags[1] = 1;
        EXPECT_EQ(SkipOggVideoFrames(d, c.n), 0);
        EXPECT_EQ(GetOggVideoFrame(d), c.to) << c.from << " + " << c.n;
        EXPECT_EQ(d->readyFlags[0] == 0 && d->readyFlags[1] == 0, c.clearsReady) << c.from << " + " << c.n;
    }
    OggVideoInfo info{};
    d->info.fps_numerator = 30000;
    d->info.fps_denominator = 1001;
    d->info.width = 336;  // the coded frame, whole 16 x 16 blocks
    d->info.height = 240;
    d->info.frame_width = 330;  // the picture in it
    d->info.frame_height = 226;
    // The reported size is the picture's 330 x 226, not the coded 336 x 240. The rate is numerator
    // over denominator, 30000 / 1001.
    GetOggVideoInfo(d, &info);
    EXPECT_DOUBLE_EQ(info.framesPerSecond, 30000.0 / 1001.0);
    EXPECT_EQ(info.frameCount, 100);
    EXPECT_EQ(info.width, 330);
    EXPECT_EQ(info.height, 226);
    CloseOggVideoDecoder(d);
}

// Each overlay test starts from a 100 x 50 DirectShow movie with an overlay surface, overlay on
// and a frame ready. Its draw area runs from (200, 100) to (840, 580), 640 x 480.
class MovieOverlayTest : public MovieTest {
protected:
    void SetUp() override
    {
        MovieTest::SetUp();
        handle = CreateTestMovie(&movie);
        movie->interfaces[kMovieOverlaySurface] = FakeInterface(kMovieOverlaySurface);
        movie->overlay = 1;
        movie->frameReady = 1;
        movie->width = 100;
        movie->height = 50;
        g_fakeMovieOs.drawArea = {200, 100, 840, 580};
    }
    MovieRecord* movie = nullptr;
    int32_t handle = -1;
};

TEST_F(MovieOverlayTest, ShowsOnceAndCallsAgainOnlyOnChange)
{
    // x, y and magnification come first, the handle fourth. The destination is the draw area's
    // origin plus (10, 20), giving 210, 120, extended by 100 * 2 and 50 * 2 to 410, 220.
    EXPECT_EQ(ShowMovieOverlay(10, 20, 2, handle, 1), 0);
    EXPECT_EQ(g_fakeMovieOs.calls, (Calls{"show"}));
    ASSERT_EQ(g_fakeMovieOs.shown.size(), 2u);
    const PixelRect& s = g_fakeMovieOs.shown[0];
    const PixelRect& d = g_fakeMovieOs.shown[1];
    EXPECT_EQ((std::vector<int>{s.left, s.top, s.right, s.bottom}), (std::vector<int>{0, 0, 100, 50}));
    EXPECT_EQ((std::vector<int>{d.left, d.top, d.right, d.bottom}), (std::vector<int>{210, 120, 410, 220}));
    // The same position and size again, and a refresh, make no call because overlayState already
    // matches.
    EXPECT_EQ(ShowMovieOverlay(10, 20, 2, handle, 1), 0);
    EXPECT_EQ(RefreshMovieOverlays(), 0);
    EXPECT_EQ(g_fakeMovieOs.calls.size(), 1u) << "nothing changed, nothing called";
    // A one-pixel move counts as a change, so the overlay is shown again.
    ShowMovieOverlay(11, 20, 2, handle, 1);
    EXPECT_EQ(g_fakeMovieOs.calls.size(), 2u);
    // Not ready, or no overlay: nothing at all.
    movie->frameReady = 0;
    // With frameReady 0 the call neither shows nor records the new position, so x stays 11.
    ShowMovieOverlay(50, 50, 1, handle, 1);
    EXPECT_EQ(movie->overlayState.x, 11);
    EXPECT_EQ(g_fakeMovieOs.calls.size(), 2u);
}

TEST_F(MovieOverlayTest, ClippingShrinksTheSourceInSourcePixels)
{
    // 640 x 480 draw area: at (-21, 470) with magnification 2 the left 21 and the bottom
    // 90 screen pixels are cut: 10 and 45 source pixels.
    ShowMovieOverlay(-21, 470, 2, handle, 1);
    ASSERT_EQ(g_fakeMovieOs.shown.size(), 2u);
    const PixelRect& s = g_fakeMovieOs.shown[0];
    const PixelRect& d = g_fakeMovieOs.shown[1];
    EXPECT_EQ((std::vector<int>{s.left, s.top, s.right, s.bottom}), (std::vector<int>{10, 0, 100, 5}));
    EXPECT_EQ((std::vector<int>{d.left, d.top, d.right, d.bottom}), (std::vector<int>{200, 570, 379, 580}));
}

TEST_F(MovieOverlayTest, HiddenWhenNothingIsLeftToShow)
{
    const struct {
        int32_t x, y, windowed, clipKind;
        const char* why;
    } cases[] = {
        {700, 10, 0, 2, "right of the draw area"},
        {10, 10, 1, 1, "the window shows nothing"},
        {10, 10, 1, 3, "the window is partly covered"},
    };
    // Each case first shows the overlay at (10, 10), then changes windowing and clip kind so the
    // second show finds nothing visible. It hides once, marks itself not shown and zeroes its
    // rectangles.
    for (const auto& c : cases) {
        ShowMovieOverlay(10, 10, 1, handle, 1);  // shown first
        g_fakeMovieOs.calls.clear();
        g_fakeMovieOs.windowed = c.windowed;
        g_fakeMovieOs.clipKind = c.clipKind;
        EXPECT_EQ(ShowMovieOverlay(c.x, c.y, 1, handle, 1), 0);
        EXPECT_EQ(g_fakeMovieOs.calls, (Calls{"hide"})) << c.why;
        const MovieOverlayState& state = movie->overlayState;
        EXPECT_EQ(state.shown, 0u) << c.why;
        EXPECT_EQ(state.source.right | state.source.bottom | state.destination.left | state.destination.right, 0)
            << c.why;
        g_fakeMovieOs.windowed = 0;
        // Shown again from the hidden state.
        g_fakeMovieOs.calls.clear();
        // From the hidden state, the same position counts as a change and is shown again.
        ShowMovieOverlay(10, 10, 1, handle, 1);
        EXPECT_EQ(g_fakeMovieOs.calls, (Calls{"show"})) << c.why;
    }
}

TEST_F(MovieOverlayTest, WindowClipBoxClipsInClientCoordinates)
{
    g_fakeMovieOs.windowed = 1;
    g_fakeMovieOs.clipKind = 2;
    // The clip box is in client coordinates: at client x 10 the picture is cut at 60, leaving 50
    // source columns. The destination is offset by the draw area's 200, running from 210 to 260.
    g_fakeMovieOs.clipBox = {0, 0, 60, 480};
    ShowMovieOverlay(10, 0, 1, handle, 1);
    ASSERT_EQ(g_fakeMovieOs.shown.size(), 2u);
    EXPECT_EQ(g_fakeMovieOs.shown[0].right, 50);
    EXPECT_EQ(g_fakeMovieOs.shown[1].left, 210);
    EXPECT_EQ(g_fakeMovieOs.shown[1].right, 260);
}

TEST_F(MovieOverlayTest, RefreshReshowsDirectShowOverlaysOnly)
{
    MovieRecord* ogg = nullptr;
    const int32_t oggHandle = CreateTestMovie(&ogg);
    ogg->ogg = 1;
    ogg->overlay = 1;
    ogg->frameReady = 1;
    ogg->interfaces[kMovieOverlaySurface] = FakeInterface(kMovieOverlaySurface);
    ogg->overlayState = {0, 0, 1, 1, {}, {}};
    movie->overlayState = {5, 6, 1, 1, {}, {}};
    // Both movies get an overlay state, but refresh shows only the DirectShow one, whose x of 5
    // places it at 205.
    RefreshMovieOverlays();
    EXPECT_EQ(g_fakeMovieOs.calls, (Calls{"show"}));
    EXPECT_EQ(movie->overlayState.destination.left, 205);
    // The Ogg flag and overlay surface are cleared so the extra movie is destroyed as a plain
    // record.
    ogg->ogg = 0;
    ogg->interfaces[kMovieOverlaySurface] = nullptr;
    DestroyMovie(oggHandle);
}

}  // namespace

namespace {

// The draw area covers rows 200 to 260, so the movie from 220 to 270 loses 10 rows and its source
// bottom is 40 in each case.
TEST(MovieOverlayRects, AlignmentFromTheCapabilities)
{
    // 100 x 50 at (10, 20) in a draw area at (100, 200) that cuts the bottom 10 rows.
    const PixelRect drawArea{100, 200, 400, 260};
    const struct {
        MovieOverlayCaps caps;
        PixelRect source, destination;
    } cases[] = {
        {{}, {0, 0, 100, 40}, {110, 220, 210, 260}},
        {{0x10, 0, 16, 0, 0}, {0, 0, 96, 40}, {110, 220, 210, 260}},        // source width to 16s
        {{0x2 | 0x4, 0, 0, 8, 16}, {0, 0, 100, 40}, {104, 220, 196, 260}},  // left to 8s, width to 16s
        {{0x10, 0, 0, 0, 0}, {0, 0, 100, 40}, {110, 220, 210, 260}},        // a zero size aligns nothing
    };
    // The caps differ only in alignment. 0x10 with a size of 16 rounds the 100-pixel source width
    // down to 96, while a zero size leaves the rectangles as with no caps.
    for (const auto& c : cases) {
        PixelRect s{};
        PixelRect d{};
        EXPECT_TRUE(ComputeMovieOverlayRects(10, 20, 1, 100, 50, nullptr, drawArea, c.caps, &s, &d));
        EXPECT_EQ((std::vector<int>{s.left, s.top, s.right, s.bottom}),
                  (std::vector<int>{c.source.left, c.source.top, c.source.right, c.source.bottom}))
            << c.caps.caps;
        EXPECT_EQ((std::vector<int>{d.left, d.top, d.right, d.bottom}),
                  (std::vector<int>{c.destination.left, c.destination.top, c.destination.right, c.destination.bottom}))
            << c.caps.caps;
    }
    // A boundary that eats the whole width leaves nothing to show.
    PixelRect s{};
    PixelRect d{};
    // For a 3-pixel-wide movie, a boundary of 8 under 0x4 leaves no width, so the call returns
    // false.
    EXPECT_FALSE(
        ComputeMovieOverlayRects(0, 0, 1, 3, 50, nullptr, drawArea, MovieOverlayCaps{0x4, 0, 0, 0, 8}, &s, &d));
}

}  // namespace
