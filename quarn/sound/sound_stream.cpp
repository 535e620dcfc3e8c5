// The stream engine: a streaming sound's ring filled from its sources, an eighth of a second a
// pass ahead of the play cursor, moving from source to source and restarting them as often as
// asked, the end written and heard, and the play position that follows the cursor back to a
// loop start at each restart it passes. It works on the record and the ring that the handle
// operations found and claimed, under the sound lock they hold.
#include "quarn/sound/sound_stream.h"

namespace {

// Bytes from a forward to b on the ring.
uint32_t RingDistance(uint32_t a, uint32_t b, uint32_t ringSize) { return b >= a ? b - a : ringSize - a + b; }

// Whether the play cursor, moving from p to c, passed ring offset x (x after p, at or before c).
bool CursorPassed(uint32_t p, uint32_t c, uint32_t x, uint32_t ringSize)
{
    const uint32_t to = RingDistance(p, x, ringSize);
    return to != 0 && to <= RingDistance(p, c, ringSize);
}

// A restart written at ring offset at, where the play position goes back to start. While an
// earlier restart still lies ahead of the play cursor (a loop shorter than what is queued),
// the two are one cycle apart, as every later one is: the cycle is kept.
void WriteLoopRestart(SoundRecord* s, uint32_t at, uint32_t start)
{
    if (s->loopPointPending == 1) {
        if (s->loopCycle == 0) {
            s->loopCycle = RingDistance(s->loopPoint, at, s->ringSize);
        }
    } else {
        s->loopPoint = at;
        s->loopCycle = 0;
        s->loopPointPending = 1;
    }
    s->lastLoopPoint = at;
    s->loopStartBytes = start;
}

// What moving on from a source did.
enum StreamStep : int32_t {
    kStreamEndWritten = -1,
    kSourceRestarted = 0,  // the same source again or the next one, the play position running on
    kLoopRestarted = 1,    // back to a loop start, where the play position goes back
};

// Called when the current source gives no more data.
StreamStep AdvanceStreamSource(SoundRecord* s, LockedRegion* region, uint32_t cursor)
{
    const uint32_t align = s->format.blockAlign;
    StreamSource* source = &s->sources[s->currentSource];
    // An endless source's restarts are not counted: there is no count to reach.
    if (source->loopCount == -1) {
        WriteLoopRestart(s, RegionNextOffset(region), static_cast<uint32_t>(source->loopStartFrame) * align);
        s->sourcePosition = static_cast<int32_t>(s->loopStartBytes);
        RestartConverter(&source->converter, source->loopStartFrame);
        return kLoopRestarted;
    }
    s->plays += 1;
    if (s->plays <= source->loopCount) {
        s->sourcePosition = 0;
        RestartConverter(&source->converter, 0);
        return kSourceRestarted;
    }
    s->plays = 0;
    s->currentSource += 1;
    if (s->currentSource < s->sourceCount) {
        s->sourcePosition = 0;
        RestartConverter(&s->sources[s->currentSource].converter, 0);
        return kSourceRestarted;
    }
    s->lastSourcePassed = 1;
    if (s->playType == 3) {
        s->currentSource = 0;
        WriteLoopRestart(s, RegionNextOffset(region), 0);
        s->sourcePosition = 0;
        RestartConverter(&s->sources[0].converter, 0);
        return kLoopRestarted;
    }
    s->currentSource = s->sourceCount - 1;
    s->endWritten = 1;
    s->endPosition = RegionNextOffset(region);
    s->cursorAtEnd = cursor;
    WriteSilenceToRegion(s, region, ComputeStreamRingSizes(s->format).eighth);
    return kStreamEndWritten;
}

uint32_t RegionWritten(const LockedRegion* region) { return region->written1 + region->written2; }

// Appends count bytes to the region that repeat, with period, what it holds from index
// from on (at least one period written there): a loop's cycle copied rather than decoded
// again. The copies double, so a cycle of one frame takes a few copies, not one a frame.
void RepeatInRegion(LockedRegion* region, uint32_t from, uint32_t period, uint32_t count)
{
    RegionPart to;
    while (count != 0 && NextRegionPart(region, &to)) {
        const uint32_t written = RegionWritten(region);
        const uint32_t distance = (written - from) / period * period;
        const uint32_t source = written - distance;
        const bool inFirst = source < region->length1;
        const uint8_t* at = inFirst ? region->part1 + source : region->part2 + (source - region->length1);
        const uint32_t contiguous = inFirst ? region->length1 - source : region->written2 - (source - region->length1);
        uint32_t run = count < distance ? count : distance;
        run = run < to.room ? run : to.room;
        run = run < contiguous ? run : contiguous;
        CopyBytes(to.at, at, run);
        AdvanceRegion(&to, run);
        count -= run;
    }
}

// Fills the region with the sources' data, moving on from source to source and restarting
// them as often as asked, until left bytes are written or the end has been written. A loop
// that gives nothing from its start to its next restart (a loop start at the end, sources
// without data) plays as silence. A loop whose whole cycle went into the region since its last
// restart there is the same bytes each time round: the cycles that fit whole are copied from
// it, with their restarts noted, and the sources stand where that restart left them. The
// bytes not written.
uint32_t FillRegionFromSources(SoundRecord* s, LockedRegion* region, uint32_t left, uint32_t cursor)
{
    const uint32_t align = s->format.blockAlign;
    bool wroteSinceLoop = true;
    bool restartedHere = false;  // a loop restart was written into this region
    uint32_t lastRestart = 0;    // at this index of the region
    while (left != 0 && s->endWritten == 0) {
        StreamSource* source = &s->sources[s->currentSource];
        uint32_t request = left;
        if (source->endFrame != -1) {
            const int64_t limit = static_cast<int64_t>(source->endFrame) * align - s->sourcePosition;
            if (static_cast<int64_t>(request) > limit) {
                request = limit > 0 ? static_cast<uint32_t>(limit) : 0;
            }
        }
        const uint32_t got = request != 0 ? ReadConverterIntoRegion(region, &source->converter, request) : 0;
        if (got != 0) {
            left -= got;
            s->sourcePosition += static_cast<int32_t>(got);
            wroteSinceLoop = true;
            continue;
        }
        if (AdvanceStreamSource(s, region, cursor) != kLoopRestarted) {
            continue;
        }
        if (!wroteSinceLoop) {
            WriteSilenceToRegion(s, region, left);
            return 0;
        }
        wroteSinceLoop = false;
        const uint32_t here = RegionWritten(region);
        const uint32_t cycle = here - lastRestart;
        const uint32_t cycles = restartedHere ? left / cycle : 0;
        if (cycles != 0) {
            RepeatInRegion(region, lastRestart, cycle, cycles * cycle);
            left -= cycles * cycle;
            // The last restart of the copied cycles, which leaves the stream as the one just
            // written did, cycles further on (the cycle itself is known since that one).
            WriteLoopRestart(s, RegionNextOffset(region), s->loopStartBytes);
        }
        restartedHere = true;
        lastRestart = RegionWritten(region);
    }
    return left;
}

// Where this pass writes, from the play cursor and the queue the last write left: the queue
// ahead of the cursor in *queued, or false when more than three quarters of a second is
// queued. A cursor that ran past the write position has played everything written (an
// underrun, not a full ring): the writing goes on at the cursor.
bool TakeWritePosition(SoundRecord* s, uint32_t cursor, const StreamRingSizes& sizes, uint32_t* queued)
{
    const auto write = static_cast<uint32_t>(s->writePosition);
    const uint32_t moved = RingDistance(s->fillCursor, cursor, s->ringSize);
    const uint32_t ahead = RingDistance(s->fillCursor, write, s->ringSize);
    if (moved > ahead) {
        s->writePosition = static_cast<int32_t>(cursor);
        *queued = 0;
        return true;
    }
    *queued = ahead - moved;
    return *queued <= sizes.windowLength;
}

bool LockRegion(SoundBufferRecord* ring, uint32_t offset, uint32_t count, LockedRegion* region)
{
    *region = LockedRegion{};
    region->offset = offset;
    if (LockBufferRegion(ring, offset, count, &region->part1, &region->length1, &region->part2, &region->length2) !=
        0) {
        return false;
    }
    region->left1 = region->length1;
    region->left2 = region->part2 != nullptr ? region->length2 : 0;
    return true;
}

bool UnlockRegion(SoundBufferRecord* ring, const LockedRegion& region)
{
    return UnlockBufferRegion(ring, region.part1, region.length1, region.part2, region.length2) == 0;
}

// The new write position after written bytes, wrapped.
void MoveWritePosition(SoundRecord* s, uint32_t write)
{
    s->writePosition = static_cast<int32_t>(write >= s->ringSize ? write - s->ringSize : write);
}

}  // namespace

