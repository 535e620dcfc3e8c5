// Movie handles: destroy, the per-draw frame update on the DirectShow and the Ogg paths,
// suspend and resume with the window, and the DirectDraw overlay. The system calls go through
// movie_os.h.
#include "quarn/sound/movie.h"

#include <cmath>
#include <cstring>

#include "quarn/core/core.h"
#include "quarn/sound/movie_os.h"
#include "quarn/sound/sound_handle.h"

namespace {
FixedHandleTable<kMovieCapacity> s_movieTable{kHandleTypeMovie, kSlotFirstFree};

// Returns nullptr when the handle's check part does not match the record, just as for a missing
// slot.
MovieRecord* FindMovie(int32_t handle)
{
    auto* movie = FindHandleRecordAs<MovieRecord>(s_movieTable.get(), handle);
    if (movie == nullptr || movie->check != static_cast<uint32_t>(HandleCheckOf(handle))) {
        return nullptr;
    }
    return movie;
}

IUnknown* MediaControlOf(const MovieRecord* movie) { return movie->interfaces[kMovieMediaControl]; }
IUnknown* MediaSeekingOf(const MovieRecord* movie) { return movie->interfaces[kMovieMediaSeeking]; }
IUnknown* OverlaySurfaceOf(const MovieRecord* movie) { return movie->interfaces[kMovieOverlaySurface]; }

// Does nothing when the movie has no overlay surface.
void HideOverlay(const MovieRecord* movie)
{
    if (IUnknown* surface = OverlaySurfaceOf(movie)) {
        CurrentMovieOsApi()->updateOverlay(surface, nullptr, nullptr, kOverlayHide);
    }
}

// The order in which destroy lets the interfaces go: the overlay's neighbours first, the
// filter graph itself last.
constexpr int32_t kReleaseOrder[kMovieInterfaceCount] = {7, kMovieOverlaySurface, 5, 4, 3, 2, 1, 12, kMovieMediaSeeking,
                                                         8, kMovieMediaControl,   9, 0};

// Every interface once: a row left out would be filled with 0 and release the graph twice.
constexpr bool NamesEveryInterfaceOnce(const int32_t (&order)[kMovieInterfaceCount])
{
    // Runs at compile time through the static_assert below. It rejects any index that is out of
    // range or repeated.
    bool seen[kMovieInterfaceCount] = {};
    for (int32_t index : order) {
        if (index < 0 || index >= kMovieInterfaceCount || seen[index]) return false;
        seen[index] = true;
    }
    return true;
}
static_assert(NamesEveryInterfaceOnce(kReleaseOrder));

// A new frame from the receiver is taken only once, because its flag is cleared here. The frame is
// handed to the callback, and only if one is set. The movie then ends or loops once the seeking
// position reaches stopPosition.
void AdvanceDirectShowMovie(MovieRecord* movie)
{
    const MovieOsApi* os = CurrentMovieOsApi();
    MovieFrameReceiver* receiver = movie->frameReceiver;
    if (receiver != nullptr && receiver->newFrame != 0) {
        receiver->newFrame = 0;
        if (movie->frameCallback != nullptr) {
            // The frame image lends the receiver's buffer from here on.
            if (movie->ownsFramePixels != 0) {
                FreeTrackedMemory(movie->frameImage.pixels);
                movie->ownsFramePixels = 0;
            }
            movie->frameImage.width = receiver->frameWidth;
            movie->frameImage.height = receiver->frameHeight;
            movie->frameImage.pitch = receiver->framePitch;
            movie->frameImage.pixels = static_cast<uint8_t*>(receiver->frameBuffer);
            SetupRgb888Format(&movie->frameImage.format);
            movie->currentFrameImage = &movie->frameImage;
            movie->frameCallback(movie, movie->callbackUserData);
        }
    }
    IUnknown* seeking = MediaSeekingOf(movie);
    IUnknown* control = MediaControlOf(movie);
    // Without both interfaces the end of the movie cannot be seen, nor a loop started.
    if (seeking == nullptr || control == nullptr) {
        return;
    }
    // Playback is still short of stopPosition, so there is nothing more to do this draw.
    if (os->currentPosition(seeking) < movie->stopPosition) {
        return;
    }
    // A looping movie rewinds and runs again. Otherwise playing is cleared and stopped is set,
    // which ResumeSuspendedMovies then skips.
    if ((movie->playMode & kMoviePlayLoop) != 0) {
        os->rewind(seeking);
        os->run(control);
    } else {
        movie->playing = 0;
        movie->stopped = 1;
    }
}

// The elapsed time comes from the movie's sound when it has one, or else from the clock since
// startTime. The due frame is reached by skipping forward from the decoder's current frame.
void AdvanceOggMovie(MovieRecord* movie)
{
    OggVideoDecoder* decoder = movie->decoder;
    if (decoder != nullptr && movie->stopped == 0) {
        OggVideoInfo info{};
        GetOggVideoInfo(decoder, &info);
        const bool loops = (movie->playMode & kMoviePlayLoop) != 0;
        const bool hasSound = movie->movieSound != -1;
        const int64_t elapsed = hasSound ? MovieSoundElapsedUs(MeasureSoundPlayMs(movie->movieSound))
                                         : CurrentMovieOsApi()->readClock() - movie->startTime;
        // A movie timed by its sound stays on its last frame; the sound decides when it ends.
        const int32_t frame = ChooseDueOggFrame(elapsed, info.framesPerSecond, info.frameCount, loops && !hasSound);
        if (frame >= 0) {
            const int32_t current = GetOggVideoFrame(decoder);
            if (frame != current) {
                // Going backwards wraps through the end of the movie. For example, with frameCount
                // 10, current 8 and due frame 2, the step is 10 - 8 + 2 = 4.
                const int32_t step = frame > current ? frame - current : info.frameCount - current + frame;
                SkipOggVideoFrames(decoder, step);
            }
            // Only a movie that neither loops nor has sound stops itself, and only once the
            // decoder really stands on the last frame.
            if (frame == GetOggVideoFrame(decoder) && frame == info.frameCount - 1 && !loops && !hasSound) {
                movie->playing = 0;
                movie->stopped = 1;
            }
        }
    }
    // Without a decoding thread the due frame is decoded here, before the callback shows it.
    if (decoder != nullptr && decoder->thread == nullptr && decoder->readyFlags[1] == 0) {
        DecodeOggVideoFrame(decoder);
    }
    // frameReady is set after the first callback. ShowMovieOverlay waits for it.
    if (movie->frameCallback != nullptr) {
        movie->frameCallback(movie, movie->callbackUserData);
        movie->frameReady = 1;
    }
}

}  // namespace

