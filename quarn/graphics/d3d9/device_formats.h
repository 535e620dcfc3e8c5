// The texture formats of the Direct3D 9 device: the table chosen at device start, the colour
// formats of its kinds, and the device limits on texture and depth-buffer sizes.
//
// Portable: the device is asked through a check the caller passes.
#pragma once

#include <cstdint>

#include "quarn/image/image.h"

struct TextureFormatRequest;

// Answers whether the device accepts a texture of the format with the usage (0 or render
// target) on the given back-buffer format: 1 yes, 0 no.
using TextureFormatCheck = int32_t (*)(uint32_t usage, uint32_t format, void* context);
// Fills the 16 entries in index order with their log lines. 0, or -1 with the line of the first
// entry that has no usable format.
int32_t FillTextureFormatTable(TextureFormatCheck check, void* context, uint32_t backBufferFormat, int32_t screenBits,
                               uint32_t table[16]);
// The table the device was started with.
extern uint32_t g_textureFormats[16];
// The largest texture side from the device's limits (0 counts as 256), both stored back.
int32_t MaxTextureSizeFromCaps(uint32_t* maxWidth, uint32_t* maxHeight);
// The smallest power of two not below the length (1 for 1 or less).
int32_t DepthBufferSide(int32_t length);
const ColorFormat* GetTextureColorFormat(int32_t kind);
const ColorFormat* GetDisplayFormatColorFormat(uint32_t format);
const ColorFormat* ChooseTextureFormat(const TextureFormatRequest* request);
const ColorFormat* PickTextureFormat(uint8_t alpha, uint8_t alphaTest, int32_t wide, uint8_t renderTarget);