StreamRingSizes ComputeStreamRingSizes(const WaveFormat& format)
{
    StreamRingSizes sizes{};
    const uint32_t align = format.blockAlign;
    if (align == 0) {
        return sizes;
    }
    const uint32_t rate = format.averageBytesPerSecond;
    const uint32_t second = rate % (1u << 24);
    sizes.ringSize = (second + align - 1) / align * align;
    sizes.eighth = static_cast<uint32_t>(static_cast<int32_t>(rate >> 3) / static_cast<int32_t>(align)) * align;
    const uint32_t threeQuarters = (rate * 192) >> 8;
    sizes.firstFill = threeQuarters / align * align;
    sizes.windowLength = (threeQuarters + align - 1) / align * align;
    return sizes;
}

void WriteSilenceToRegion(const SoundRecord* sound, LockedRegion* region, uint32_t count)
{
    const int fill = sound->format.bitsPerSample == 8 ? 127 : 0;
    RegionPart part;
    while (count > 0 && NextRegionPart(region, &part)) {
        const uint32_t k = count < part.room ? count : part.room;
        FillBytes(part.at, fill, k);
        AdvanceRegion(&part, k);
        count -= k;
    }
}

void RewindStream(SoundRecord* s, bool endToo)
{
    if (endToo) {
        s->endWritten = 0;
    } else {
        s->lastSourcePassed = 0;
    }
    s->sourcePosition = 0;
    s->playPosition = 0;
    s->loopPointPending = 0;
    s->plays = 0;
    s->currentSource = 0;
    s->refillArmed = 0;
}

