// The converters' common part: the table of kinds and the start that ends every kind's open;
// the reads that hand out a work buffer that each kind refills in blocks, the fill of a ring
// buffer's locked region straight from it, the seek and the release; and the kind of PCM held
// in memory.
#include "quarn/sound/converter_kinds.h"

namespace {

int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }

// PCM in memory is handed out where it lies: the refill marks out the next block of the data
// (its count, the work buffer's size at most) without copying it into the work buffer, which
// would only be copied out again.
int32_t TakeMemoryPcm(SoundConverter* c)
{
    MemoryPcmState& m = c->memory;
    if (m.position >= m.size) {
        return -1;
    }
    const int32_t count = Smaller(c->workSize, m.size - m.position);
    c->workLeft = count;
    m.position += count;
    return 0;
}

// Where the next byte to hand out lies: in the work buffer at its read offset, or for PCM in
// memory in the data itself, the bytes left of the block ending at its read position.
const uint8_t* NextInWorkBuffer(const SoundConverter* c) { return c->work + c->workOffset; }
const uint8_t* NextInMemoryPcm(const SoundConverter* c) { return c->memory.data + (c->memory.position - c->workLeft); }

int32_t SeekMemoryPcm(SoundConverter* c, int32_t frame)
{
    const int32_t target = frame * c->output.blockAlign;
    c->memory.position = Smaller(target, c->memory.size);
    c->position = target;
    c->workLeft = 0;
    c->workOffset = 0;
    return 0;
}

int32_t FreeMemoryPcm(SoundConverter* c)
{
    FreeTrackedMemory(c->memory.data);
    c->memory.data = nullptr;
    return 0;
}

int64_t MemoryPcmEnd(const SoundConverter* c) { return c->memory.size; }

int32_t ReleaseNothing(SoundConverter*) { return 0; }

// The kind that knows no end of its data short of what a stream of 32-bit positions holds:
// the compressed kind learns it only by converting up to it.
int64_t NoKnownEnd(const SoundConverter*) { return INT32_MAX; }

// What differs between the kinds, one row a kind in the order of their names. A move among the
// bytes the work buffer holds never reaches a kind's seek: the common move makes it, for all.
constexpr ConverterKindCalls kConverterKinds[] = {
    {kConvertPcmStream, ReadPcmBlock, SeekPcmSource, ReleaseNothing, NextInWorkBuffer, PcmStreamEnd},
    {kConvertAcm, ConvertAcmBlock, SeekAcmSource, FreeAcmConverter, NextInWorkBuffer, NoKnownEnd},
    {kConvertVorbis, ReadVorbisPcm, SeekVorbisPcm, CloseVorbisSource, NextInWorkBuffer, VorbisEnd},
    {kConvertMemoryPcm, TakeMemoryPcm, SeekMemoryPcm, FreeMemoryPcm, NextInMemoryPcm, MemoryPcmEnd},
};

constexpr bool EveryKindHasItsRow()
{
    if (sizeof kConverterKinds / sizeof kConverterKinds[0] != kConverterKindCount) {
        return false;
    }
    for (int32_t kind = 0; kind < kConverterKindCount; ++kind) {
        if (kConverterKinds[kind].kind != kind) {
            return false;
        }
    }
    return true;
}
static_assert(EveryKindHasItsRow(), "kConverterKinds holds one row for each SoundConverterKind, in its order");

// The calls of the converter's kind; null for a kind that does not exist, which no operation
// takes for an end of its data.
const ConverterKindCalls* KindOf(const SoundConverter* c)
{
    return c->kind >= 0 && c->kind < kConverterKindCount ? &kConverterKinds[c->kind] : nullptr;
}

}  // namespace

int32_t StartConverter(SoundConverter* c, SoundConverterKind kind, int32_t workSize, const wchar_t* refusal)
{
    c->work = static_cast<uint8_t*>(
        AllocTrackedMemory(static_cast<uint32_t>(workSize), __FILE__, static_cast<uint16_t>(__LINE__)));
    if (c->work == nullptr) {
        kConverterKinds[kind].release(c);
        AppendLog(refusal);
        return -1;
    }
    c->kind = kind;
    c->workSize = workSize;
    c->workLeft = 0;
    c->workOffset = 0;
    c->position = 0;
    c->ended = 0;
    c->inUse = 1;
    return 0;
}

uint32_t RegionNextOffset(const LockedRegion* region)
{
    if (region->left1 > 0 || region->length2 == 0) {
        return region->offset + region->length1 - region->left1;
    }
    return region->length2 - region->left2;
}

bool NextRegionPart(LockedRegion* region, RegionPart* part)
{
    if (region->left1 > 0) {
        *part = {region->part1 + region->written1, region->left1, &region->left1, &region->written1};
    } else if (region->left2 > 0) {
        *part = {region->part2 + region->written2, region->left2, &region->left2, &region->written2};
    } else {
        return false;
    }
    return true;
}

