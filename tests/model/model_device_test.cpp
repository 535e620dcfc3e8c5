// The model registry on Wine's Direct3D 9 device: the buffers a base and its instances build,
// described and read back through the device's own objects, their release and rebuild across
// a device restart, and the registry's start and end with the library.
#include <gtest/gtest.h>

#include <d3d9.h>

#include <vector>

#include "quarn/graphics/graphics_win.h"
#include "quarn/model/model.h"
#include "quarn/model/model_os.h"
#include "quarn/runtime/runtime.h"
#include "quarn/graphics/d3d9/d3d9_win.h"
#include "tests/graphics/screen_fixture.h"
#include "tests/model/model_creator.h"
#include "tests/model/vertex_check.h"

namespace {

// Each test runs against a real started device: a hardware-rendered screen, the graphics on it,
// and the model system started over it, so buffer builds reach the device's own vertex and index
// buffer objects.
class ModelDeviceTest : public ::testing::Test {
protected:
    // The model state is reset first so nothing from an earlier test survives. Hardware rendering
    // is requested before the window and graphics start, and the model system is started only once
    // the device is active. Each step is asserted, so a screen that fails to come up stops the
    // test here instead of failing later on null buffers.
    void SetUp() override
    {
        ResetModelState();
        ASSERT_NO_FATAL_FAILURE(PrepareSoftwareScreen(300, 60, L"model test"));
        ASSERT_EQ(RequestHardwareRendering(1), 0);
        ASSERT_NO_FATAL_FAILURE(StartWindowAndGraphics());
        ASSERT_EQ(g_screenSettings.hardwareActive, 1) << "the device did not start";
        ASSERT_EQ(StartModelSystem(), 0);
        ASSERT_EQ(g_modelRegistry.started, 1);
        ASSERT_EQ(SystemModelDeviceFacts().shaderCapable, 1) << "the buffers are built only with shader 2.0";
    }
    // The reverse of SetUp's order: the model system is shut down while the screen still exists,
    // then the screen is ended, and the state is reset for the next test.
    void TearDown() override
    {
        ShutDownModelSystem();
        EndSoftwareScreen();
        ResetModelState();
    }

    // The registry holds its buffers as untyped pointers; these two casts let the tests call the
    // device's own interface methods on them.
    static IDirect3DVertexBuffer9* VertexBufferOf(void* buffer) { return static_cast<IDirect3DVertexBuffer9*>(buffer); }
    static IDirect3DIndexBuffer9* IndexBufferOf(void* buffer) { return static_cast<IDirect3DIndexBuffer9*>(buffer); }

