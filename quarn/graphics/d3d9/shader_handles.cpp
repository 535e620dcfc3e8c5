// Shader handles and their objects on the device.
#include "quarn/graphics/d3d9/device_calls.h"
#include "quarn/graphics/d3d9/shader_handles.h"

#include "quarn/core/core.h"
#include "quarn/core/screen_settings.h"

namespace {

// The table gives out shader handles, taking the high-water slot first (kSlotHighWaterFirst), and
// every function here reaches it through get().
FixedHandleTable<kShaderHandleCapacity> s_shaderTable(kHandleTypeShader, kSlotHighWaterFirst);

// The device releases the object only when there is both an object and a device, but the pointer
// is nulled in every case, so a later release or CreateShaderObject never sees the old object.
void ReleaseShaderObject(ShaderRecord* record)
{
    const DeviceCalls* device = CurrentDeviceCalls();
    if (record->object != nullptr && device != nullptr) {
        device->releaseShader(record->object);
    }
    record->object = nullptr;
}

// Calls visit with every record in slot order.
template <typename Visit>
void ForEachShader(Visit visit)
{
    HandleTable* table = s_shaderTable.get();
    // Every slot below the high-water mark is tried, and FindShaderRecord gives null for empty or
    // non-shader slots, so visit only sees live records.
    for (int32_t slot = 0; slot < table->highWater; ++slot) {
        ShaderRecord* record = FindShaderRecord(HandleOfSlot(table, slot));
        if (record != nullptr) {
            visit(record);
        }
    }
}

}  // namespace

HandleTable* ShaderTable() { return s_shaderTable.get(); }

ShaderRecord* FindShaderRecord(int32_t handle) { return FindHandleRecordAs<ShaderRecord>(s_shaderTable.get(), handle); }

int32_t AllocateShaderHandle()
{
    // The record is zero-filled, so kind is 0 and code and object are null until the creator fills
    // them in.
    auto* record = static_cast<ShaderRecord*>(AllocTrackedMemoryZeroed(sizeof(ShaderRecord), "", 0));
    if (record == nullptr) {
        return -1;
    }
    const int32_t handle = AddHandleRecord(s_shaderTable.get(), record);
    if (handle < 0) {
        // When the table refuses the record, it is freed here so that a full table leaks nothing.
        FreeTrackedMemory(record);
        return -1;
    }
    // The record keeps its own handle and the handle's check, and the iteration lambdas remove
    // records through these.
    record->check = HandleCheckOf(handle);
    record->handle = handle;
    return handle;
}

int32_t CreateShaderObject(ShaderRecord* record)
{
    // Any earlier object is released first, so making the object again never leaves two objects,
    // and a failure below leaves the record with none.
    ReleaseShaderObject(record);
    const DeviceCalls* device = CurrentDeviceCalls();
    if (record->code == nullptr || device == nullptr) {
        return -1;
    }
    record->object = device->createShader(record->kind, record->code);
    return record->object != nullptr ? 0 : -1;
}

int32_t RemoveShaderHandle(int32_t handle)
{
    ShaderRecord* record = FindShaderRecord(handle);
    if (record == nullptr) {
        return -1;
    }
    ReleaseShaderObject(record);
    RemoveHandleRecord(s_shaderTable.get(), handle);
    FreeTrackedMemory(record);
    return 0;
}

int32_t RemoveAllShaderHandles()
{
    // Before graphics has started there is nothing to remove; ResetShaderTable does the same work
    // without this test.
    if (!g_screenSettings.started) {
        return 0;
    }
    ForEachShader([](ShaderRecord* record) { RemoveShaderHandle(record->handle); });
    return 0;
}

void ReleaseAllShaderObjects() { ForEachShader(ReleaseShaderObject); }

void RecreateAllShaderObjects()
{
    ForEachShader([](ShaderRecord* record) { CreateShaderObject(record); });
}

void ResetShaderTable()
{
    ForEachShader([](ShaderRecord* record) { RemoveShaderHandle(record->handle); });
}