void AdvanceRegion(const RegionPart* part, uint32_t bytes)
{
    *part->left -= bytes;
    *part->written += bytes;
}

int32_t ReadConverter(SoundConverter* c, void* destination, int32_t count)
{
    const ConverterKindCalls* kind = KindOf(c);
    if (c->inUse == 0 || kind == nullptr) {
        return -1;
    }
    if (c->ended == 1 || count <= 0) {
        return 0;
    }
    auto* out = static_cast<uint8_t*>(destination);
    int32_t delivered = 0;
    while (count != 0) {
        if (c->workLeft <= 0) {
            if (kind->refill(c) != 0) {
                c->ended = 1;
                return delivered;
            }
            c->workOffset = 0;
        }
        const int32_t take = Smaller(count, c->workLeft);
        const uint8_t* from = kind->next(c);
        CopyBytes(out + delivered, from, static_cast<uint32_t>(take));
        c->workLeft -= take;
        c->workOffset += take;
        // 32-bit unsigned, as a position counts: a read past 2^31 bytes wraps, never overflows.
        c->position = static_cast<int32_t>(static_cast<uint32_t>(c->position) + static_cast<uint32_t>(take));
        delivered += take;
        count -= take;
    }
    return delivered;
}

uint32_t ReadConverterIntoRegion(LockedRegion* region, SoundConverter* converter, uint32_t count)
{
    uint32_t total = 0;
    RegionPart part;
    while (count != 0 && NextRegionPart(region, &part)) {
        const uint32_t want = count < part.room ? count : part.room;
        const int32_t got = ReadConverter(converter, part.at, static_cast<int32_t>(want));
        if (got <= 0) {
            break;
        }
        AdvanceRegion(&part, static_cast<uint32_t>(got));
        count -= static_cast<uint32_t>(got);
        total += static_cast<uint32_t>(got);
    }
    return total;
}

namespace {

// The seek's body: near, a move of less than 16 bytes changes nothing, the ended flag
// included; otherwise the converter always moves.
int32_t MoveConverter(SoundConverter* c, int32_t frame, bool near)
{
    const ConverterKindCalls* kind = KindOf(c);
    if (kind == nullptr) {
        return -1;
    }
    // Byte positions are formed 64 bits wide: a frame far out multiplied by the block align,
    // or its distance from the position, does not fit 32 bits. A frame before the data reads
    // from its first byte; one whose bytes lie beyond what the kind's data holds is refused,
    // and the converter stays as it was.
    const int64_t align = c->output.blockAlign;
    int64_t target = static_cast<int64_t>(frame) * align;
    if (target < 0) {
        target = 0;
    }
    if (target > kind->end(c)) {
        return -1;
    }
    const int64_t distance = target - c->position;
    if (near && distance > -16 && distance < 16) {
        return 0;
    }
    // A target among the bytes the work buffer holds, those handed out of it and those left,
    // is reached by the read offset alone: a short loop restarts many times a pass, and the
    // kind's own seek reopens, seeks or decodes again each time. The end of those bytes is
    // where the kind reads on, unless the input ran out there (a kind may have read past).
    const int64_t first = static_cast<int64_t>(c->position) - c->workOffset;
    const int64_t last = static_cast<int64_t>(c->position) + c->workLeft;
    if (target >= first && (target < last || (target == last && c->ended == 0))) {
        c->workOffset += static_cast<int32_t>(distance);
        c->workLeft -= static_cast<int32_t>(distance);
        c->position = static_cast<int32_t>(target);
        c->ended = 0;
        return 0;
    }
    const int32_t within = align > 0 ? static_cast<int32_t>(target / align) : 0;
    if (kind->seek(c, within) != 0) {
        return -1;
    }
    c->ended = 0;
    return 0;
}

}  // namespace

int32_t SeekConverter(SoundConverter* c, int32_t frame) { return MoveConverter(c, frame, true); }

int32_t RestartConverter(SoundConverter* c, int32_t frame)
{
    if (MoveConverter(c, frame, false) == 0) {
        return 0;
    }
    // Nothing lies there to hand out: the source has given all it had, as the compressed
    // kind's, which finds its end only by converting up to it, has.
    if (KindOf(c) != nullptr) {
        c->ended = 1;
    }
    return -1;
}

int32_t ReleaseConverter(SoundConverter* c)
{
    const ConverterKindCalls* kind = KindOf(c);
    if (c->inUse == 0 || kind == nullptr) {
        return -1;
    }
    FreeTrackedMemory(c->work);
    c->work = nullptr;
    kind->release(c);
    c->inUse = 0;
    return 0;
}