    // The buffer's bytes, read through a read-only lock of the device's object.
    static std::vector<uint8_t> ReadBack(void* buffer, bool index)
    {
        // The size comes from the buffer's own description rather than from the registry's counts,
        // so a mismatch between the two shows in the callers' size checks. A lock of offset 0 and
        // size 0 takes the whole buffer.
        void* bytes = nullptr;
        UINT size = 0;
        HRESULT locked;
        if (index) {
            D3DINDEXBUFFER_DESC desc{};
            IndexBufferOf(buffer)->GetDesc(&desc);
            size = desc.Size;
            locked = IndexBufferOf(buffer)->Lock(0, 0, &bytes, D3DLOCK_READONLY);
        } else {
            D3DVERTEXBUFFER_DESC desc{};
            VertexBufferOf(buffer)->GetDesc(&desc);
            size = desc.Size;
            locked = VertexBufferOf(buffer)->Lock(0, 0, &bytes, D3DLOCK_READONLY);
        }
        // On a failed lock the test is marked failed and an empty vector comes back, so the
        // caller's size assertion stops it instead of reading through a null pointer.
        if (FAILED(locked) || bytes == nullptr) {
            ADD_FAILURE() << "lock failed";
            return {};
        }
        // The bytes are copied while the lock is held, because the locked pointer is only valid
        // until the unlock that follows.
        std::vector<uint8_t> copy(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        if (index) {
            IndexBufferOf(buffer)->Unlock();
        } else {
            VertexBufferOf(buffer)->Unlock();
        }
        return copy;
    }

    // The device a buffer of either kind belongs to.
    static IDirect3DDevice9* DeviceOf(void* buffer)
    {
        // GetDevice adds a reference to the device, so it is dropped at once; only the pointer's
        // value is kept, for comparison with the current device. A buffer that reports no device
        // gives null.
        IDirect3DDevice9* device = nullptr;
        static_cast<IDirect3DResource9*>(buffer)->GetDevice(&device);
        if (device != nullptr) {
            device->Release();
        }
        return device;
    }

    // Every mesh of the base in its batch's buffers, as the creator made it.
    static void ExpectBaseContents(int32_t handle)
    {
        // Meshes of one batch share its buffers, so each mesh is checked only in its own slice.
        // For example, a mesh at firstVertex 5 with a stride of 64 starts at byte 320, and index i
        // of a mesh at firstIndex 6 is read from bytes 2 × (6 + i) and the byte after, low byte
        // first.
        const ModelBaseRecord* base = FindModelBase(handle);
        ASSERT_NE(base, nullptr);
        ASSERT_EQ(base->buffersBuilt, 1);
        for (int32_t m = 0; m < base->meshCount; ++m) {
            SCOPED_TRACE(testing::Message() << "mesh " << m);
            const ModelMeshEntry& mesh = base->meshes[m];
            ASSERT_NE(mesh.batch, nullptr);
            const std::vector<uint8_t> vertices = ReadBack(mesh.batch->vertexBuffer, false);
            const std::vector<uint8_t> indices = ReadBack(mesh.batch->indexBuffer, true);
            // The whole buffer must be exactly the batch's vertex count times its stride, and two
            // bytes per index, which matches 16-bit indices.
            ASSERT_EQ(vertices.size(), static_cast<size_t>(mesh.batch->vertexCount) * mesh.batch->stride);
            ASSERT_EQ(indices.size(), static_cast<size_t>(mesh.batch->indexCount) * 2);
            for (int32_t v = 0; v < mesh.vertexCount; ++v) {
                ExpectFixedVertex(vertices.data() + static_cast<size_t>(mesh.firstVertex + v) * mesh.batch->stride, m,
                                  v, mesh.texCoordSets);
            }
            for (int32_t i = 0; i < mesh.indexCount; ++i) {
                const uint16_t index = static_cast<uint16_t>(indices[2 * (mesh.firstIndex + i)] |
                                                             indices[2 * (mesh.firstIndex + i) + 1] << 8);
                EXPECT_EQ(index, TestIndex(m, i, mesh.vertexCount));
            }
        }
    }
};

TEST_F(ModelDeviceTest, BuffersOnTheDeviceCarryTheLayoutTheirFvfDescribes)
{
    // Each shape reads as kind, selector, coordinate sets, vertices, indices. Meshes 0 and 2 share
    // a layout of two sets, so their batch holds 5 + 4 = 9 vertices and 6 + 9 = 15 indices, while
    // mesh 1 has a batch of its own.
    const int32_t base = CreateTestBase({{0, 0, 2, 5, 6}, {0, 0, 0, 3, 3}, {0, 0, 2, 4, 9}});
    const int32_t instance = CreateTestInstance(base);
    ASSERT_EQ(BuildBaseBuffers(base, 1), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectBaseContents(base));

    const ModelBatch* shared = FindModelBase(base)->meshes[2].batch;
    D3DVERTEXBUFFER_DESC vertexDesc{};
    ASSERT_EQ(VertexBufferOf(shared->vertexBuffer)->GetDesc(&vertexDesc), D3D_OK);
    // 0xD2 is position, normal, diffuse and specular; 0x200 is two coordinate sets; 0xA0000 gives
    // size bits 2 to both sets, four floats each. That is 32 + 2 × 16 = 64 bytes a vertex.
    EXPECT_EQ(vertexDesc.FVF, 0xD2u | 0xA0200u);
    EXPECT_EQ(vertexDesc.Size, 9u * 64u);
    EXPECT_EQ(vertexDesc.Pool, D3DPOOL_DEFAULT);
    EXPECT_NE(vertexDesc.Usage & D3DUSAGE_WRITEONLY, 0u);
    D3DINDEXBUFFER_DESC indexDesc{};
    ASSERT_EQ(IndexBufferOf(shared->indexBuffer)->GetDesc(&indexDesc), D3D_OK);
    EXPECT_EQ(indexDesc.Format, D3DFMT_INDEX16);
    EXPECT_EQ(indexDesc.Size, 15u * 2u);

    // The device draws from the buffers with the stride the layout gives: a triangle of the
    // shared batch lands in the back buffer without a complaint from the device.
    IDirect3DDevice9* device = g_graphicsDevice.device;
    // Five triangles of a triangle list use all 15 indices over the batch's 9 vertices, starting
    // at vertex 0 and index 0.
    ASSERT_EQ(device->SetFVF(shared->fvf), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, VertexBufferOf(shared->vertexBuffer), 0, static_cast<UINT>(shared->stride)),
              D3D_OK);
    ASSERT_EQ(device->SetIndices(IndexBufferOf(shared->indexBuffer)), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 9, 0, 5), D3D_OK);
    device->EndScene();
    // The stream and index bindings are cleared so the device keeps no binding to the registry's
    // buffers after the draw.
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);

    // The instance has its own dynamic, write-only copy of mesh 0's vertices, 5 × 64 bytes, in the
    // same layout as the base's batch.
    const ModelInstanceRecord* copy = FindModelInstance(instance);
    D3DVERTEXBUFFER_DESC instanceDesc{};
    ASSERT_NE(copy->meshBuffers[0].vertexBuffer, nullptr);
    ASSERT_EQ(VertexBufferOf(copy->meshBuffers[0].vertexBuffer)->GetDesc(&instanceDesc), D3D_OK);
    EXPECT_EQ(instanceDesc.Size, 5u * 64u);
    EXPECT_EQ(instanceDesc.Usage, static_cast<DWORD>(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC));
    EXPECT_EQ(instanceDesc.FVF, 0xD2u | 0xA0200u);
}