int32_t ArmStream(SoundRecord* s, SoundBufferRecord* ring)
{
    SetBufferCursor(ring, 0);
    const int32_t align = s->format.blockAlign != 0 ? s->format.blockAlign : 1;
    s->writePosition = kWriteNotFilled;
    s->lastCursor = 0;
    s->fillCursor = 0;
    s->endWritten = 0;
    RestartConverter(&s->sources[s->currentSource].converter, s->sourcePosition / align);
    s->refillArmed = 1;
    RefillStream(s, ring);
    // A ring without its first fill would play what it held before: the stream is not armed,
    // and the next start arms it again from the same place.
    if (s->writePosition == kWriteNotFilled) {
        s->refillArmed = 0;
        return -1;
    }
    return 0;
}

int32_t RefillStream(SoundRecord* s, SoundBufferRecord* ring)
{
    const StreamRingSizes sizes = ComputeStreamRingSizes(s->format);
    const uint32_t align = s->format.blockAlign;
    const uint32_t rate = s->format.averageBytesPerSecond;
    if (align == 0 || rate == 0 || s->ringSize == 0) {
        return -1;
    }
    // One read of the play cursor serves the pass: the play position follows it, and where
    // and how much the pass writes go by it. A pass that cannot tell where the cursor stands
    // writes nothing: the queue ahead of it holds more than the pass would have written, and
    // a place taken for the cursor would have the pass write over sound not yet played.
    uint32_t cursor = 0;
    const bool cursorKnown = ReadBufferPlayCursor(ring, &cursor) == 0;
    if (cursorKnown) {
        FollowStreamCursor(s, ring, cursor);
    }

    uint32_t amount = sizes.eighth;
    uint32_t queued = 0;
    int32_t failed = 0;
    const bool draining = s->endWritten == 1;
    if (!cursorKnown && s->writePosition != kWriteNotFilled) {
        return -1;
    }
    if (draining) {
        // The end is heard once the cursor has moved beyond it, counted from where the cursor
        // stood when the end was written: an end written at the cursor itself (nothing was
        // queued, as after an underrun) and a cursor that went round the ring's end since
        // are both seen.
        const uint32_t atEnd = s->cursorAtEnd;
        if (RingDistance(atEnd, cursor, s->ringSize) > RingDistance(atEnd, s->endPosition, s->ringSize)) {
            HaltBufferPlayback(ring);
            RewindStream(s, true);
            return 0;
        }
        if (!TakeWritePosition(s, cursor, sizes, &queued)) {
            return -1;
        }
    } else if (s->writePosition == kWriteNotFilled) {
        // The first fill, from the ring's start, where the arming put the cursor, before the
        // ring plays.
        cursor = 0;
        amount = sizes.firstFill;
    } else if (!IsBufferPlaying(ring, &failed)) {
        return failed != 0 ? -1 : 0;
    } else {
        if (!TakeWritePosition(s, cursor, sizes, &queued)) {
            return -1;
        }
        const uint32_t inUnits = (queued << 9) / rate;  // the queue in 1/512 s
        if (inUnits < 192) {
            amount = (((192 - inUnits) * rate) >> 9) / align * align;
        }
    }

    const uint32_t from = s->writePosition == kWriteNotFilled ? 0 : static_cast<uint32_t>(s->writePosition);
    LockedRegion region{};
    if (!LockRegion(ring, from, amount, &region)) {
        return -1;
    }
    // Once the end is written, an eighth of silence a pass follows it until it is heard.
    uint32_t left = 0;
    if (draining) {
        WriteSilenceToRegion(s, &region, amount);
    } else {
        left = FillRegionFromSources(s, &region, amount, cursor);
    }
    const bool unlocked = UnlockRegion(ring, region);
    s->fillCursor = cursor;
    MoveWritePosition(s, from + amount - left);
    return unlocked ? 0 : -1;
}

