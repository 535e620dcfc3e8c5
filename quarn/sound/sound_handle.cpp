// Sound handles: their table, start, stop, playing tests, lengths and positions, deletion;
// a stream's claim on the ring it plays through, and the steps of streaming that the handle
// starts and the sound thread drives (arming, the refill pass, the play position), each of
// which finds the record and its ring and hands them to the stream engine.
#include "quarn/sound/sound_handle.h"

#include "quarn/sound/sound_os.h"

static FixedHandleTable<kSoundCapacity> s_soundTable{kHandleTypeSound, kSlotHighWaterFirst};

HandleTable* SoundTable() { return s_soundTable.get(); }

namespace {

SoundRecord* FindSound(int32_t handle)
{
    auto* record = FindHandleRecordAs<SoundRecord>(SoundTable(), handle);
    if (record == nullptr || record->check != static_cast<uint32_t>(HandleCheckOf(handle))) {
        return nullptr;
    }
    return record;
}

// Where every operation on a handle begins: the record while the sound system is started
// and the handle is accepted, else null (and the operation gives -1).
SoundRecord* FindStartedSound(int32_t handle) { return IsSoundSystemStarted() ? FindSound(handle) : nullptr; }

// The sound lock held over a scope, for the operations that hold it from before the handle
// check to every return. It exists only while the sound system is started: otherwise it is
// not taken, and FindStartedSound refuses every handle.
struct SoundLockScope {
    SoundLockScope() : held(IsSoundSystemStarted())
    {
        if (held) {
            EnterSoundLock();
        }
    }
    ~SoundLockScope()
    {
        if (held) {
            LeaveSoundLock();
        }
    }
    SoundLockScope(const SoundLockScope&) = delete;
    SoundLockScope& operator=(const SoundLockScope&) = delete;
    const bool held;
};

// Stops the buffer when it plays; -1 when its status cannot be read.
int32_t HaltIfPlaying(SoundBufferRecord* buffer)
{
    int32_t failed = 0;
    const bool plays = IsBufferPlaying(buffer, &failed);
    if (failed != 0) {
        return -1;
    }
    if (plays) {
        HaltBufferPlayback(buffer);
    }
    return 0;
}

// Volume, pan and frequency, each the one-shot value when one is waiting.
void ApplyBufferSettings(SoundRecord* s, SoundBufferRecord* buffer)
{
    SetBufferGain(buffer, s->oneShotVolumeSet != 0 ? s->oneShotVolume : s->volume);
    SetBufferBalance(buffer, s->oneShotPanSet != 0 ? s->oneShotPan : s->pan);
    SetBufferRate(buffer, s->oneShotFrequencySet != 0 ? s->oneShotFrequency : s->frequency);
    s->oneShotVolumeSet = 0;
    s->oneShotPanSet = 0;
    s->oneShotFrequencySet = 0;
}

void WaitWhilePlaying(int32_t handle)
{
    int32_t pumped = PumpMessagesWhileSoundPlays();
    while (pumped == 0 && QuerySoundPlaying(handle) == 1) {
        SleepWhileSoundPlays(1);
        pumped = PumpMessagesWhileSoundPlays();
    }
}

// The ring buffer a sound plays through, and the claim on it. 0, or -1 when the owner is
// gone or another stream holds the ring and claim is 0.
int32_t ResolveStreamOwner(int32_t handle, SoundRecord* s, SoundBufferRecord** ring, int32_t claim)
{
    if (!IsStreamingSound(s)) {
        *ring = &s->buffers[0];
        return 0;
    }
    SoundRecord* owner = s;
    if (s->ownerHandle != -1) {
        owner = FindSound(s->ownerHandle);
        if (owner == nullptr) {
            return -1;
        }
    }
    *ring = &owner->buffers[0];
    if (owner->claimerHandle == -1 || owner->claimerHandle == handle) {
        owner->claimerHandle = handle;
        return 0;
    }
    if (claim == 0) {
        return -1;
    }
    HaltStreamHandle(owner->claimerHandle);
    owner->claimerHandle = handle;
    return 0;
}

// The ring an armed stream plays through, where the engine refills it and follows its play
// cursor; null for a sound held in memory, a stream that is not armed, and one whose ring
// another stream holds.
SoundBufferRecord* ArmedStreamRing(int32_t handle, SoundRecord* s)
{
    SoundBufferRecord* ring = nullptr;
    if (!IsStreamingSound(s) || ResolveStreamOwner(handle, s, &ring, 0) != 0 || s->refillArmed == 0) {
        return nullptr;
    }
    return ring;
}

// The play position of a stream in hand brought up to the play cursor.
void FollowHeldStream(int32_t handle, SoundRecord* s, uint32_t cursor)
{
    SoundBufferRecord* ring = ArmedStreamRing(handle, s);
    if (ring != nullptr) {
        FollowStreamCursor(s, ring, cursor);
    }
}

// Chooses the next playback buffer of a sound held in memory and sets its cursor. 0, 1 when
// that buffer plays and is left alone, -1 when it is absent or its status fails.
int32_t NextPlaybackBuffer(int32_t fromTop, SoundRecord* s)
{
    uint32_t cursor = 0;
    bool haveCursor = false;
    if (s->currentBuffer >= 0 && s->currentBuffer < kSoundBufferSlots) {
        haveCursor = ReadBufferPlayCursor(&s->buffers[s->currentBuffer], &cursor) == 0;
    }
    int32_t next = s->currentBuffer + 1;
    if (next >= s->bufferCount || next >= kSoundBufferSlots || next < 0) {
        next = 0;
    }
    s->currentBuffer = next;
    SoundBufferRecord* buffer = &s->buffers[next];
    if (buffer->present == 0) {
        return -1;
    }
    int32_t failed = 0;
    const bool plays = IsBufferPlaying(buffer, &failed);
    if (failed != 0) {
        return -1;
    }
    if (plays) {
        if (fromTop == 0) {
            return 1;
        }
        HaltBufferPlayback(buffer);
    }
    SetBufferCursor(buffer, fromTop == 1 ? 0 : (haveCursor ? cursor : 0));
    return 0;
}

int32_t SetupStreamPlay(SoundBufferRecord** ring, int32_t handle, SoundRecord* s, int32_t playType, int32_t fromTop)
{
    if (ResolveStreamOwner(handle, s, ring, 1) != 0) {
        return -1;
    }
    if (fromTop == 0 && QueryStreamPlaying(handle) == 1) {
        return 1;
    }
    HaltStreamHandle(handle);
    if (((playType ^ s->playType) & 2) != 0 && s->lastSourcePassed == 1) {
        RewindStream(s, false);
    }
    if (fromTop == 1) {
        s->lastSourcePassed = 0;
        if (s->playPosition != 0) {
            RewindStream(s, false);
        }
    }
    s->playType = playType;
    if (PrimeStreamPlay(handle) != 0) {
        return -1;
    }
    ApplyBufferSettings(s, &s->buffers[0]);
    return 0;
}

}  // namespace

