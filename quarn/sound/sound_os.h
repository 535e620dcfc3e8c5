// The device-buffer and file calls under the playback buffers and the WAV capture, kept
// narrow so that the buffer operations, the software buffers' feeding step and the capture's
// end build and run natively too. sound_os_win.cpp calls DirectSound and the file functions;
// tests install tables of their own with buffers whose play cursor they step.
#pragma once

#include <cstdint>

#include "quarn/core/required_slot.h"

struct IDirectSoundBuffer;

struct SoundOsApi {
    // Play's result, 0 on success.
    RequiredSlot<int32_t(IDirectSoundBuffer* buffer, uint32_t looping)> play;
    RequiredSlot<void(IDirectSoundBuffer* buffer)> stop;
    // 0, or -1 when the call fails.
    RequiredSlot<int32_t(IDirectSoundBuffer* buffer, uint32_t* status)> getStatus;
    RequiredSlot<int32_t(IDirectSoundBuffer* buffer, uint32_t offset, uint32_t bytes, uint8_t** part1, uint32_t* bytes1,
                         uint8_t** part2, uint32_t* bytes2)>
        lock;
    RequiredSlot<int32_t(IDirectSoundBuffer* buffer, uint8_t* part1, uint32_t bytes1, uint8_t* part2, uint32_t bytes2)>
        unlock;
    RequiredSlot<int32_t(IDirectSoundBuffer* buffer, uint32_t* playPosition)> getPlayPosition;
    // Results ignored by their callers.
    RequiredSlot<void(IDirectSoundBuffer* buffer, uint32_t hertz)> setFrequency;
    RequiredSlot<void(IDirectSoundBuffer* buffer, int32_t pan)> setPan;
    RequiredSlot<void(IDirectSoundBuffer* buffer, int32_t volume)> setVolume;
    RequiredSlot<void(IDirectSoundBuffer* buffer, uint32_t bytePosition)> setPosition;
    RequiredSlot<void(IDirectSoundBuffer* buffer)> release;
    // The WAV capture file (the system's file handle). The rewind and the write: 0, or -1 when
    // the file pointer did not move or not every byte was written.
    RequiredSlot<int32_t(void* file)> rewindFile;
    RequiredSlot<int32_t(void* file, const uint8_t* bytes, uint32_t count)> writeFile;
    RequiredSlot<void(void* file)> closeFile;
};

// The system's calls: DirectSound and the file functions in the Windows build; in the native
// build a table whose buffer calls all fail and whose file calls do nothing.
const SoundOsApi* SystemSoundOsApi();
// Install a table (null restores the system's calls); the previous table is returned.
const SoundOsApi* SetSoundOsApi(const SoundOsApi* api);
const SoundOsApi* CurrentSoundOsApi();

// A play that waits for its sound's end pumps the window's messages between 1 ms sleeps:
// the message pump's result (0 while the program goes on), and the sleep. The native build
// has no window; its pump always answers 0.
int32_t PumpMessagesWhileSoundPlays();
void SleepWhileSoundPlays(uint32_t milliseconds);