void FollowStreamCursor(SoundRecord* s, SoundBufferRecord* ring, uint32_t cursor)
{
    uint32_t c = cursor;
    if (c == kReadCursor && ReadBufferPlayCursor(ring, &c) != 0) {
        return;
    }
    const uint32_t p = s->lastCursor;
    const uint32_t size = s->ringSize;
    if (c == p) {
        return;
    }
    s->lastCursor = c;
    if (s->loopPointPending == 0 || !CursorPassed(p, c, s->loopPoint, size)) {
        s->playPosition += RingDistance(p, c, size);
        return;
    }
    // Past a restart: the play position counts from its loop start. Restarts lie one cycle
    // apart up to the last one written; the next one ahead of the cursor is kept.
    const uint32_t since = RingDistance(s->loopPoint, c, size);
    if (s->loopCycle == 0 || CursorPassed(p, c, s->lastLoopPoint, size)) {
        const uint32_t last = s->loopCycle == 0 ? s->loopPoint : s->lastLoopPoint;
        s->playPosition = s->loopStartBytes + RingDistance(last, c, size);
        s->loopPointPending = 0;
        return;
    }
    s->playPosition = s->loopStartBytes + since % s->loopCycle;
    uint32_t next = s->loopPoint + (since / s->loopCycle + 1) * s->loopCycle;
    next %= size;
    if (RingDistance(c, next, size) > RingDistance(c, s->lastLoopPoint, size)) {
        next = s->lastLoopPoint;
    }
    s->loopPoint = next;
}
