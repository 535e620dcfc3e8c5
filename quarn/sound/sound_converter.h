// The converters that turn a source's data into PCM (plain and in-memory PCM, WAVE through the
// ACM, Ogg Vorbis), and the locked region of a ring buffer they write into. Portable: the data
// comes through the library's stream tables, so all of this builds and is tested natively too.
#pragma once

#include <cstdint>

#include "quarn/core/core.h"
#include "quarn/core/files.h"
#include "quarn/sound/sound_state.h"

// The writable range of a ring buffer that one lock gives, in up to two parts; the second
// part, when there is one, starts at ring offset 0. The writers keep the counts.
struct LockedRegion {
    uint32_t offset;
    uint8_t* part1;
    uint8_t* part2;
    uint32_t length1;
    uint32_t length2;
    uint32_t written1;
    uint32_t written2;
    uint32_t left1;
    uint32_t left2;
};

// The ring offset at which the next byte written into the region lands.
uint32_t RegionNextOffset(const LockedRegion* region);

// Where the region takes its next bytes: the first part while it has room, then the second.
struct RegionPart {
    uint8_t* at;     // the next byte to write
    uint32_t room;   // bytes left in this part
    uint32_t* left;  // the part's counts, which the writer advances with AdvanceRegion
    uint32_t* written;
};
// False when both parts are full.
bool NextRegionPart(LockedRegion* region, RegionPart* part);
void AdvanceRegion(const RegionPart* part, uint32_t bytes);

enum SoundConverterKind : int32_t {
    kConvertPcmStream = 0,
    kConvertAcm = 1,
    kConvertVorbis = 2,
    kConvertMemoryPcm = 3,
    kConverterKindCount = 4,
};

// Each kind's own state, beside the state all kinds share.
// Kind 0, plain PCM read from the stream (sound_wave.cpp).
struct PcmStreamState {
    int32_t dataStart;  // stream offset of the first PCM byte
    int32_t dataSize;   // bytes of PCM
};
// Kind 1, compressed WAVE through the system's ACM (sound_acm.cpp): the compressed data held
// whole, a main ACM stream that delivers and a stand-by one that trails it, kept near the
// stand-by target so that a seek back there only converts forward from it.
struct AcmState {
    void* sourceFormat;  // owned: the data's WAVEFORMATEX with its extra bytes
    uintptr_t main;
    uintptr_t standby;
    uint8_t* compressed;  // owned
    int32_t compressedSize;
    int32_t mainPosition;
    int32_t standbyPosition;
    int32_t standbyProduced;
    uint8_t* scratch;  // owned, the stand-by's output, at least the work buffer's size
    int32_t standbyTarget;
};
// Kind 2, Ogg Vorbis (sound_vorbis.cpp): the decoder's state, opened over the stream.
struct VorbisState {
    int32_t open;
    void* file;
    int32_t sampleWordSize;  // 1 for 8-bit samples, 2 for 16-bit
    // The frames of the links from the first on that have its format: a chained file ends at
    // the first link of another format, whose samples are no frames of the output.
    int64_t frames;
};
// Kind 3, PCM held in memory (sound_convert.cpp), handed out where it lies.
struct MemoryPcmState {
    uint8_t* data;  // owned
    int32_t size;
    int32_t position;
};

// Hands out one source's PCM in any byte counts through a work buffer that its kind refills.
struct SoundConverter {
    int32_t inUse;
    int32_t ended;  // the input ran out while bytes were wanted; reads give 0 until a seek
    int32_t kind;
    StreamFunctionTable stream;
    StreamHandle streamHandle;
    WaveFormat output;  // the PCM delivered; its block align turns frames into bytes
    uint8_t* work;      // owned
    int32_t workSize;
    int32_t workLeft;    // bytes of the work buffer still to hand out, from workOffset on
    int32_t workOffset;  // those before it were handed out; a move back among them reads them again
    int32_t position;    // PCM bytes handed out from the data's start
    PcmStreamState pcm;
    AcmState acm;
    VorbisState vorbis;
    MemoryPcmState memory;
};

// Bytes delivered (at most count); 0 once ended or for count 0; -1 for an empty record or one
// of no known kind.
int32_t ReadConverter(SoundConverter* c, void* destination, int32_t count);
// Reads up to count bytes into the region's room, first part first; the bytes written.
uint32_t ReadConverterIntoRegion(LockedRegion* region, SoundConverter* converter, uint32_t count);
// Moves the converter to a sample frame; a move of less than 16 bytes changes nothing. 0; a
// frame before the data reads from its first byte; -1, and the converter stays as it was,
// for a frame past the data's end (or past 2^31 bytes where the kind does not know its end)
// and for a converter of no known kind.
int32_t SeekConverter(SoundConverter* c, int32_t frame);
// The stream's own move to a frame (a restart at a loop or repeat, the arming): as the seek,
// but whatever its distance, so that a source that ended within 16 bytes of where it
// restarts (a short source, a loop start near the end) plays again. A frame past the data's
// end leaves the converter ended, as the compressed kind's ends when it converts up to its
// end on the way there: the source has nothing more to give from there. 0, or -1 then.
int32_t RestartConverter(SoundConverter* c, int32_t frame);
// Frees what the converter owns and empties it. 0; -1 for an empty record or one of no known
// kind (left as it is).
int32_t ReleaseConverter(SoundConverter* c);

// Where a WAVE stream's PCM lies and its format.
struct WaveHeaderInfo {
    WaveFormat format;
    int32_t dataStart;     // stream offset of the data chunk's first byte
    int32_t dataSize;      // bytes, as the chunk states them
    int32_t formatStart;   // stream offset of the format chunk's body
    uint32_t formatBytes;  // its size
};
// Walks the RIFF chunks from the stream's position to the data chunk, which is left at the
// read position. 0, or -1 with a log line for a stream that is not a usable WAVE: no RIFF
// WAVE header, a format chunk shorter than 16 bytes or with no channels, rate or block
// align, data before the format, a chunk that runs past the stream.
int32_t ParseWaveHeader(const StreamFunctionTable* s, StreamHandle h, WaveHeaderInfo* info);
// Opens the converter's stream (its table and handle set) as WAVE with a work buffer of
// workSize bytes: plain PCM of 8 or 16 bits as kind 0, other formats (Windows only) as kind
// 1 through the ACM. 0 and in use, or -1 with a log line.
int32_t OpenWaveConverter(SoundConverter* c, int32_t workSize);

// Opens the converter's stream (its table and handle set) as Ogg Vorbis with 16-bit output
// and a work buffer of workSize bytes (at least one stereo frame, 4): kind 2, in use. 0, or
// -1 with a log line for a smaller work buffer, data that is not Ogg Vorbis or a format that
// cannot be played (more than two channels).
int32_t OpenVorbisConverter(SoundConverter* c, int32_t workSize);
