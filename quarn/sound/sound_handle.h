// Sound handles (type 2): their table and the operations on them (start, stop, playing tests,
// lengths and positions, deletion), the claim of a stream on the ring it plays through, and
// the handle-level steps of streaming, which find and claim the record and hand it to the
// stream engine (sound_stream.h). Portable, tested natively too.
#pragma once

#include <cstdint>

#include "quarn/core/handle.h"
#include "quarn/sound/sound_stream.h"

constexpr int32_t kSoundCapacity = 32768;
HandleTable* SoundTable();

// Puts a record allocated zeroed with the library allocator, its fields filled, into the
// table: gives it its check number and links a stream into the sound thread's list, under
// the sound lock. The handle, or -1 when the table is full or the sound system is not started.
int32_t RegisterSoundRecord(SoundRecord* record);

// Play types: 3 loops, 0 plays once and waits for the end, others play once and return.
// -1 also when the buffer does not start.
int32_t StartSoundHandle(int32_t handle, int32_t playType, int32_t fromTop);
int32_t PrepareStreamPlay(int32_t handle, int32_t playType, int32_t fromTop);
int32_t HaltSoundHandle(int32_t handle);
int32_t HaltStreamHandle(int32_t handle);
// 1 playing, 0 not; -1 also when a buffer's status cannot be read (and none is seen playing).
int32_t QuerySoundPlaying(int32_t handle);
int32_t QueryStreamPlaying(int32_t handle);
int32_t CountSoundFrames(int32_t handle);
int32_t MeasureSoundLengthMs(int32_t handle);
int32_t MeasureSoundPlayMs(int32_t handle);
int32_t MeasureStreamTimeMs(int32_t handle);
int32_t DestroySoundHandle(int32_t handle, int32_t unused);
int32_t DestroyAllSoundHandles(int32_t unused);
int32_t RefillStreamBuffer(int32_t handle);
// 0; -1 for a refused handle, or when the first fill could not be written (not armed then).
int32_t PrimeStreamPlay(int32_t handle);
// cursor kReadCursor: read it from the ring buffer.
int32_t UpdateStreamPlayPosition(int32_t handle, uint32_t cursor);

// The refill pass of a stream whose record the caller holds (the sound thread, from its
// list), under the sound lock it holds: what RefillStreamBuffer does once it has found it.
int32_t RefillHeldStream(int32_t handle, SoundRecord* s);