// Incremented outside this file and decremented once per DestroyMovie.
int32_t g_openMovieCount;

HandleTable* MovieTable() { return s_movieTable.get(); }

int64_t MovieSoundElapsedUs(int32_t playMs) { return static_cast<int64_t>(playMs) * 1000; }

// Invalid frame data gives -1, and a negative or NaN time gives frame 0. For example, 2,500,000 us
// at 24 fps makes frame 60 due. With frameCount 50, wrapping gives 60 % 50 = 10; without wrapping
// the result holds at 49.
int32_t ChooseDueOggFrame(int64_t elapsedUs, double framesPerSecond, int32_t frameCount, bool wrap)
{
    if (frameCount < 1 || !(framesPerSecond > 0) || !std::isfinite(framesPerSecond)) {
        return -1;
    }
    const double due = std::trunc(static_cast<double>(elapsedUs) * framesPerSecond / 1000000.0);
    if (!(due >= 0)) {
        return 0;
    }
    if (due < frameCount) {
        return static_cast<int32_t>(due);
    }
    if (!wrap) {
        return frameCount - 1;
    }
    // Past the range of a 64-bit count only the remainder in double precision is left.
    return static_cast<int32_t>(due < 9.0e18 ? static_cast<int64_t>(due) % frameCount : std::fmod(due, frameCount));
}

