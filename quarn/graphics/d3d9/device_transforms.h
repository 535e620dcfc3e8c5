// The device's transforms: the world, the view and the projection sent to the device (flushing
// first) with the shader constants of both and the lights' view-dependent constants. It stands
// above the shader state (shader_state.h), which keeps the shader constants, and the device's
// light caches (device_lights.h); the camera (quarn/graphics/camera.h) keeps the matrices.
//
// Portable: the device is reached through DeviceCalls; without a device nothing is sent.
#pragma once

#include <cstdint>

#include "quarn/core/core.h"

// What the device's projection transform receives: projection x viewport x inverse screen
// mapping, so that the device's own viewport mapping lands on the same pixels.
void ComputeDeviceProjection(Matrix4x4* out);
// The view and the projection on the device, with their shader constants.
int32_t SetViewTransform(const Matrix4x4* matrix);
int32_t SetProjectionTransform(const Matrix4x4* matrix);
// The device back end's pushes of the camera (see RenderBackend): the world matrix given, the
// draw state's view, and the projection made from the draw state's matrices.
void DevicePushWorld(const Matrix4x4* matrix);
void DevicePushView();
void DevicePushProjection();
