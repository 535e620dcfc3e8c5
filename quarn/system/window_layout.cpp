// The window's sizing arithmetic: client proportions kept while sizing, and the layered
// window's picture size and pixels. Portable.
#include "quarn/system/window_layout.h"

#include <cstddef>

#include "quarn/image/image.h"

namespace {

// Held to the int32 range: the products below are taken in 64 bits.
int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

}  // namespace

// Keeps the client area in the screen's proportions while the window is sized. The dragged edge
// decides which client side leads, and the other side follows the screen's ratio. The edges on the
// dragged side move while the opposite edges stay put. The scales report client over screen size,
// so a 640x480 screen with a 320-wide client gives 0.5 and 0.5.
void KeepClientProportions(int32_t edge, int32_t frameWidth, int32_t frameHeight, int32_t screenWidth,
                           int32_t screenHeight, PixelRect* proposed, double* scaleX, double* scaleY)
{
    // Taken in 64 bits so that the differences here and the products below cannot overflow.
    int64_t clientWidth = int64_t{proposed->right} - proposed->left - frameWidth;
    int64_t clientHeight = int64_t{proposed->bottom} - proposed->top - frameHeight;
    // Only a pure top or bottom drag lets the height lead: with a 640x480 screen, a height of 240
    // gives a width of 240*640/480 = 320. Side and corner drags let the width lead.
    if (edge == kSizingTop || edge == kSizingBottom) {
        clientWidth = clientHeight * screenWidth / screenHeight;
    } else {
        clientHeight = clientWidth * screenHeight / screenWidth;
    }
    // A rect no larger than its frame gives a client of zero or less, which falls back to the
    // screen's own size and a scale of 1.
    if (clientWidth < 1 || clientHeight < 1) {
        clientWidth = screenWidth;
        clientHeight = screenHeight;
    }
    // Any drag touching the top moves the top and keeps the bottom; any drag touching the left
    // moves the left and keeps the right.
    if (edge == kSizingTop || edge == kSizingTopLeft || edge == kSizingTopRight) {
        proposed->top = Clamp32(proposed->bottom - clientHeight - frameHeight);
    } else {
        proposed->bottom = Clamp32(proposed->top + clientHeight + frameHeight);
    }
    if (edge == kSizingLeft || edge == kSizingTopLeft || edge == kSizingBottomLeft) {
        proposed->left = Clamp32(proposed->right - clientWidth - frameWidth);
    } else {
        proposed->right = Clamp32(proposed->left + clientWidth + frameWidth);
    }
    *scaleX = static_cast<double>(clientWidth) / screenWidth;
    *scaleY = static_cast<double>(clientHeight) / screenHeight;
}

// A negative caption offset counts as none. For example, a 100x50 image with a caption offset of
// 20 gives a 100x70 picture of 28000 bytes. A size whose 4-byte pixels pass INT32_MAX is refused
// with -1.
int32_t LayeredPictureSize(int32_t imageWidth, int32_t imageHeight, int32_t captionOffset, int32_t* width,
                           int32_t* height)
{
    const int64_t offset = captionOffset > 0 ? captionOffset : 0;
    if (imageWidth <= 0 || imageHeight <= 0 || imageHeight + offset > INT32_MAX ||
        int64_t{imageWidth} * (imageHeight + offset) * 4 > INT32_MAX) {
        return -1;
    }
    *width = imageWidth;
    *height = static_cast<int32_t>(imageHeight + offset);
    return 0;
}

int32_t FillLayeredPicture(uint8_t* picture, int32_t pitch, int32_t pictureWidth, int32_t pictureHeight,
                           const BaseImage* image, int32_t captionOffset, uint32_t transparentColor,
                           int32_t useImageAlpha)
{
    int32_t width = 0;
    int32_t height = 0;
    if (image == nullptr || image->pixels == nullptr ||
        LayeredPictureSize(image->width, image->height, captionOffset, &width, &height) != 0 || pictureWidth < width ||
        pictureHeight < height || pitch < int64_t{width} * 4) {
        return -1;
    }
    // The image goes below the caption's rows, which this function leaves as they were.
    const int32_t top = height - image->height;
    ColorFormat argb{};
    SetupArgb8888Format(&argb);
    const PixelRect whole{0, 0, image->width, image->height};
    ConvertPixelRect(picture, pitch, &argb, image->pixels, image->pitch, &image->format, nullptr, 0, nullptr, 0, top,
                     &whole, 0, useImageAlpha ? 0 : 1, transparentColor & 0xFFFFFFu, 0, 0, 0, 0, 0);
    // Per-pixel alpha blending adds the colour as it stands: a transparent pixel has to be black
    // and a translucent one scaled by its alpha.
    for (int32_t y = top; y < height; ++y) {
        // The row offset is widened before the multiply so that a large y times pitch cannot
        // overflow int.
        uint8_t* p = picture + std::ptrdiff_t{y} * pitch;
        for (int32_t x = 0; x < width; ++x, p += 4) {
            const uint32_t alpha = p[3];
            if (alpha != 255) {
                for (int c = 0; c < 3; ++c) {
                    // Premultiplies with rounding, so colour 200 at alpha 128 becomes
                    // (25600+127)/255 = 100. Opaque pixels are skipped because they would come out
                    // unchanged.
                    p[c] = static_cast<uint8_t>((p[c] * alpha + 127) / 255);
                }
            }
        }
    }
    return 0;
}