TEST_F(ModelDeviceTest, ForcedDeviceRestartReleasesAndRebuildsOnTheNewDevice)
{
    // Mesh 0 has one coordinate set (stride 48) and mesh 1 none, so the base has two batches.
    const int32_t base = CreateTestBase({{0, 0, 1, 6, 6}, {0, 0, 0, 3, 3}});
    const int32_t instance = CreateTestInstance(base);
    ASSERT_EQ(RebuildModelBaseBuffers(), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectBaseContents(base));
    // The old device pointer is kept only to compare against; after the restart the buffers must
    // report a different device.
    const IDirect3DDevice9* before = g_graphicsDevice.device;
    ASSERT_EQ(DeviceOf(FindModelBase(base)->meshes[0].batch->vertexBuffer), before);

    // After the restart the base is already marked built again, with no build call from the test,
    // and its contents read back as before.
    ASSERT_EQ(RestartGraphicsDevice(0, -1, -1, -1, -1), 0);
    ASSERT_EQ(g_screenSettings.hardwareActive, 1);
    IDirect3DDevice9* after = g_graphicsDevice.device;
    const ModelBaseRecord* record = FindModelBase(base);
    ASSERT_EQ(record->buffersBuilt, 1);
    for (int32_t m = 0; m < record->meshCount; ++m) {
        // The base's vertex and index buffers of each mesh and the instance's buffer of that mesh
        // must all belong to the new device.
        EXPECT_EQ(DeviceOf(record->meshes[m].batch->vertexBuffer), after) << "mesh " << m;
        EXPECT_EQ(DeviceOf(record->meshes[m].batch->indexBuffer), after) << "mesh " << m;
        EXPECT_EQ(DeviceOf(FindModelInstance(instance)->meshBuffers[m].vertexBuffer), after) << "mesh " << m;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectBaseContents(base));

    // A restart into another mode does the same.
    ASSERT_EQ(RestartGraphicsDevice(1, 320, 100, -1, -1), 0);
    ASSERT_EQ(DeviceOf(FindModelBase(base)->meshes[1].batch->vertexBuffer), g_graphicsDevice.device);
    ASSERT_NO_FATAL_FAILURE(ExpectBaseContents(base));
}