// The Ogg parts go first: the file, then the decoder, then the sound. After that come the
// temporary file, the overlay (hidden), the owned pixels and the interfaces in kReleaseOrder. The
// event handle and the table slot come last.
int32_t DestroyMovie(int32_t handle)
{
    MovieRecord* movie = FindMovie(handle);
    if (movie == nullptr) {
        return -1;
    }
    const MovieOsApi* os = CurrentMovieOsApi();
    if (movie->ogg != 0) {
        if (movie->movieFile != 0) {
            CloseFileThroughTable(movie->movieFile);
            movie->movieFile = 0;
        }
        if (movie->decoder != nullptr) {
            CloseOggVideoDecoder(movie->decoder);
        }
        DestroySoundHandle(movie->movieSound, 0);
        movie->decoder = nullptr;
        movie->movieSound = -1;
        movie->ogg = 0;
    }
    if (movie->tempFile == 1) {
        os->deleteFile(movie->tempFilePath);
        movie->tempFile = 0;
    }
    if (movie->overlay == 1) {
        HideOverlay(movie);
    }
    // Pixels are freed only when the movie owns them. Otherwise they belong to the frame receiver,
    // and only the pointer is cleared.
    if (movie->ownsFramePixels != 0) {
        FreeTrackedMemory(movie->frameImage.pixels);
    }
    movie->frameImage.pixels = nullptr;
    // Each entry is set to null after its release, so no interface is released twice.
    for (int32_t index : kReleaseOrder) {
        if (movie->interfaces[index] != nullptr) {
            os->release(movie->interfaces[index]);
            movie->interfaces[index] = nullptr;
        }
    }
    if (movie->event != nullptr) {
        os->closeHandle(movie->event);
    }
    RemoveHandleRecord(MovieTable(), handle);
    FreeTrackedMemory(movie);
    --g_openMovieCount;
    return 0;
}

// Gives 0 even for an unknown handle, so a draw loop can call it without checking.
int32_t AdvanceMovieFrame(int32_t handle)
{
    MovieRecord* movie = FindMovie(handle);
    if (movie == nullptr) {
        return 0;
    }
    if (movie->ogg != 0) {
        AdvanceOggMovie(movie);
    } else {
        AdvanceDirectShowMovie(movie);
    }
    return 0;
}

// Returns 0 at once for a movie that is already stopped. A nonzero keepPlaying leaves playing at
// 1, which is what ResumeSuspendedMovies looks for.
int32_t SuspendMovie(int32_t handle, uint32_t keepPlaying)
{
    MovieRecord* movie = FindMovie(handle);
    if (movie == nullptr) {
        return -1;
    }
    if (movie->stopped == 1) {
        return 0;
    }
    if (movie->ogg != 0) {
        HaltSoundHandle(movie->movieSound);
        // stopped is still 0 here, so this draws the frame due at the moment the sound halts.
        AdvanceMovieFrame(handle);
    } else {
        IUnknown* control = MediaControlOf(movie);
        if (control == nullptr) {
            return 0;
        }
        CurrentMovieOsApi()->pause(control);
    }
    movie->stopped = 1;
    if (keepPlaying == 0) {
        movie->playing = 0;
    }
    return 0;
}

// Slots whose handle comes out negative are skipped. Every movie is suspended with keepPlaying 1,
// so it can resume later.
int32_t SuspendAllMovies()
{
    for (int32_t slot = 0; slot < kMovieCapacity; ++slot) {
        const int32_t handle = HandleOfSlot(MovieTable(), slot);
        if (handle >= 0) {
            SuspendMovie(handle, 1);
        }
    }
    return 0;
}

