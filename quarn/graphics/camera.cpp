// The draw state's matrices and projection: stored, combined, and handed to the render back
// end, which sends them to its device.
#include "quarn/graphics/camera.h"

#include <cstring>

#include "quarn/graphics/draw_settings.h"
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/render_backend.h"

namespace {

void StoreMatrix(Matrix4x4* out, const float* values) { std::memcpy(out->m, values, sizeof out->m); }

// Stores a matrix of the draw state and rebuilds the combination: the common step of the
// three matrix setters.
void ReplaceMatrix(Matrix4x4* target, const float* values)
{
    CurrentRenderBackend()->flush();
    StoreMatrix(target, values);
    g_drawSettings.combinedValid = 0;
    RebuildCombinedMatrix();
}

}  // namespace

int32_t ApplyWorldMatrix(const Matrix4x4* matrix)
{
    const RenderBackend* backend = CurrentRenderBackend();
    backend->flush();
    g_drawSettings.world = *matrix;
    backend->pushWorld(matrix);
    return 0;
}

int32_t ApplyViewMatrix(const float* values)
{
    ReplaceMatrix(&g_drawSettings.view, values);
    CurrentRenderBackend()->pushView();
    return 0;
}

int32_t ApplyProjectionMatrix(const float* values)
{
    ReplaceMatrix(&g_drawSettings.projection, values);
    CurrentRenderBackend()->pushProjection();
    return 0;
}

int32_t ApplyViewportMatrix(const float* values)
{
    ReplaceMatrix(&g_drawSettings.viewport, values);
    CurrentRenderBackend()->pushProjection();
    return 0;
}

void RebuildCombinedMatrix()
{
    DrawSettings& s = g_drawSettings;
    if (s.combinedValid) {
        return;
    }
    Matrix4x4 tail;
    MultiplyMatrix4x4(&tail, &s.view, &s.projection);
    MultiplyMatrix4x4(&tail, &tail, &s.viewport);
    MultiplyMatrix4x4(&s.combined, &s.world, &tail);
    for (int32_t axis = 0; axis < 3; ++axis) {
        for (int32_t row = 0; row < 3; ++row) {
            s.cameraAxes[axis][row] = s.view.m[row][axis];
        }
        s.cameraAxes[axis][3] = 0.0f;
    }
    s.combinedValid = 1;
}

int32_t SetCameraScreenCenter(float x, float y)
{
    DrawSettings& s = g_drawSettings;
    s.screenCenterX = x;
    s.screenCenterY = y;
    Matrix4x4 viewport;
    BuildScreenMappingMatrix(&viewport, x, y, static_cast<float>(s.drawTargetWidth) * s.projectionAspectScale,
                             static_cast<float>(s.drawTargetHeight));
    return ApplyViewportMatrix(&viewport.m[0][0]);
}

int32_t RebuildProjectionMatrix()
{
    DrawSettings& s = g_drawSettings;
    Matrix4x4 projection = s.projectionUser;
    if (s.projectionMode != 2) {
        // A target of no width has no shape: the picture is then taken as square.
        const float aspect = s.drawTargetWidth > 0 ? static_cast<float>(s.drawTargetHeight) /
                                                         static_cast<float>(s.drawTargetWidth) * s.projectionAspectScale
                                                   : s.projectionAspectScale;
        const int built = s.projectionMode == 1
                              ? BuildParallelProjectionMatrix(&projection, s.projectionParallelSize, s.projectionNear,
                                                              s.projectionFar, aspect)
                              : BuildFovProjectionMatrix(&projection, s.projectionFov, s.projectionNear,
                                                         s.projectionFar, aspect);
        if (built != 0) {
            return 0;  // near and far (or the angle) give no projection: the last one stays
        }
    }
    return ApplyProjectionMatrix(&projection.m[0][0]);
}

int32_t SetProjectionNearFar(float zNear, float zFar)
{
    g_drawSettings.projectionNear = zNear;
    g_drawSettings.projectionFar = zFar;
    return RebuildProjectionMatrix();
}