// A screen-mode change, as a window-mode switch makes (the mode redone) or a change of size,
// ends the device with graphics and starts a new one: the buffers are built on that one.
TEST_F(ModelDeviceTest, ModeChangeRebuildsOnTheNewDevice)
{
    // The base and instance are built once. Each mode change then runs against the buffers left by
    // the change before it, so the second case also checks a rebuild that follows a rebuild.
    const int32_t base = CreateTestBase({{0, 0, 1, 6, 6}, {0, 0, 0, 3, 3}});
    const int32_t instance = CreateTestInstance(base);
    ASSERT_EQ(RebuildModelBaseBuffers(), 0);
    struct Case {
        const char* what;
        int32_t (*change)();
    };
    // Lambdas without captures convert to plain function pointers, which is what lets them sit in
    // the Case table.
    const Case cases[] = {
        {"the mode redone", [] { return RedoScreenMode(g_system.windowed); }},
        {"another size", [] { return ApplyScreenModeChange(320, 100, -1, 0, -1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.change(), 0);
        ASSERT_EQ(g_screenSettings.hardwareActive, 1);
        const ModelBaseRecord* record = FindModelBase(base);
        ASSERT_EQ(record->buffersBuilt, 1);
        for (int32_t m = 0; m < record->meshCount; ++m) {
            EXPECT_EQ(DeviceOf(record->meshes[m].batch->vertexBuffer), g_graphicsDevice.device) << "mesh " << m;
            EXPECT_EQ(DeviceOf(FindModelInstance(instance)->meshBuffers[m].vertexBuffer), g_graphicsDevice.device)
                << "mesh " << m;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectBaseContents(base));
    }
}

// Wine's device runs shader model 2.0, so graphics use the programmable shaders and the layouts
// that only shaders draw get their buffers too, without a flexible vertex format.
TEST_F(ModelDeviceTest, TheShaderOnlyLayoutsAreBuiltWhileTheDevicesShadersAreInUse)
{
    // The shader-only layouts are built only while the device's programmable shaders are in use,
    // so the test first confirms that they are.
    ASSERT_EQ(SystemModelDeviceFacts().programmableShaders, 1);
    // Meshes 0 to 2 use layouts that only shaders draw: kind 0 with selector 1, kind 1 with
    // selector 0, and kind 2 with selector 1 and one set. Mesh 3 uses the fixed-function layout
    // without sets.
    const int32_t base = CreateTestBase({{0, 1, 0, 3, 3}, {1, 0, 0, 4, 6}, {2, 1, 1, 3, 3}, {0, 0, 0, 3, 3}});
    const int32_t instance = CreateTestInstance(base);
    ASSERT_EQ(RebuildModelBaseBuffers(), 0);
    // Stride 52 + 16 per coordinate set, plus the layout's own part; the fixed-function layout
    // is what its FVF describes (32 bytes without coordinate sets).
    struct Case {
        int32_t mesh;
        UINT size;
        DWORD fvf;
    };
    // Each size is the vertex count times the stride. For mesh 2, for example, 3 × (52 + 16 + 44)
    // = 336 bytes. The shader-only layouts carry FVF 0, and only mesh 3 carries 0xD2.
    const Case cases[] = {{0, 3 * (52 + 4), 0}, {1, 4 * 52, 0}, {2, 3 * (52 + 16 + 44), 0}, {3, 3 * 32, 0xD2}};
    const ModelBaseRecord* record = FindModelBase(base);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mesh " << c.mesh);
        const ModelBatch* batch = record->meshes[c.mesh].batch;
        ASSERT_NE(batch, nullptr);
        ASSERT_NE(batch->vertexBuffer, nullptr);
        D3DVERTEXBUFFER_DESC desc{};
        ASSERT_EQ(VertexBufferOf(batch->vertexBuffer)->GetDesc(&desc), D3D_OK);
        EXPECT_EQ(desc.Size, c.size);
        EXPECT_EQ(desc.FVF, c.fvf);
        // Each index buffer must have been created on the current device as well.
        EXPECT_EQ(DeviceOf(batch->indexBuffer), g_graphicsDevice.device);
        // The instance's own buffer of every mesh, skinned ones included.
        EXPECT_NE(FindModelInstance(instance)->meshBuffers[c.mesh].vertexBuffer, nullptr);
    }
    // A read back of mesh 0's buffer, a lock of the whole buffer, must yield 3 × 56 = 168 bytes.
    EXPECT_EQ(ReadBack(record->meshes[0].batch->vertexBuffer, false).size(), size_t{3 * (52 + 4)});
}

TEST_F(ModelDeviceTest, ReleaseDropsTheRegistrysReferencesAndEndOfGraphicsReleases)
{
    // Each of the three buffers gets one extra reference from the test. After the registry
    // releases them, the test's own Release must return a count of 0, meaning no other reference
    // remains. That Release also destroys each buffer.
    const int32_t base = CreateTestBase({{0, 0, 0, 3, 3}});
    const int32_t instance = CreateTestInstance(base);
    ASSERT_EQ(BuildBaseBuffers(base, 1), 0);
    void* buffers[3] = {FindModelBase(base)->meshes[0].batch->vertexBuffer,
                        FindModelBase(base)->meshes[0].batch->indexBuffer,
                        FindModelInstance(instance)->meshBuffers[0].vertexBuffer};
    for (void* buffer : buffers) {
        static_cast<IDirect3DResource9*>(buffer)->AddRef();
    }
    ASSERT_EQ(ReleaseModelDeviceBuffers(), 0);
    for (void* buffer : buffers) {
        EXPECT_EQ(static_cast<IDirect3DResource9*>(buffer)->Release(), 0u) << "the registry kept a reference";
    }

    // The end of graphics takes the device, and the buffers with it first.
    ASSERT_EQ(BuildBaseBuffers(base, 1), 0);
    // The buffers are built again first so that the end of graphics has buffers to release.
    // Afterwards the records must show them released.
    ASSERT_EQ(ShutDownGraphics(), 0);
    EXPECT_EQ(FindModelBase(base)->buffersBuilt, 0);
    EXPECT_EQ(FindModelBase(base)->meshes[0].batch, nullptr);
    EXPECT_EQ(FindModelInstance(instance)->meshBuffers[0].vertexBuffer, nullptr);
    // Graphics are started again so that TearDown's shutdown and screen end run on a started
    // screen, as after SetUp.
    ASSERT_EQ(InitializeGraphics(), 0);
}

// The whole library is started here rather than through the fixture. Index 16384 of the sine
// table, a quarter of 65536, holds 1.0, which shows the registry filled its table during library
// start.
TEST(ModelLibraryStartUp, RegistryStartsOnTheDirect3DPathAndEndsWithTheLibrary)
{
    ResetModelState();
    EnableLogFile(0);
    ChangeWindowMode(1);
    AssignWindowTitle(L"QuarnModelStartUpTest");
    ASSERT_EQ(RequestHardwareRendering(1), 0);
    ASSERT_EQ(InitializeLibrary(), 0);
    EXPECT_EQ(g_screenSettings.hardwareActive, 1);
    EXPECT_EQ(g_modelRegistry.started, 1);
    EXPECT_EQ(g_modelRegistry.sine[16384], 1.0f);
    RunLibraryShutDown();
    EXPECT_EQ(g_modelRegistry.started, 0);
    // The hardware-rendering request is turned off again once the library has ended.
    RequestHardwareRendering(0);
}

}  // namespace
