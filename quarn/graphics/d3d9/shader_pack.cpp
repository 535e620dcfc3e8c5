// The embedded shader pack: expanding it and indexing its code.
#include "quarn/graphics/d3d9/shader_pack.h"

#include <cstring>

#include "quarn/core/core.h"

// The global pack starts zeroed with data null, which ExpandShaderPack reads as not yet loaded.
ShaderPack g_shaderPack{};

namespace {

void ClearIndex(ShaderPack* pack)
{
    // Both pointer tables and both size tables are zeroed, so a refused or released pack leaves no
    // pointer into freed or damaged data.
    std::memset(pack->vertexCode, 0, sizeof pack->vertexCode);
    std::memset(pack->pixelCode, 0, sizeof pack->pixelCode);
    std::memset(pack->vertexSize, 0, sizeof pack->vertexSize);
    std::memset(pack->pixelSize, 0, sizeof pack->pixelSize);
}

// Expands an LZ block of available bytes into a new tracked allocation: the data and its
// size, or null.
uint8_t* ExpandBlock(const uint8_t* block, uint32_t available, uint32_t* size)
{
    // The first call gets no buffer and only reports the expanded size; a negative value is
    // failure, and anything above INT32_MAX is refused so that the size and the extra byte fit in
    // a uint32_t.
    const int64_t stated = DecompressArchiveData(block, available, nullptr, 0);
    if (stated < 0 || stated > INT32_MAX) {
        return nullptr;
    }
    // One byte more than stated, so that an empty block still has an allocation.
    auto* data = static_cast<uint8_t*>(AllocTrackedMemory(static_cast<uint32_t>(stated) + 1, "", 0));
    if (data == nullptr) {
        return nullptr;
    }
    // The real expansion must give exactly the stated byte count, or the buffer is freed and the
    // block is refused.
    if (DecompressArchiveData(block, available, data, static_cast<uint32_t>(stated)) != stated) {
        FreeTrackedMemory(data);
        return nullptr;
    }
    *size = static_cast<uint32_t>(stated);
    return data;
}

// Walks count size records from the header at sizes, handing out code from *cursor on.
bool IndexTable(const uint8_t* sizes, int32_t count, const uint8_t* data, uint32_t size, uint32_t* cursor,
                const uint8_t** code, uint16_t* codeSize)
{
    for (int32_t i = 0; i < count; ++i) {
        // Each size is a little-endian u16, so the bytes 16 and 2 give 16 + 2 × 256 = 528.
        const uint16_t n = static_cast<uint16_t>(sizes[2 * i] | sizes[2 * i + 1] << 8);
        if (n == 0) {
            continue;
        }
        // The cursor starts at the header size, which the caller checked is no more than size, and
        // grows only by sizes that fit, so size - *cursor never wraps; one size past the end
        // refuses the whole pack.
        if (n > size - *cursor) {
            return false;
        }
        code[i] = data + *cursor;
        codeSize[i] = n;
        *cursor += n;
    }
    return true;
}

}  // namespace

int32_t IndexShaderPack(ShaderPack* pack, const uint8_t* data, uint32_t size)
{
    ClearIndex(pack);
    // A pack shorter than the two size tables (251,904 bytes) cannot even be indexed.
    if (data == nullptr || size < kShaderPackHeaderBytes) {
        return AppendLog(L"シェーダーパックのデータが壊れています\n");
    }
    uint32_t cursor = kShaderPackHeaderBytes;
    // The pixel size table starts after the 98,304 vertex sizes, 196,608 bytes in, and the shared
    // cursor carries the code on from the end of the vertex code into the pixel code.
    const uint8_t* pixelSizes = data + kVertexShaderEntries * 2;
    if (!IndexTable(data, kVertexShaderEntries, data, size, &cursor, pack->vertexCode, pack->vertexSize) ||
        !IndexTable(pixelSizes, kPixelShaderEntries, data, size, &cursor, pack->pixelCode, pack->pixelSize)) {
        ClearIndex(pack);
        return AppendLog(L"シェーダーパックのデータが壊れています\n");
    }
    return 0;
}

int32_t ExpandShaderPack(ShaderPack* pack, const uint8_t* block, uint32_t blockSize)
{
    // A pack already loaded gives 1 and is not expanded again.
    if (pack->data != nullptr) {
        return 1;
    }
    ClearArchiveRecord(&pack->archive);
    uint32_t imageSize = 0;
    pack->archiveImage = ExpandBlock(block, blockSize, &imageSize);
    if (pack->archiveImage == nullptr) {
        return 0;
    }
    uint32_t position = 0;
    uint32_t stored = 0;
    bool loaded = false;
    // The pack loads only when every step succeeds: the image opens, the entry is found, the entry
    // expands, and its index checks out.
    if (OpenArchiveImage(&pack->archive, pack->archiveImage, imageSize, nullptr) == 0) {
        if (LocateArchiveEntry(&pack->archive, kShaderPackEntryName, &position, &stored) == 0) {
            const uint8_t* image = GetArchiveImagePointer(&pack->archive);
            pack->data = ExpandBlock(image + position, stored, &pack->size);
            loaded = pack->data != nullptr && IndexShaderPack(pack, pack->data, pack->size) == 0;
        }
    }
    if (!loaded) {
        // Any failure frees the archive image and the data and clears the index, so nothing of a
        // failed load is kept.
        ReleaseShaderPack(pack);
        return 0;
    }
    return 1;
}

void ReleaseShaderPack(ShaderPack* pack)
{
    ReleaseArchiveRecord(&pack->archive);
    if (pack->archiveImage != nullptr) {
        FreeTrackedMemory(pack->archiveImage);
        pack->archiveImage = nullptr;
    }
    if (pack->data != nullptr) {
        FreeTrackedMemory(pack->data);
        pack->data = nullptr;
    }
    pack->size = 0;
    ClearIndex(pack);
}

int32_t LoadShaderPack() { return ExpandShaderPack(&g_shaderPack, g_shaderPackBlock, g_shaderPackBlockSize); }

void UnloadShaderPack() { ReleaseShaderPack(&g_shaderPack); }
