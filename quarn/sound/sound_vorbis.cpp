// The Ogg Vorbis kind of converter: vorbisfile decodes through callbacks over the library's
// stream table.
#include <vorbis/vorbisfile.h>

#include "quarn/sound/converter_kinds.h"

namespace {

OggVorbis_File* FileOf(SoundConverter* c) { return static_cast<OggVorbis_File*>(c->vorbis.file); }

size_t ReadCallback(void* buffer, size_t size, size_t count, void* source)
{
    auto* c = static_cast<SoundConverter*>(source);
    if (size == 0 || count == 0) {
        return 0;
    }
    // Byte reads, so that a short last piece of the stream is not lost.
    const uint64_t bytes = static_cast<uint64_t>(size) * count;
    const uint32_t asked = bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(bytes);
    const int32_t got = c->stream.read(buffer, 1, asked, c->streamHandle);
    return got > 0 ? static_cast<size_t>(got) / size : 0;
}

int SeekCallback(void* source, ogg_int64_t offset, int origin)
{
    auto* c = static_cast<SoundConverter*>(source);
    if (offset < INT32_MIN || offset > INT32_MAX) {
        return -1;
    }
    return c->stream.seek(c->streamHandle, static_cast<int32_t>(offset), origin) != 0 ? -1 : 0;
}

long TellCallback(void* source)
{
    auto* c = static_cast<SoundConverter*>(source);
    return c->stream.tell(c->streamHandle);
}

// Whether a link's samples are frames of the output: a link of another format is not played.
bool PlaysAs(const vorbis_info* link, int channels, long rate)
{
    return link != nullptr && link->channels == channels && link->rate == rate;
}

// A file that opened but is not played: closed and freed, its refusal logged.
int32_t RefuseOpenedFile(OggVorbis_File* file, const wchar_t* line)
{
    ov_clear(file);
    FreeTrackedMemory(file);
    AppendLog(line);
    return -1;
}

}  // namespace

// ov_read hands out whole frames only: a work buffer must hold one frame of the widest
// output (stereo, 16-bit), or its refill would fail every time and the data never start.
constexpr int32_t kLeastVorbisWork = 4;

constexpr wchar_t kNotOpened[] = L"Ogg Vorbis ファイルを開けませんでした\n";

int32_t OpenVorbisConverter(SoundConverter* c, int32_t workSize)
{
    if (c->stream.read == nullptr || c->stream.seek == nullptr || c->stream.tell == nullptr ||
        workSize < kLeastVorbisWork) {
        AppendLog(kNotOpened);
        return -1;
    }
    auto* file = static_cast<OggVorbis_File*>(
        AllocTrackedMemoryZeroed(sizeof(OggVorbis_File), __FILE__, static_cast<uint16_t>(__LINE__)));
    const ov_callbacks callbacks = {ReadCallback, SeekCallback, nullptr, TellCallback};
    if (file == nullptr || ov_open_callbacks(c, file, nullptr, 0, callbacks) != 0) {
        FreeTrackedMemory(file);
        AppendLog(kNotOpened);
        return -1;
    }
    // The data start at frame 0 of the first link. A chain whose first link fits in one page
    // is left at that link's end by the open, so that a read would begin with the second link
    // (in its format, and counted as frames of the first).
    if (ov_pcm_tell(file) != 0 && ov_pcm_seek(file, 0) != 0) {
        return RefuseOpenedFile(file, kNotOpened);
    }
    const vorbis_info* info = ov_info(file, 0);
    if (info == nullptr || info->channels < 1 || info->channels > 2 || info->rate <= 0 || info->rate > 192000) {
        return RefuseOpenedFile(file, L"Ogg Vorbis ファイルの形式に対応していません\n");
    }
    // A chain plays on through the links that keep the first one's format.
    int64_t frames = 0;
    for (long link = 0; link < ov_streams(file) && PlaysAs(ov_info(file, link), info->channels, info->rate); ++link) {
        const ogg_int64_t linkFrames = ov_pcm_total(file, link);
        if (linkFrames < 0) {
            break;
        }
        frames += linkFrames;
    }
    c->vorbis = VorbisState{1, file, 2, frames};
    c->output.formatTag = 1;
    c->output.channels = static_cast<uint16_t>(info->channels);
    c->output.samplesPerSecond = static_cast<uint32_t>(info->rate);
    c->output.bitsPerSample = 16;
    c->output.blockAlign = static_cast<uint16_t>(2 * info->channels);
    c->output.averageBytesPerSecond = c->output.samplesPerSecond * c->output.blockAlign;
    c->output.extraSize = 0;
    return StartConverter(c, kConvertVorbis, workSize, kNotOpened);
}

int32_t ReadVorbisPcm(SoundConverter* c)
{
    if (c->vorbis.open != 1) {
        return -1;
    }
    int bitStream = 0;
    const int word = c->vorbis.sampleWordSize == 1 ? 1 : 2;
    // A hole in the data gives a negative result: it is no byte count, and the read goes on
    // with the next piece; a stream that keeps failing counts as ended.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long got = ov_read(FileOf(c), reinterpret_cast<char*>(c->work), c->workSize, 0, word, word == 1 ? 0 : 1,
                                 &bitStream);
        if (got == 0) {
            return -1;
        }
        if (got > 0) {
            // The data end before a link of another format, whose samples now fill the work
            // buffer.
            if (!PlaysAs(ov_info(FileOf(c), -1), c->output.channels, static_cast<long>(c->output.samplesPerSecond))) {
                c->workOffset = 0;
                return -1;
            }
            c->workLeft = static_cast<int32_t>(got);
            return 0;
        }
    }
    return -1;
}

// A frame past the data's end (the stream's, or that of its links in the first format) never
// comes here: the common seek refuses it against VorbisEnd.
int32_t SeekVorbisPcm(SoundConverter* c, int32_t frame)
{
    if (c->vorbis.open == 1 && ov_pcm_seek(FileOf(c), static_cast<ogg_int64_t>(frame)) != 0) {
        return -1;
    }
    c->workLeft = 0;
    c->workOffset = 0;
    c->position = static_cast<int32_t>(static_cast<int64_t>(frame) * c->output.blockAlign);
    return 0;
}

// The bytes of the frames played: those of the links in the first link's format.
int64_t VorbisEnd(const SoundConverter* c) { return c->vorbis.frames * c->output.blockAlign; }

int32_t CloseVorbisSource(SoundConverter* c)
{
    if (c->vorbis.open == 1) {
        ov_clear(FileOf(c));
        FreeTrackedMemory(c->vorbis.file);
        c->vorbis.file = nullptr;
    }
    c->vorbis.open = 0;
    return 0;
}
