// The camera: the view, projection and viewport matrices of the draw state with their
// combination and the projection settings, kept in the draw state for either renderer; the
// device is told of each change through the render back end (pushWorld, pushView,
// pushProjection), which sends it on where a device runs.
#pragma once

#include <cstdint>

#include "quarn/core/core.h"

// The caller's camera, which a device restart that keeps the mode gives back.
struct CameraMatrices {
    Matrix4x4 world;
    Matrix4x4 view;
    Matrix4x4 projection;
    Matrix4x4 viewport;
};

// ---- Matrices and projection
// The world matrix of the draw state, and the device's.
int32_t ApplyWorldMatrix(const Matrix4x4* matrix);
int32_t ApplyViewMatrix(const float* values);
int32_t ApplyProjectionMatrix(const float* values);
int32_t ApplyViewportMatrix(const float* values);
int32_t SetCameraScreenCenter(float x, float y);
// A new draw target's matrices: world identity, the screen mapping centred on the target and
// its inverse, and the default camera, which sees depth 0 pixel for pixel with a 60 degree
// field of view.
void ApplyTargetCamera(int32_t width, int32_t height);
int32_t SetProjectionNearFar(float zNear, float zFar);
int32_t SetProjectionFieldOfView(float angle);
int32_t SetProjectionParallel(float size);
int32_t SetProjectionUserMatrix(const float* values);
int32_t RebuildProjectionMatrix();
void RebuildCombinedMatrix();
// The caller's camera given back whole (a device restart that keeps the mode).
void RestoreCamera(const CameraMatrices* camera);
