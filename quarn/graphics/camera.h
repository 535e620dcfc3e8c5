// The camera: the view, projection and viewport matrices of the draw state with their
// combination and the projection settings, kept in the draw state for either renderer; the
// device is told of each change through the render back end (pushWorld, pushView,
// pushProjection), which sends it on where a device runs.
#pragma once

#include <cstdint>

#include "quarn/core/core.h"

// The caller's camera, which a device restart gives back: the matrices and how the projection
// is made (its mode, angle, distances and the caller's own matrix), so that a later setter
// goes on from what the caller chose.
struct CameraState {
    Matrix4x4 world;
    Matrix4x4 view;
    Matrix4x4 projection;
    Matrix4x4 viewport;
    Matrix4x4 projectionUser;
    Vector3 eye, target, up;
    float screenCenterX, screenCenterY;
    int32_t projectionMode;
    float projectionNear, projectionFar, projectionFov, projectionAspectScale, projectionParallelSize;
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
// The camera of the draw state, and the same given back whole, on the device too.
CameraState KeepCamera();
void RestoreCamera(const CameraState* kept);
