// The sound thread's pass: the streams' refills and the players' feeding steps, in one hold
// of the sound lock. Each list's records are handed on as the list holds them.
#include "quarn/sound/sound_thread.h"

#include "quarn/sound/sound_handle.h"

namespace {

void RefillArmedStreams()
{
    HandleChainNode* node = g_soundSystem.streamHead.next;
    while (node != nullptr && node != &g_soundSystem.streamTail) {
        HandleChainNode* next = node->next;
        auto* sound = static_cast<SoundRecord*>(node->data);
        if (sound->refillArmed != 0) {
            RefillHeldStream(node->handle, sound);
        }
        node = next;
    }
}

void FeedActivePlayers()
{
    for (HandleChainNode* node = g_soundSystem.mixHead.next; node != nullptr && node != &g_soundSystem.mixTail;
         node = node->next) {
        auto* player = static_cast<SoftwareMixBuffer*>(node->data);
        if (player->active != 0) {
            MixSoftwareBuffer(player);
        }
    }
}

}  // namespace

void RunSoundThreadPass()
{
    EnterSoundLock();
    if (IsSoundSystemStarted()) {
        RefillArmedStreams();
        FeedActivePlayers();
    }
    LeaveSoundLock();
}
