// Stream sources of every converter kind for the streaming tests, all delivering 16-bit mono
// PCM at 22050 Hz: the bytes a source's converter reads, the PCM it must hand out, and the
// open of the converter over them. What is heard as a stream plays is held to that PCM.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/core/files.h"
#include "quarn/sound/sound_stream.h"
#include "tests/sound/memory_converter.h"
#include "tests/sound/vorbis_tone.h"

namespace test {

// 22050 Hz, 16 bits, mono: a ring of 44100 bytes, an eighth of 5512, 1323 bytes in 30 ms.
constexpr WaveFormat kStreamFormat{1, 1, 22050, 44100, 2, 16, 0};

struct SourceBytes {
    std::vector<uint8_t> file;  // what the converter reads (empty for PCM in memory)
    std::vector<uint8_t> pcm;   // what it hands out
};

// The compressed kind's bytes come from the system's codecs: the Windows tests set this to
// their maker (a WAVE file of frames sample frames and the PCM the codec turns it into).
using CompressedWaveMaker = SourceBytes (*)(int32_t frames, uint8_t seed);
inline CompressedWaveMaker g_compressedWaveMaker = nullptr;

// PCM whose every frame differs from its neighbours, so that a frame lost, repeated or
// replaced by stale ring bytes shows.
inline std::vector<uint8_t> TonePcm(int32_t frames, uint8_t seed)
{
    std::vector<uint8_t> pcm(static_cast<size_t>(frames) * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<uint8_t>(seed + 1 + (i * 11) % 251);
    }
    return pcm;
}

// A RIFF WAVE file: a format chunk of formatBytes bytes of the record at format, then the data.
inline std::vector<uint8_t> WaveFile(const void* format, uint32_t formatBytes, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> w;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            w.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) {
            w.push_back(static_cast<uint8_t>(t[i]));
        }
    };
    tag("RIFF");
    u32(static_cast<uint32_t>(4 + 8 + formatBytes + 8 + data.size()));
    tag("WAVE");
    tag("fmt ");
    u32(formatBytes);
    const auto* f = static_cast<const uint8_t*>(format);
    w.insert(w.end(), f, f + formatBytes);
    tag("data");
    u32(static_cast<uint32_t>(data.size()));
    w.insert(w.end(), data.begin(), data.end());
    return w;
}

// The bytes of a source of the kind; empty PCM when the kind cannot be made in this build.
inline SourceBytes MakeSourceBytes(SoundConverterKind kind, int32_t frames, uint8_t seed)
{
    SourceBytes b;
    switch (kind) {
    case kConvertMemoryPcm: b.pcm = TonePcm(frames, seed); break;
    case kConvertPcmStream:
        b.pcm = TonePcm(frames, seed);
        b.file = WaveFile(&kStreamFormat, 16, b.pcm);
        break;
    case kConvertVorbis:
        b.file = EncodeVorbisTone(1, 22050, frames, 0.3f, 7 + seed);
        b.pcm = StraightVorbisDecode(b.file, 0, 1 << 24);
        break;
    case kConvertAcm:
        if (g_compressedWaveMaker != nullptr) {
            b = g_compressedWaveMaker(frames, seed);
        }
        break;
    default: break;
    }
    return b;
}

inline const char* KindName(SoundConverterKind kind)
{
    switch (kind) {
    case kConvertMemoryPcm: return "PCM in memory";
    case kConvertPcmStream: return "WAVE";
    case kConvertVorbis: return "Ogg Vorbis";
    case kConvertAcm: return "compressed WAVE";
    default: return "?";
    }
}

// A converter of PCM held in memory over a copy of the bytes, with a work buffer of workSize.
inline void MemoryConverter(SoundConverter* c, const std::vector<uint8_t>& bytes, const WaveFormat& format,
                            int32_t workSize = 4096)
{
    *c = SoundConverter{};
    c->inUse = 1;
    c->kind = kConvertMemoryPcm;
    c->output = format;
    c->memory.data = static_cast<uint8_t*>(AllocTrackedMemory(static_cast<uint32_t>(bytes.size() + 1), "", 0));
    CopyBytes(c->memory.data, bytes.data(), static_cast<uint32_t>(bytes.size()));
    c->memory.size = static_cast<int32_t>(bytes.size());
    c->work = static_cast<uint8_t*>(AllocTrackedMemory(static_cast<uint32_t>(workSize), "", 0));
    c->workSize = workSize;
}

// Opens a converter of the kind over the source's bytes, which must outlive it, with a work
// buffer of 4096 bytes. 0; or -1 with the converter empty and its stream closed.
inline int32_t OpenSourceConverter(SoundConverter* c, SoundConverterKind kind, const SourceBytes& b)
{
    if (kind == kConvertMemoryPcm) {
        MemoryConverter(c, b.pcm, kStreamFormat);
        return 0;
    }
    if (ConverterOverBytes(c, b.file.data(), b.file.size()) == nullptr) {
        return -1;
    }
    const int32_t opened = kind == kConvertVorbis ? OpenVorbisConverter(c, 4096) : OpenWaveConverter(c, 4096);
    if (opened != 0 || c->kind != kind) {
        if (opened == 0) {
            ReleaseConverter(c);
        }
        c->stream.close(c->streamHandle);
        c->streamHandle = 0;
        return -1;
    }
    return 0;
}

// Opens the source's converter over the bytes, which must outlive it; the stream of a
// converter that reads one is closed with the sound. 0 or -1.
inline int32_t OpenStreamSource(SoundRecord* s, int32_t index, SoundConverterKind kind, const SourceBytes& b)
{
    if (OpenSourceConverter(&s->sources[index].converter, kind, b) != 0) {
        return -1;
    }
    if (kind != kConvertMemoryPcm) {
        s->sources[index].kind = 3;
        s->sourceCloseFlags[index] = 1;
    }
    return 0;
}

// A stream's record, allocated as the library allocates it, over its own ring (a device
// buffer of one second of the format), with count sources that play to their data's end and
// whose converters are still to be opened; registered by the caller.
inline SoundRecord* NewStreamRecord(IDirectSoundBuffer* ring, const WaveFormat& format, int32_t count)
{
    auto* s = static_cast<SoundRecord*>(AllocTrackedMemoryZeroed(sizeof(SoundRecord), "", 0));
    s->kind = kSoundStreaming;
    s->format = format;
    s->ownerHandle = -1;
    s->claimerHandle = -1;
    s->ringSize = ComputeStreamRingSizes(format).ringSize;
    s->buffers[0].present = 1;
    s->buffers[0].directSoundBuffer = ring;
    s->bufferCount = 1;
    s->sourceCount = count;
    for (int32_t i = 0; i < count; ++i) {
        s->sources[i].endFrame = -1;
    }
    return s;
}

}  // namespace test
