// The sound record behind a sound handle, and the stream engine: a streaming sound's ring
// filled from its sources, their restarts and loops, the end, and the play position that
// follows the ring's play cursor. The engine works on a record and the ring it plays through,
// which the handle operations (sound_handle.h) have found and claimed, under the sound lock
// they hold. Portable: the device calls go through sound_os.h, so all of this builds and is
// tested natively too.
#pragma once

#include <cstdint>

#include "quarn/core/core.h"
#include "quarn/core/files.h"
#include "quarn/core/handle.h"
#include "quarn/sound/sound_converter.h"
#include "quarn/sound/sound_state.h"

// ---- Sound records

struct StreamSource {
    int8_t loopCount;            // -1 endless; 0..127 repeats after the first run; other negatives once
    int32_t kind;                // 3: the converter reads a stream of its own, closed with the sound
    void* dataBlock;             // owned, freed with the sound
    StreamFunctionTable stream;  // only its close is used, when the handle is not 0
    StreamHandle streamHandle;
    int32_t loopStartFrame;
    int32_t endFrame;  // -1: at the end of the data
    SoundConverter converter;
};

constexpr int32_t kSoundBufferSlots = 10;
constexpr int32_t kStreamSourceSlots = 4;
constexpr int32_t kWriteNotFilled = -800;

// What a sound handle stands for. Start, stop, the playing tests and the times take every
// value but kSoundStreaming as a sound held in memory; only the deletion tells the two apart
// (it releases the buffers and the shared data of kSoundInMemory alone).
enum SoundKind : int32_t {
    kSoundInMemory = 0,   // up to ten playback buffers of the same PCM, started in turn
    kSoundStreaming = 1,  // one ring refilled from up to four sources
};

struct SoundRecord {
    uint32_t check;
    SoundBufferRecord buffers[kSoundBufferSlots];  // a stream rings through the first
    WaveFormat format;
    SoundKind kind;
    int32_t playType;       // of the last start of a stream
    int32_t ownerHandle;    // the sound whose ring this stream plays through, -1 its own
    int32_t sharerCount;    // streams playing through this sound's ring
    int32_t claimerHandle;  // the stream holding this sound's ring, -1 none
    int32_t deletePending;
    uint32_t ringSize;
    int32_t writePosition;  // kWriteNotFilled while armed and not yet filled
    uint32_t fillCursor;    // the play cursor when the ring was last written
    StreamSource sources[kStreamSourceSlots];
    uint8_t sourceCloseFlags[kStreamSourceSlots];
    int32_t sourceCount;
    int32_t currentSource;
    int32_t plays;
    int32_t sourcePosition;
    int32_t totalFrames;
    uint32_t playPosition;
    uint32_t lastCursor;
    uint8_t refillArmed;
    uint8_t endWritten;
    uint8_t loopPointPending;  // a restart lies ahead of the play cursor
    uint8_t lastSourcePassed;
    uint32_t loopStartBytes;
    uint32_t endPosition;
    uint32_t cursorAtEnd;
    uint32_t loopPoint;      // the first restart the play cursor has not passed
    uint32_t lastLoopPoint;  // the last restart written
    // Ring bytes from one restart to the next once a second one lies ahead of the play cursor
    // (a loop shorter than what is queued), 0 while one does.
    uint32_t loopCycle;
    HandleChainNode streamNode;  // in the sound thread's stream list, data = this record
    int32_t dataSize;            // held in memory: bytes of PCM
    void* sharedData;
    uint32_t* sharedCount;
    int32_t bufferCount;
    int32_t currentBuffer;
    int32_t volume, pan, frequency;
    uint8_t oneShotVolumeSet, oneShotPanSet, oneShotFrequencySet;
    int32_t oneShotVolume, oneShotPan, oneShotFrequency;
};

inline bool IsStreamingSound(const SoundRecord* s) { return s->kind == kSoundStreaming; }

// ---- The stream engine

// The sizes of a stream's ring for its format: one second, an eighth of a second, the first
// fill of three quarters of a second, and the write window's length.
struct StreamRingSizes {
    uint32_t ringSize;
    uint32_t eighth;
    uint32_t firstFill;
    uint32_t windowLength;
};
StreamRingSizes ComputeStreamRingSizes(const WaveFormat& format);

void WriteSilenceToRegion(const SoundRecord* sound, LockedRegion* region, uint32_t count);

// Back to the start of the first source, unarmed. endToo also forgets a written end.
void RewindStream(SoundRecord* s, bool endToo);

// The cursor argument that asks the engine to read the play cursor from the ring itself.
constexpr uint32_t kReadCursor = 0xFFFFFFFFu;

// What follows is for an armed stream and the ring it plays through.
// Arms the stream: the ring's cursor to 0, nothing written yet, the current source moved to
// the source position; then the first fill. 0; -1, the stream not armed, when the first fill
// could not be written.
int32_t ArmStream(SoundRecord* s, SoundBufferRecord* ring);
// One refill pass. 0; -1 when the play cursor lies outside the write window (more than three
// quarters of a second queued), the format has no size, or the ring's play cursor or status
// could not be read or it could not be locked (the pass then writes nothing), or unlocked.
int32_t RefillStream(SoundRecord* s, SoundBufferRecord* ring);
// Brings the play position up to the play cursor (kReadCursor: the ring's), back to a loop
// start where the cursor passed a restart.
void FollowStreamCursor(SoundRecord* s, SoundBufferRecord* ring, uint32_t cursor);