int32_t SetProjectionFieldOfView(float angle)
{
    g_drawSettings.projectionMode = 0;
    g_drawSettings.projectionFov = angle;
    return RebuildProjectionMatrix();
}

int32_t SetProjectionParallel(float size)
{
    g_drawSettings.projectionMode = 1;
    g_drawSettings.projectionParallelSize = size;
    return RebuildProjectionMatrix();
}

int32_t SetProjectionUserMatrix(const float* values)
{
    g_drawSettings.projectionMode = 2;
    StoreMatrix(&g_drawSettings.projectionUser, values);
    return RebuildProjectionMatrix();
}

void ApplyTargetCamera(int32_t width, int32_t height)
{
    DrawSettings& s = g_drawSettings;
    Matrix4x4 world;
    SetIdentityMatrix4x4(&world);
    ApplyWorldMatrix(&world);
    const float cx = static_cast<float>(width / 2.0);
    const float cy = static_cast<float>(height / 2.0);
    BuildScreenMappingMatrix(&s.screenMapping, cx, cy, static_cast<float>(width), static_cast<float>(height));
    if (InvertMatrix4x4(&s.screenMappingInverse, &s.screenMapping) != 0) {
        SetIdentityMatrix4x4(&s.screenMappingInverse);
    }
    SetCameraScreenCenter(cx, cy);
    // The default camera sees the target exactly at depth 0 with a 60 degree field of view.
    const float distance = static_cast<float>(height / 2) / 0.5773502588272095f;
    s.cameraEye = Vector3{cx, cy, -distance};
    s.cameraTarget = Vector3{cx, cy, -distance + 1.0f};
    s.cameraUp = Vector3{0.0f, 1.0f, 0.0f};
    Matrix4x4 view;
    BuildEyeViewMatrix(&view, &s.cameraEye, &s.cameraTarget, &s.cameraUp);
    ApplyViewMatrix(&view.m[0][0]);
    s.projectionFov = 1.0471976f;
    SetProjectionNearFar(distance * 0.1f, distance + 20000.0f);
}

namespace {

// Each setting of the camera in the draw state beside its copy in a kept camera: the one list
// that keeping the camera and giving it back share.
template <typename Pair>
void PairCameraSettings(DrawSettings& s, CameraState& c, Pair pair)
{
    pair(s.world, c.world);
    pair(s.view, c.view);
    pair(s.projection, c.projection);
    pair(s.viewport, c.viewport);
    pair(s.projectionUser, c.projectionUser);
    pair(s.cameraEye, c.eye);
    pair(s.cameraTarget, c.target);
    pair(s.cameraUp, c.up);
    pair(s.screenCenterX, c.screenCenterX);
    pair(s.screenCenterY, c.screenCenterY);
    pair(s.projectionMode, c.projectionMode);
    pair(s.projectionNear, c.projectionNear);
    pair(s.projectionFar, c.projectionFar);
    pair(s.projectionFov, c.projectionFov);
    pair(s.projectionAspectScale, c.projectionAspectScale);
    pair(s.projectionParallelSize, c.projectionParallelSize);
}

}  // namespace

CameraState KeepCamera()
{
    CameraState camera{};
    PairCameraSettings(g_drawSettings, camera, [](const auto& setting, auto& kept) { kept = setting; });
    return camera;
}

void RestoreCamera(const CameraState* kept)
{
    // The settings first, then the matrices as they were made from them, pushed to the
    // renderer: the projection goes back as it was, not as a matrix of the caller's.
    CameraState camera = *kept;
    PairCameraSettings(g_drawSettings, camera, [](auto& setting, const auto& value) { setting = value; });
    g_drawSettings.combinedValid = 0;
    ApplyWorldMatrix(&camera.world);
    ApplyViewMatrix(&camera.view.m[0][0]);
    ApplyProjectionMatrix(&camera.projection.m[0][0]);
    ApplyViewportMatrix(&camera.viewport.m[0][0]);
}