int32_t RegisterSoundRecord(SoundRecord* record)
{
    if (!IsSoundSystemStarted() || record == nullptr) {
        return -1;
    }
    SoundLockScope lock;
    const int32_t handle = AddHandleRecord(SoundTable(), record);
    if (handle < 0) {
        return -1;
    }
    record->check = static_cast<uint32_t>(HandleCheckOf(handle));
    if (IsStreamingSound(record)) {
        HandleChainNode* tail = &g_soundSystem.streamTail;
        record->streamNode = HandleChainNode{handle, record, tail->previous, tail};
        tail->previous->next = &record->streamNode;
        tail->previous = &record->streamNode;
    }
    return handle;
}

int32_t StartSoundHandle(int32_t handle, int32_t playType, int32_t fromTop)
{
    SoundRecord* s = FindStartedSound(handle);
    if (s == nullptr) {
        return -1;
    }
    if (IsStreamingSound(s)) {
        return PrepareStreamPlay(handle, playType, fromTop);
    }
    const int32_t chosen = NextPlaybackBuffer(fromTop, s);
    if (chosen == 1) {
        return 0;
    }
    if (chosen != 0) {
        return -1;
    }
    SoundBufferRecord* buffer = &s->buffers[s->currentBuffer];
    ApplyBufferSettings(s, buffer);
    if (StartBufferPlayback(buffer, playType == 3 ? 1 : 0) != 0) {
        return -1;
    }
    if (playType == 0) {
        WaitWhilePlaying(handle);
    }
    return 0;
}

int32_t PrepareStreamPlay(int32_t handle, int32_t playType, int32_t fromTop)
{
    {
        SoundLockScope lock;
        SoundRecord* s = FindStartedSound(handle);
        if (s == nullptr) {
            return -1;
        }
        SoundBufferRecord* ring = nullptr;
        const int32_t setup = SetupStreamPlay(&ring, handle, s, playType, fromTop);
        if (setup < 0) {
            return -1;
        }
        if (setup == 1) {
            return 0;
        }
        // A stream always plays its ring in a loop, whatever the play type. A ring that does
        // not start is a start that failed: the stream stays armed, and a later start plays it.
        if (ring->present != 0 && StartBufferPlayback(ring, 1) != 0) {
            return -1;
        }
    }
    if (playType == 0) {
        WaitWhilePlaying(handle);
    }
    return 0;
}

