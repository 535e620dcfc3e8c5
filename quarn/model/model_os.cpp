// The device's facts, as the back end in use tells them: none on the software renderer (and
// so in the native build, which has no other).
#include "quarn/graphics/render_backend.h"
#include "quarn/model/model_os.h"

ModelDeviceFacts SystemModelDeviceFacts()
{
    RenderDeviceFacts device{};
    const RenderDevicePart* part = CurrentRenderDevice();
    if (part != nullptr) {
        part->describeDevice(&device);
    }
    ModelDeviceFacts facts{};
    facts.hardware = part != nullptr ? 1 : 0;
    facts.shaderCapable = device.shaderCapable;
    facts.programmableShaders = device.programmableShaders;
    facts.maxTextureWidth = device.maxTextureWidth;
    facts.maxTextureHeight = device.maxTextureHeight;
    return facts;
}
