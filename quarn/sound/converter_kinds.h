// What the converter kinds provide to the converters' common part (sound_convert.cpp, which
// holds the table of kinds), and the start that ends every kind's open. Not part of the sound
// interface: only the converters' own files include it. A new kind is a name in
// SoundConverterKind, its state beside the others in SoundConverter, its calls here and its
// row in kConverterKinds.
#pragma once

#include <cstdint>

#include "quarn/core/required_slot.h"

#include "quarn/sound/sound_converter.h"

// A kind's calls. The refill puts the next block of PCM in the work buffer (workLeft bytes)
// and gives 0; or -1 at the end of the input, the work buffer's bytes left as they were, or
// its read offset (workOffset) set to 0 where the refill wrote over them: a move back among
// those bytes then needs no seek of the kind. The seek moves the kind to a sample frame, whose
// bytes lie within end (0, or -1 where the kind refuses it); the release frees what the kind
// owns beyond the work buffer; next names where the byte at the read offset lies; end is the
// most bytes a seek may reach.
struct ConverterKindCalls {
    SoundConverterKind kind;
    RequiredSlot<int32_t(SoundConverter* c)> refill;
    RequiredSlot<int32_t(SoundConverter* c, int32_t frame)> seek;
    RequiredSlot<int32_t(SoundConverter* c)> release;
    RequiredSlot<const uint8_t*(const SoundConverter* c)> next;
    RequiredSlot<int64_t(const SoundConverter* c)> end;
};

// The tail of every kind's open, once the kind's state and the output format are filled: the
// work buffer of workSize bytes, and the converter in use at the data's start. 0; or -1, the
// kind's release run and refusal logged, when the buffer cannot be had.
int32_t StartConverter(SoundConverter* c, SoundConverterKind kind, int32_t workSize, const wchar_t* refusal);

// Kind 0, plain PCM from the stream (sound_wave.cpp).
int32_t ReadPcmBlock(SoundConverter* c);
int32_t SeekPcmSource(SoundConverter* c, int32_t frame);
int64_t PcmStreamEnd(const SoundConverter* c);
// Kind 1, compressed WAVE through the system's ACM (sound_acm.cpp; natively stand-ins that
// nothing reaches, since no such converter opens there). Its open takes the fmt chunk of
// formatBytes at formatStart and the data of dataSize at the stream's position: 0, or -1 with
// a log line when no codec converts it to PCM.
int32_t ConvertAcmBlock(SoundConverter* c);
int32_t SeekAcmSource(SoundConverter* c, int32_t frame);
int32_t FreeAcmConverter(SoundConverter* c);
int32_t OpenAcmConverter(SoundConverter* c, int32_t formatStart, uint32_t formatBytes, int32_t dataSize,
                         int32_t workSize);
// Kind 2, Ogg Vorbis (sound_vorbis.cpp).
int32_t ReadVorbisPcm(SoundConverter* c);
int32_t SeekVorbisPcm(SoundConverter* c, int32_t frame);
int32_t CloseVorbisSource(SoundConverter* c);
int64_t VorbisEnd(const SoundConverter* c);