int32_t HaltSoundHandle(int32_t handle)
{
    SoundRecord* s = FindStartedSound(handle);
    if (s == nullptr) {
        return -1;
    }
    if (IsStreamingSound(s)) {
        return HaltStreamHandle(handle);
    }
    // Only the buffers in use: the entries past the buffer count are absent.
    for (int32_t i = 0; i < s->bufferCount && i < kSoundBufferSlots; ++i) {
        if (HaltIfPlaying(&s->buffers[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

int32_t HaltStreamHandle(int32_t handle)
{
    SoundLockScope lock;
    SoundRecord* s = FindStartedSound(handle);
    if (s == nullptr) {
        return -1;
    }
    FollowHeldStream(handle, s, kReadCursor);
    SoundBufferRecord* ring = nullptr;
    if (ResolveStreamOwner(handle, s, &ring, 0) == 0) {
        if (s->ownerHandle != -1) {
            SoundRecord* owner = FindSound(s->ownerHandle);
            if (owner != nullptr) {
                owner->claimerHandle = -1;
            }
        }
        if (HaltIfPlaying(ring) != 0) {
            return -1;
        }
    }
    return 0;
}

int32_t QuerySoundPlaying(int32_t handle)
{
    SoundRecord* s = FindStartedSound(handle);
    if (s == nullptr) {
        return -1;
    }
    if (IsStreamingSound(s)) {
        return QueryStreamPlaying(handle);
    }
    // A buffer whose status cannot be read may be playing: without one that plays, the
    // answer is unknown, not "no".
    int32_t failed = 0;
    for (int32_t i = 0; i < s->bufferCount && i < kSoundBufferSlots; ++i) {
        if (IsBufferPlaying(&s->buffers[i], &failed)) {
            return 1;
        }
    }
    return failed != 0 ? -1 : 0;
}

int32_t QueryStreamPlaying(int32_t handle)
{
    SoundRecord* s = FindStartedSound(handle);
    if (s == nullptr) {
        return -1;
    }
    SoundBufferRecord* ring = nullptr;
    if (ResolveStreamOwner(handle, s, &ring, 0) != 0) {
        return 0;
    }
    int32_t failed = 0;
    const bool plays = IsBufferPlaying(ring, &failed);
    return failed != 0 ? -1 : (plays ? 1 : 0);
}

int32_t CountSoundFrames(int32_t handle)
{
    SoundRecord* s = FindStartedSound(handle);
    if (s == nullptr) {
        return -1;
    }
    if (IsStreamingSound(s)) {
        return s->totalFrames;
    }
    return s->format.blockAlign != 0 ? s->dataSize / static_cast<int32_t>(s->format.blockAlign) : 0;
}

int32_t MeasureSoundLengthMs(int32_t handle)
{
    const int32_t frames = CountSoundFrames(handle);
    if (frames < 0) {
        return -1;
    }
    SoundRecord* s = FindSound(handle);
    return FramesToMs(frames, static_cast<int32_t>(s->format.samplesPerSecond));
}

int32_t MeasureSoundPlayMs(int32_t handle)
{
    SoundRecord* s = FindStartedSound(handle);
    if (s == nullptr) {
        return -1;
    }
    if (IsStreamingSound(s)) {
        return MeasureStreamTimeMs(handle);
    }
    uint32_t cursor = 0;
    if (s->currentBuffer >= 0 && s->currentBuffer < kSoundBufferSlots &&
        ReadBufferPlayCursor(&s->buffers[s->currentBuffer], &cursor) != 0) {
        cursor = 0;
    }
    const uint32_t align = s->format.blockAlign != 0 ? s->format.blockAlign : 1;
    return FramesToMs(static_cast<int32_t>(cursor / align), static_cast<int32_t>(s->format.samplesPerSecond));
}

int32_t MeasureStreamTimeMs(int32_t handle)
{
    SoundLockScope lock;
    SoundRecord* s = FindStartedSound(handle);
    if (s == nullptr) {
        return -1;
    }
    FollowHeldStream(handle, s, kReadCursor);
    const uint32_t align = s->format.blockAlign != 0 ? s->format.blockAlign : 1;
    const int32_t played = FramesToMs(static_cast<int32_t>(s->playPosition / align),
                                      static_cast<int32_t>(s->format.samplesPerSecond));
    const int32_t length = MeasureSoundLengthMs(handle);
    return played < length ? played : length;
}

int32_t DestroySoundHandle(int32_t handle, int32_t)
{
    SoundLockScope lock;
    SoundRecord* s = FindStartedSound(handle);
    if (s == nullptr) {
        return -1;
    }
    if (IsStreamingSound(s)) {
        HaltStreamHandle(handle);
    } else if (s->buffers[0].present != 0) {
        HaltSoundHandle(handle);
    }
    if (s->kind == kSoundInMemory) {
        for (int32_t i = 0; i < s->bufferCount && i < kSoundBufferSlots; ++i) {
            if (s->buffers[i].present != 0) {
                ReleaseBufferBackend(&s->buffers[i]);
            }
        }
        // A sound may hold data with no count beside it: only a shared block has one.
        if (s->sharedCount != nullptr) {
            *s->sharedCount -= 1;
            if (*s->sharedCount == 0) {
                FreeTrackedMemory(s->sharedData);
                FreeTrackedMemory(s->sharedCount);
            }
        }
        s->sharedData = nullptr;
        s->sharedCount = nullptr;
    } else if (IsStreamingSound(s)) {
        if (s->ownerHandle != -1) {
            SoundRecord* owner = FindSound(s->ownerHandle);
            if (owner != nullptr) {
                owner->sharerCount -= 1;
                if (s->ownerHandle != handle && owner->deletePending == 1 && owner->sharerCount == 0) {
                    DestroySoundHandle(s->ownerHandle, 0);
                }
            }
        }
        if (s->sharerCount != 0) {
            s->deletePending = 1;
            return 0;
        }
        if (s->streamNode.previous != nullptr) {
            UnlinkHandleChainNode(&s->streamNode);
        }
        for (int32_t i = 0; i < kStreamSourceSlots; ++i) {
            StreamSource* source = &s->sources[i];
            const StreamHandle converterStream = source->converter.streamHandle;
            const auto closeConverterStream = source->converter.stream.close;
            ReleaseConverter(&source->converter);
            FreeTrackedMemory(source->dataBlock);
            source->dataBlock = nullptr;
            if (source->kind == 3 && s->sourceCloseFlags[i] == 1 && converterStream != 0 &&
                closeConverterStream != nullptr) {
                closeConverterStream(converterStream);
            }
            if (source->streamHandle != 0 && source->stream.close != nullptr) {
                source->stream.close(source->streamHandle);
            }
        }
        if (s->buffers[0].present != 0) {
            ReleaseBufferBackend(&s->buffers[0]);
        }
    }
    RemoveHandleRecord(SoundTable(), handle);
    FreeTrackedMemory(s);
    return 0;
}

int32_t DestroyAllSoundHandles(int32_t unused)
{
    HandleTable* table = SoundTable();
    for (int32_t slot = 0; slot < kSoundCapacity; ++slot) {
        if (table->slots[slot].record != nullptr) {
            DestroySoundHandle(HandleOfSlot(table, slot), unused);
        }
    }
    return 0;
}

int32_t PrimeStreamPlay(int32_t handle)
{
    SoundLockScope lock;
    SoundRecord* s = FindStartedSound(handle);
    if (s == nullptr) {
        return -1;
    }
    SoundBufferRecord* ring = nullptr;
    if (!IsStreamingSound(s) || QueryStreamPlaying(handle) == 1 || ResolveStreamOwner(handle, s, &ring, 0) != 0 ||
        s->refillArmed == 1) {
        return 0;
    }
    return ArmStream(s, ring);
}

int32_t RefillStreamBuffer(int32_t handle)
{
    SoundLockScope lock;
    SoundRecord* s = FindStartedSound(handle);
    if (s == nullptr) {
        return -1;
    }
    return RefillHeldStream(handle, s);
}

int32_t RefillHeldStream(int32_t handle, SoundRecord* s)
{
    SoundBufferRecord* ring = ArmedStreamRing(handle, s);
    return ring != nullptr ? RefillStream(s, ring) : 0;
}

int32_t UpdateStreamPlayPosition(int32_t handle, uint32_t cursor)
{
    SoundRecord* s = FindStartedSound(handle);
    if (s == nullptr) {
        return -1;
    }
    FollowHeldStream(handle, s, cursor);
    return 0;
}
