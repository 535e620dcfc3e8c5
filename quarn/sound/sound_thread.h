// The sound thread's pass over the two lists it walks: the streams it refills and the
// software buffers' players it feeds. Portable: the thread itself, which runs a pass every
// 30 ms, is started with the device (sound_device_win.cpp); the tests run passes by hand.
#pragma once

// One pass, on whichever thread calls it: under the sound lock, while the sound system is
// started, one refill pass for every armed stream of the stream list, then one feeding step
// for every active player of the software-buffer list. The lock must exist (start-up has
// made it).
void RunSoundThreadPass();
