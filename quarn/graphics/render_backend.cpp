// The registry of render back ends: the order graphics start tries them in, the one in use,
// and the one whose draw target is locked for reading.
#include "quarn/graphics/render_backend.h"

// A back end of the order: its table, by the name its folder defines it under, declared where
// it is named (the front end includes no back end's header).
#define QUARN_RENDER_BACKEND(table)       \
    [] {                                  \
        extern const RenderBackend table; \
        return &table;                    \
    }()

// The back ends, each filled in its own folder, one line each, in the order graphics start
// tries them: device back ends first, the software renderer, which needs no device and is the
// native build's only one, last.
constexpr const RenderBackend* kRenderBackendOrder[] = {
#if defined(_WIN32)
    QUARN_RENDER_BACKEND(kDeviceRenderBackend),  // d3d9/, Windows build only
#endif
    QUARN_RENDER_BACKEND(kSoftwareRenderBackend),  // soft/
};
constexpr int32_t kRenderBackendCount = sizeof(kRenderBackendOrder) / sizeof(kRenderBackendOrder[0]);

namespace {

constinit const RenderBackend* s_backend = kRenderBackendOrder[kRenderBackendCount - 1];

// The back end whose draw target is locked for reading, or null.
const RenderBackend* s_targetLock = nullptr;

}  // namespace

const RenderBackend* FallbackRenderBackend() { return kRenderBackendOrder[kRenderBackendCount - 1]; }

const RenderBackend* CurrentRenderBackend() { return s_backend; }

const RenderDevicePart* CurrentRenderDevice() { return s_backend->device; }

void UseRenderBackend(const RenderBackend* backend)
{
    s_backend = backend;
    g_screenSettings.hardwareActive = backend->device != nullptr ? 1 : 0;
}

int32_t LockBackBuffer(const PixelRect* area, BaseImage* out)
{
    if (s_targetLock != nullptr) {
        return -1;  // one lock at a time: the unlock knows only one
    }
    const DrawSettings& s = g_drawSettings;
    if (area == nullptr || !AreaInsideTarget(*area, s.drawTargetWidth, s.drawTargetHeight)) {
        return -1;
    }
    const RenderBackend* backend = CurrentRenderBackend();
    if (backend->lockTarget(area, out) != 0) {
        return -1;
    }
    s_targetLock = backend;
    return 0;
}

int32_t UnlockBackBuffer()
{
    if (s_targetLock != nullptr) {
        s_targetLock->unlockTarget();
        s_targetLock = nullptr;
    }
    return 0;
}