// Restarts only the movies that were stopped while still marked playing, which is what
// SuspendMovie with keepPlaying leaves behind.
int32_t ResumeSuspendedMovies()
{
    const MovieOsApi* os = CurrentMovieOsApi();
    for (int32_t slot = 0; slot < kMovieCapacity; ++slot) {
        MovieRecord* movie = FindMovie(HandleOfSlot(MovieTable(), slot));
        if (movie == nullptr || movie->stopped == 0 || movie->playing == 0) {
            continue;
        }
        // A play mode of 0 is replaced by 1, and that value is stored back into the movie.
        const uint32_t mode = movie->playMode != 0 ? movie->playMode : 1;
        if (movie->ogg != 0) {
            // The current frame is due now.
            movie->startTime = os->readClock();
            if (movie->decoder != nullptr) {
                OggVideoInfo info{};
                GetOggVideoInfo(movie->decoder, &info);
                if (info.framesPerSecond > 0) {
                    // The frame rate comes from the file and may be tiny: the step back stays
                    // within what the clock arithmetic of the frame choice can take.
                    constexpr int64_t kLongestStepBackUs = int64_t{1} << 62;
                    // For example, at 25 fps on frame 100, trunc(40000) * 100 = 4,000,000 us is
                    // taken off startTime. ChooseDueOggFrame then picks frame 100 straight away.
                    const double back = std::trunc(1000000.0 / info.framesPerSecond) * GetOggVideoFrame(movie->decoder);
                    movie->startTime -= back < static_cast<double>(kLongestStepBackUs) ? static_cast<int64_t>(back)
                                                                                       : kLongestStepBackUs;
                }
            }
            StartSoundHandle(movie->movieSound, static_cast<int32_t>(mode), 0);
        } else if (IUnknown* control = MediaControlOf(movie)) {
            os->run(control);
        }
        movie->stopped = 0;
        movie->playMode = mode;
        movie->playing = 1;
    }
    return 0;
}

// The destination is clipped first in draw-area coordinates, then moved onto the screen, then
// clamped to the draw area. For example, x 10, magnification 2, width 100 and a draw area from 100
// to 250 give d from 110 to 310 and c from 110 to 250. That cuts (310 - 250) / 2 = 30 source
// pixels, so the source right edge becomes 70. Returns false when nothing is left to show.
bool ComputeMovieOverlayRects(int32_t x, int32_t y, int32_t magnification, int32_t width, int32_t height,
                              const PixelRect* clip, const PixelRect& drawArea, const MovieOverlayCaps& caps,
                              PixelRect* source, PixelRect* destination)
{
    PixelRect s{0, 0, width, height};
    int32_t sourceWidth = width;
    PixelRect d{x, y, x + width * magnification, y + height * magnification};
    PixelRect c = d;
    int32_t destinationWidth = width * magnification;
    bool shown = true;
    if (clip != nullptr) {
        ClampRectInsideRect(&c, clip);
    }
    d.left += drawArea.left;
    d.right += drawArea.left;
    d.top += drawArea.top;
    d.bottom += drawArea.top;
    c.left += drawArea.left;
    c.right += drawArea.left;
    c.top += drawArea.top;
    c.bottom += drawArea.top;
    ClampRectInsideRect(&c, &drawArea);
    // A clip with no area is still computed through, but the result is reported as hidden.
    if (c.left == c.right || c.top == c.bottom) {
        shown = false;
    }
    // What the clipping cut off, in source pixels.
    if (c.left > d.left) {
        const int32_t cut = (c.left - d.left) / magnification;
        s.left += cut;
        sourceWidth -= cut;
    }
    if (c.right < d.right) {
        const int32_t cut = (d.right - c.right) / magnification;
        s.right -= cut;
        sourceWidth -= cut;
    }
    if (c.top > d.top) {
        s.top += (c.top - d.top) / magnification;
    }
    if (c.bottom < d.bottom) {
        s.bottom -= (d.bottom - c.bottom) / magnification;
    }
    // Each alignment step runs only when its capability bit is set and its step is nonzero. This
    // keeps the modulo away from zero.
    if ((caps.caps & 8) != 0 && caps.alignBoundarySource != 0) {
        const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(s.left) % caps.alignBoundarySource);
        s.left -= r;
        sourceWidth -= r;
    }
    if ((caps.caps & 0x10) != 0 && caps.alignSizeSource != 0) {
        s.right -= static_cast<int32_t>(static_cast<uint32_t>(sourceWidth) % caps.alignSizeSource);
    }
    if ((caps.caps & 2) != 0 && caps.alignBoundaryDestination != 0) {
        const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(c.left) % caps.alignBoundaryDestination);
        c.left -= r;
        destinationWidth -= r;
    }
    if ((caps.caps & 4) != 0 && caps.alignSizeDestination != 0) {
        const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(destinationWidth) % caps.alignSizeDestination);
        c.right -= r;
        destinationWidth -= r;
    }
    if (destinationWidth < 1) {
        shown = false;
    }
    *source = s;
    *destination = c;
    return shown;
}

