// The device's transforms: the world, the view and the projection sent to the device with the
// shader constants and light constants that follow them. The camera (quarn/graphics/camera.h)
// keeps the matrices and tells the device of them through the render back end.
#include "quarn/graphics/d3d9/device_batch.h"
#include "quarn/graphics/d3d9/shader_state.h"
#include "quarn/graphics/d3d9/device_transforms.h"

#include "quarn/graphics/camera.h"
#include "quarn/graphics/d3d9/device_lights.h"
#include "quarn/graphics/d3d9/device_state.h"
#include "quarn/graphics/draw_settings.h"

namespace {

// The library's vertex shaders read the view and the projection, transposed, from these
// constant registers on.
constexpr int32_t kViewConstants = 6;
constexpr int32_t kProjectionConstants = 2;

// A transform to the device and to the library's vertex shaders; false without a device.
bool SendTransform(uint32_t which, int32_t firstConstant, const Matrix4x4* matrix)
{
    if (CurrentDeviceCalls() == nullptr) {
        return false;
    }
    FlushVertexBatch();
    CurrentDeviceCalls()->setTransform(which, matrix);
    Matrix4x4 transposed;
    TransposeMatrix4x4(&transposed, matrix);
    SetLibraryVertexShaderConstants(firstConstant, &transposed.m[0][0], 4);
    return true;
}

}  // namespace

void ComputeDeviceProjection(Matrix4x4* out)
{
    const DrawSettings& s = g_drawSettings;
    MultiplyMatrix4x4(out, &s.projection, &s.viewport);
    MultiplyMatrix4x4(out, out, &s.screenMappingInverse);
}

int32_t SetViewTransform(const Matrix4x4* matrix)
{
    if (SendTransform(kTsView, kViewConstants, matrix)) {
        RefreshLightViewConstants();
    }
    return 0;
}

int32_t SetProjectionTransform(const Matrix4x4* matrix)
{
    SendTransform(kTsProjection, kProjectionConstants, matrix);
    return 0;
}

void DevicePushWorld(const Matrix4x4* matrix) { SetDeviceWorldTransform(matrix); }

void DevicePushView()
{
    if (CurrentDeviceCalls() != nullptr) {
        SetViewTransform(&g_drawSettings.view);
    }
}

void DevicePushProjection()
{
    if (CurrentDeviceCalls() == nullptr) {
        return;
    }
    Matrix4x4 device;
    ComputeDeviceProjection(&device);
    SetProjectionTransform(&device);
}
