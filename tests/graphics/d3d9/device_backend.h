// The native build has no device back end: this one is the software renderer with a device part
// made of what of the device's is portable (the camera's and the lights' pushes, the re-sends,
// the models' buffers), all over the device calls in use (UseDeviceCalls), for the tests of those
// parts. What only the device itself knows (its facts, its loss, its textures) is answered as by
// a device that has nothing to tell.
#pragma once

#include "quarn/graphics/d3d9/device_batch.h"
#include "quarn/graphics/d3d9/device_calls.h"
#include "quarn/graphics/d3d9/device_lights.h"
#include "quarn/graphics/d3d9/device_reapply.h"
#include "quarn/graphics/d3d9/device_transforms.h"
#include "quarn/graphics/d3d9/shader_handles.h"
#include "quarn/graphics/render_backend.h"
#include "quarn/graphics/soft/soft_backend.h"

inline const RenderBackend& PortableDeviceBackend()
{
    static const RenderDevicePart part = {
        .endGraphics = [] { RemoveAllShaderHandles(); },
        .describeDevice = [](RenderDeviceFacts* facts) { *facts = RenderDeviceFacts{}; },
        .deviceLost = [] { return 0; },
        .loseDevice = ForgetCachedTextures,
        .restoreDevice = [] { return 0; },
        .resumeDrawing = [] { ReapplyAllDeviceStates(); },
        .resendCoreStates = ReapplyCoreStates,
        .pushWorld = DevicePushWorld,
        .pushView = DevicePushView,
        .pushProjection = DevicePushProjection,
        .pushLighting = DevicePushLighting,
        .pushLight = DevicePushLight,
        .enableLight = DeviceEnableLight,
        .makeBuffer = DeviceMakeBuffer,
        .lockBuffer = DeviceLockBuffer,
        .unlockBuffer = DeviceUnlockBuffer,
        .releaseBuffer = DeviceReleaseBuffer,
    };
    static const RenderBackend backend = [] {
        RenderBackend b = kSoftwareRenderBackend;
        b.device = &part;
        b.flush = [] { FlushVertexBatch(); };
        return b;
    }();
    return backend;
}