// Returns -1 for an unknown handle. A movie without an overlay, without a first frame, or with a
// magnification below 1 gives 0 and changes nothing.
int32_t ShowMovieOverlay(int32_t x, int32_t y, int32_t magnification, int32_t handle, uint32_t shown)
{
    MovieRecord* movie = FindMovie(handle);
    if (movie == nullptr) {
        return -1;
    }
    // A magnification below 1 has no size to show at.
    if (movie->overlay != 1 || movie->frameReady == 0 || magnification < 1) {
        return 0;
    }
    const MovieOsApi* os = CurrentMovieOsApi();
    PixelRect clipBox{};
    const PixelRect* clip = nullptr;
    if (os->isWindowed() != 0) {
        const int32_t kind = os->windowClipBox(&clipBox);
        // Window clip kinds 1 and 3 hide the overlay, kind 2 clips it to the returned box, and any
        // other kind leaves it unclipped.
        if (kind == 1 || kind == 3) {
            shown = 0;
        } else if (kind == 2) {
            clip = &clipBox;
        }
    }
    PixelRect drawArea{};
    os->drawAreaScreenRect(&drawArea);
    PixelRect source{};
    PixelRect destination{};
    // The system's DirectDraw capability record is all zero: no alignment.
    const MovieOverlayCaps caps{};
    if (!ComputeMovieOverlayRects(x, y, magnification, movie->width, movie->height, clip, drawArea, caps, &source,
                                  &destination)) {
        shown = 0;
    }
    MovieOverlayState& state = movie->overlayState;
    IUnknown* surface = OverlaySurfaceOf(movie);
    auto same = [](const PixelRect& a, const PixelRect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    if (shown == 0) {
        source = PixelRect{};
        destination = PixelRect{};
        HideOverlay(movie);
    } else if (state.shown != shown || !same(state.source, source) || !same(state.destination, destination)) {
        if (surface != nullptr) {
            os->updateOverlay(surface, &source, &destination, kOverlayShow);
        }
    }
    // Stored even when the overlay is hidden, so that RefreshMovieOverlays can replay the same
    // position and magnification.
    state.x = x;
    state.y = y;
    state.magnification = magnification;
    state.shown = shown;
    state.source = source;
    state.destination = destination;
    return 0;
}

// Replays the last overlay request of each DirectShow movie that has an overlay. Ogg movies are
// skipped.
int32_t RefreshMovieOverlays()
{
    for (int32_t slot = 0; slot < kMovieCapacity; ++slot) {
        const int32_t handle = HandleOfSlot(MovieTable(), slot);
        const MovieRecord* movie = FindMovie(handle);
        if (movie == nullptr || movie->ogg != 0 || movie->overlay != 1) {
            continue;
        }
        const MovieOverlayState& s = movie->overlayState;
        ShowMovieOverlay(s.x, s.y, s.magnification, handle, s.shown);
    }
    return 0;
}
