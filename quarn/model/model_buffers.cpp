// The device buffers of bases and instances: the vertex layouts, the batches that share a
// vertex and an index buffer, their builds and releases.
#include <cstring>

#include "quarn/graphics/render_backend.h"
#include "quarn/model/model.h"
#include "quarn/model/model_internal.h"
#include "quarn/model/model_os.h"

namespace {

constexpr uint32_t kFvfFixedLayout = 0xD2;  // position, normal, diffuse and specular colour
// TEX1 to TEX8 with four-component coordinates in every set.
constexpr uint32_t kFvfTexCoordSets[] = {
    0, 0x20100, 0xA0200, 0x2A0300, 0xAA0400, 0x2AA0500, 0xAAA0600, 0x2AAA0700, 0xAAAA0800,
};
// The table is indexed by the count of coordinate sets, from 0 up to kModelMaxTexCoordSets
// inclusive, hence one entry more than the largest count.
static_assert(sizeof(kFvfTexCoordSets) / sizeof(kFvfTexCoordSets[0]) == kModelMaxTexCoordSets + 1,
              "one FVF for each count of coordinate sets");

// Bytes of a layout beyond s = 52 + 16 x sets. The fixed-function layout is exactly what its
// FVF describes: 12 position, 12 normal, 4 + 4 colours, 16 a set.
constexpr int32_t kStrideBeyondS[][kModelSelectors] = {{-20, 4}, {0, 24}, {20, 44}};
// Rows are indexed by skinning kind and columns by selector. For example, kind 0, selector 0 and
// two sets gives 52 + 32 - 20 = 64 bytes, which is 12 + 12 + 4 + 4 + 2 x 16. Kind 0, selector 1
// and one set gives 52 + 16 + 4 = 72, matching the two extra 12-byte vectors that WriteMesh
// writes.
static_assert(sizeof(kStrideBeyondS) / sizeof(kStrideBeyondS[0]) == kModelSkinningKinds,
              "one row of strides for each skinning kind");

// Indices are 16-bit, matching the uint16_t index block that WriteMesh copies.
constexpr int32_t kIndexBytes = 2;

// The buffers live on the device of the back end in use, made and filled through its table;
// without a device none is made.
constexpr int32_t kVertexBuffer = 0;
// These kind values are handed to the device's make, lock and unlock entries to tell the two
// buffers apart.
constexpr int32_t kIndexBuffer = 1;

void* MakeBuffer(int32_t kind, uint32_t bytes, uint32_t vertexFormat, int32_t dynamic)
{
    const RenderDevicePart* device = CurrentRenderDevice();
    // Without a device this returns null, and CreateBatchBuffers treats that as a failed build.
    return device != nullptr ? device->makeBuffer(kind, bytes, vertexFormat, dynamic) : nullptr;
}

// Locks the whole buffer and hands out its bytes: 0, or -1 without a device or when it refused.
int32_t LockBuffer(void* buffer, int32_t kind, uint8_t** bytes)
{
    const RenderDevicePart* device = CurrentRenderDevice();
    void* locked = nullptr;
    // *bytes is written only on success, so a failed lock leaves the batch's byte pointer as it
    // was.
    if (device == nullptr || device->lockBuffer(buffer, kind, &locked) != 0) {
        return -1;
    }
    *bytes = static_cast<uint8_t*>(locked);
    return 0;
}

void UnlockBuffer(void* buffer, int32_t kind)
{
    if (const RenderDevicePart* device = CurrentRenderDevice()) {
        device->unlockBuffer(buffer, kind);
    }
}

void ReleaseBuffer(void* buffer)
{
    if (const RenderDevicePart* device = CurrentRenderDevice()) {
        device->releaseBuffer(buffer);
    }
}

ModelBatch* NewBatch()
{
    // The batch starts zeroed, so its counts are 0 and its links and buffers null. PlaceMeshes
    // relies on this when it adds to a fresh batch.
    return static_cast<ModelBatch*>(AllocTrackedMemoryZeroed(sizeof(ModelBatch), __FILE__, __LINE__));
}

// Every batch chain of the base, whatever its skinning kind, selector and coordinate sets.
template <typename Visit>
void ForEachBatchChain(ModelBaseRecord* base, Visit visit)
{
    // Chains are indexed [skinning kind][selector][coordinate sets], the same order
    // CreateBatchBuffers walks.
    for (auto& kind : base->chains) {
        for (auto& selector : kind) {
            for (ModelBatchChain& chain : selector) {
                visit(chain);
            }
        }
    }
}

// Gives back whichever of the batch's buffers are locked.
void UnlockBatch(ModelBatch* batch)
{
    if (batch->vertexBytes != nullptr) {
        UnlockBuffer(batch->vertexBuffer, kVertexBuffer);
        batch->vertexBytes = nullptr;
    }
    if (batch->indexBytes != nullptr) {
        UnlockBuffer(batch->indexBuffer, kIndexBuffer);
        batch->indexBytes = nullptr;
    }
}

// Unlocks, releases and frees every batch of the base and forgets where its meshes were.
void FreeBaseBatches(ModelBaseRecord* base)
{
    ForEachBatchChain(base, [](ModelBatchChain& chain) {
        ModelBatch* batch = chain.head;
        while (batch != nullptr) {
            ModelBatch* next = batch->next;
            // A batch is unlocked before its buffers are released, and `next` is read first
            // because the batch's memory is freed below.
            UnlockBatch(batch);
            ReleaseBuffer(batch->vertexBuffer);
            ReleaseBuffer(batch->indexBuffer);
            FreeTrackedMemory(batch);
            batch = next;
        }
        // Clearing head, current and count lets a later build start its chains afresh.
        chain = ModelBatchChain{};
    });
    base->batchCount = 0;
    // Meshes are cleared so none keeps a pointer into a freed batch or offsets into a released
    // buffer.
    for (int32_t i = 0; i < base->meshCount; ++i) {
        base->meshes[i].batch = nullptr;
        base->meshes[i].firstVertex = 0;
        base->meshes[i].firstIndex = 0;
    }
}

// The selector is 1 only when the mesh has a frame and that frame's selector is set; without a
// frame it is 0.
int32_t SelectorOf(const ModelMeshEntry& mesh) { return mesh.frame != nullptr && mesh.frame->selector ? 1 : 0; }

// Places every mesh of a known layout in the batches of its chain. 0, or -1 when memory runs
// out.
int32_t PlaceMeshes(ModelBaseRecord* base)
{
    for (int32_t i = 0; i < base->meshCount; ++i) {
        ModelMeshEntry& mesh = base->meshes[i];
        // A mesh with an out-of-range skinning kind or set count, or a negative vertex count, is
        // placed in no batch here.
        if (mesh.skinningKind >= kModelSkinningKinds || mesh.texCoordSets > kModelMaxTexCoordSets ||
            mesh.vertexCount < 0) {
            continue;
        }
        ModelBatchChain& chain = base->chains[mesh.skinningKind][SelectorOf(mesh)][mesh.texCoordSets];
        // The first mesh of a chain creates its head batch, which is also its current one.
        if (chain.current == nullptr) {
            ModelBatch* batch = NewBatch();
            if (batch == nullptr) {
                return -1;
            }
            chain.head = batch;
            chain.current = batch;
            chain.count = 1;
            ++base->batchCount;
        }
        ModelBatch* batch = chain.current;
        // Sums are taken in 64 bits so they cannot overflow. The limits are exclusive: a batch
        // holding limit - 10 indices sends a 10-index mesh to a new batch. If the current batch is
        // still empty, it stays behind with no indices and DropBatchesWithoutIndices frees it
        // later.
        if (int64_t{batch->indexCount} + mesh.indexCount >= kModelBatchIndexLimit ||
            int64_t{batch->vertexCount} + mesh.vertexCount >= kModelBatchVertexLimit) {
            ModelBatch* added = NewBatch();
            if (added == nullptr) {
                return -1;
            }
            added->previous = batch;
            batch->next = added;
            chain.current = added;
            ++chain.count;
            ++base->batchCount;
            batch = added;
        }
        mesh.batch = batch;
        // Offsets are counted in vertices and indices from the batch's start, not in bytes;
        // WriteMesh multiplies by the stride and index size.
        mesh.firstVertex = batch->vertexCount;
        mesh.firstIndex = batch->indexCount;
        batch->vertexCount += mesh.vertexCount;
        batch->indexCount += mesh.indexCount;
    }
    return 0;
}

// Unlinks and frees the batches that took no index. A mesh in such a batch (one without
// indices) is left without a batch, so that nothing is written through a freed record.
void DropBatchesWithoutIndices(ModelBaseRecord* base)
{
    ForEachBatchChain(base, [base](ModelBatchChain& chain) {
        ModelBatch* batch = chain.head;
        while (batch != nullptr) {
            ModelBatch* next = batch->next;
            if (batch->indexCount == 0) {
                (batch->previous != nullptr ? batch->previous->next : chain.head) = next;
                if (next != nullptr) {
                    next->previous = batch->previous;
                }
                if (chain.current == batch) {
                    // Current falls back to the predecessor; it becomes null when the dropped
                    // batch was the head.
                    chain.current = batch->previous;
                }
                // Meshes with vertices but no indices lose their batch here, so BuildBaseBuffers
                // never writes them and BuildInstanceBuffers skips them.
                for (int32_t i = 0; i < base->meshCount; ++i) {
                    if (base->meshes[i].batch == batch) {
                        base->meshes[i].batch = nullptr;
                    }
                }
                --chain.count;
                --base->batchCount;
                FreeTrackedMemory(batch);
            }
            batch = next;
        }
    });
}

// Creates and locks the buffers of every batch whose layout may be built now. 0 / -1.
int32_t CreateBatchBuffers(ModelBaseRecord* base, int32_t programmable)
{
    for (int32_t kind = 0; kind < kModelSkinningKinds; ++kind) {
        for (int32_t selector = 0; selector < kModelSelectors; ++selector) {
            for (int32_t sets = 0; sets <= kModelMaxTexCoordSets; ++sets) {
                ModelVertexLayout layout{};
                ModelVertexLayoutOf(kind, selector, sets, &layout);
                // Shader-only layouts are skipped without programmable shaders. Their batches keep
                // null buffers and byte pointers, so their meshes are neither written nor copied
                // per instance.
                if (layout.shadersOnly && !programmable) {
                    continue;
                }
                for (ModelBatch* batch = base->chains[kind][selector][sets].head; batch != nullptr;
                     batch = batch->next) {
                    batch->stride = layout.stride;
                    batch->fvf = layout.fvf;
                    // The count and stride are widened separately before multiplying; for example,
                    // 100000 vertices x 72 bytes = 7200000, which fits. Only the vertex size is
                    // checked against the 32-bit limit.
                    const uint64_t vertexBytes = uint64_t(uint32_t(batch->vertexCount)) * uint32_t(layout.stride);
                    const uint64_t indexBytes = uint64_t(uint32_t(batch->indexCount)) * kIndexBytes;
                    if (vertexBytes > UINT32_MAX) {
                        return -1;
                    }
                    batch->vertexBuffer = MakeBuffer(kVertexBuffer, uint32_t(vertexBytes), layout.fvf, 0);
                    // On a failed make or lock this returns -1 at once; the caller's
                    // FreeBaseBatches then unlocks and releases whatever was already made.
                    if (batch->vertexBuffer == nullptr ||
                        LockBuffer(batch->vertexBuffer, kVertexBuffer, &batch->vertexBytes) != 0) {
                        return -1;
                    }
                    batch->indexBuffer = MakeBuffer(kIndexBuffer, uint32_t(indexBytes), 0, 0);
                    if (batch->indexBuffer == nullptr ||
                        LockBuffer(batch->indexBuffer, kIndexBuffer, &batch->indexBytes) != 0) {
                        return -1;
                    }
                }
            }
        }
    }
    return 0;
}

uint8_t* PutFloats(uint8_t* at, const float* values, int32_t count)
{
    std::memcpy(at, values, sizeof(float) * size_t(count));
    return at + sizeof(float) * size_t(count);
}

uint8_t* PutWord(uint8_t* at, uint32_t value)
{
    std::memcpy(at, &value, sizeof value);
    return at + sizeof value;
}

// Writes a mesh's vertices and indices into its batch from its first vertex and index on.
// The skinned layouts are drawn by shaders that bring their own vertex format: until then
// their vertices are written as zeros.
void WriteMesh(const ModelMeshEntry& mesh)
{
    ModelBatch* batch = mesh.batch;
    // Each block may be null: missing vertices leave zeroed vertices, missing coordinates give 0,
    // and missing indices copy nothing.
    const auto* vertices = static_cast<const ModelMeshVertex*>(mesh.blocks[kMeshVertexBlock].data);
    const auto* texCoords = static_cast<const float*>(mesh.blocks[kMeshTexCoordBlock].data);
    const auto* normalData = static_cast<const Vector3*>(mesh.blocks[kMeshNormalDataBlock].data);
    const auto* indices = static_cast<const uint16_t*>(mesh.blocks[kMeshIndexBlock].data);
    const int32_t sets = mesh.texCoordSets;
    const int32_t selector = SelectorOf(mesh);
    // Writing starts firstVertex x stride bytes into the locked vertex bytes; for example,
    // firstVertex 10 at stride 64 starts 640 bytes in.
    uint8_t* at = batch->vertexBytes + ptrdiff_t{mesh.firstVertex} * batch->stride;
    for (int32_t v = 0; v < mesh.vertexCount; ++v, at += batch->stride) {
        // Zeroing the whole stride first leaves skinned layouts, missing data and every skipped
        // field as zeros.
        std::memset(at, 0, size_t(batch->stride));
        if (mesh.skinningKind != 0 || vertices == nullptr) {
            continue;
        }
        const ModelMeshVertex& vertex = vertices[v];
        uint8_t* p = PutFloats(at, &vertex.position.x, 3);
        // With selector 1, each vertex takes two extra vectors from normalData at 2v and 2v + 1.
        // Without that data, the 24 bytes are skipped and stay zero.
        if (selector == 1 && normalData != nullptr) {
            p = PutFloats(p, &normalData[2 * v].x, 3);
            p = PutFloats(p, &normalData[2 * v + 1].x, 3);
        } else if (selector == 1) {
            p += 2 * 3 * sizeof(float);
        }
        p = PutFloats(p, &vertex.normal.x, 3);
        p = PutWord(p, vertex.diffuse);
        p = PutWord(p, vertex.specular);
        for (int32_t set = 0; set < sets; ++set) {
            // Coordinates are stored two floats per set, sets interleaved per vertex. For vertex 2
            // with three sets, set 1 reads floats (2 x 3 + 1) x 2 = 14 and 15. The third and
            // fourth components are always 1.
            const float uv[4] = {texCoords != nullptr ? texCoords[(v * sets + set) * 2] : 0.0f,
                                 texCoords != nullptr ? texCoords[(v * sets + set) * 2 + 1] : 0.0f, 1.0f, 1.0f};
            p = PutFloats(p, uv, 4);
        }
    }
    if (indices != nullptr && mesh.indexCount > 0) {
        // Indices are copied unchanged into the batch's index bytes from firstIndex on, firstIndex
        // x 2 bytes in.
        std::memcpy(batch->indexBytes + ptrdiff_t{mesh.firstIndex} * kIndexBytes, indices,
                    size_t(mesh.indexCount) * kIndexBytes);
    }
}

void UnlockBaseBatches(ModelBaseRecord* base)
{
    ForEachBatchChain(base, [](ModelBatchChain& chain) {
        for (ModelBatch* batch = chain.head; batch != nullptr; batch = batch->next) {
            UnlockBatch(batch);
        }
    });
}

// Runs the call for every instance (placeholders skipped) of the base, with its handle.
void ForEachInstanceOf(const ModelBaseRecord* base, int32_t (*call)(int32_t handle))
{
    // The lambda below captures nothing, so the base and the call reach it through this context
    // instead.
    struct Visit {
        const ModelBaseRecord* base;
        int32_t (*call)(int32_t);
    } visit{base, call};
    ForEachModelRecord(
        &g_modelRegistry.instances,
        [](int32_t slot, void* record, void* context) {
            const auto* instance = static_cast<const ModelInstanceRecord*>(record);
            const auto* v = static_cast<const Visit*>(context);
            if (instance->base == v->base) {
                // The handle is rebuilt from the instance's check and slot; the call's result is
                // ignored.
                v->call(MakeModelInstanceHandle(instance->check, slot));
            }
        },
        &visit);
}

}  // namespace

int32_t ModelVertexLayoutOf(int32_t skinningKind, int32_t selector, int32_t texCoordSets, ModelVertexLayout* out)
{
    // Out-of-range arguments return -1 and leave *out untouched.
    if (skinningKind < 0 || skinningKind >= kModelSkinningKinds || selector < 0 || selector >= kModelSelectors ||
        texCoordSets < 0 || texCoordSets > kModelMaxTexCoordSets) {
        return -1;
    }
    // Only skinning kind 0 with selector 0 has an FVF; every other layout has fvf 0 and is marked
    // shaders-only.
    const bool fixedFunction = skinningKind == 0 && selector == 0;
    out->stride = 52 + 16 * texCoordSets + kStrideBeyondS[skinningKind][selector];
    out->fvf = fixedFunction ? kFvfFixedLayout | kFvfTexCoordSets[texCoordSets] : 0;
    out->shadersOnly = fixedFunction ? 0 : 1;
    return 0;
}

int32_t BuildBaseBuffers(int32_t handle, int32_t rebuild)
{
    const ModelDeviceFacts facts = ReadModelDeviceFacts();
    // Without a hardware, shader-capable device nothing is built, and this still counts as
    // success.
    if (!facts.hardware || !facts.shaderCapable) {
        return 0;
    }
    ModelBaseRecord* base = FindModelBase(handle);
    if (base == nullptr) {
        return -1;
    }
    // A built base is left as it is: ReleaseBaseBuffers must run before it can be built again.
    if (base->buffersBuilt) {
        return 0;
    }
    base->rebuildArgument = rebuild;
    // Chains are cleared before placing, since PlaceMeshes extends whatever chain it finds.
    std::memset(static_cast<void*>(base->chains), 0, sizeof base->chains);
    base->batchCount = 0;
    if (PlaceMeshes(base) != 0) {
        FreeBaseBatches(base);
        return -1;
    }
    // Empty batches are dropped before any buffer is made, so none gets a zero-byte index buffer.
    DropBatchesWithoutIndices(base);
    if (CreateBatchBuffers(base, facts.programmableShaders) != 0) {
        FreeBaseBatches(base);
        return -1;
    }
    for (int32_t i = 0; i < base->meshCount; ++i) {
        const ModelMeshEntry& mesh = base->meshes[i];
        // Only meshes whose batch got locked vertex bytes are written; shader-only layouts skipped
        // on this device are not.
        if (mesh.batch != nullptr && mesh.batch->vertexBytes != nullptr) {
            WriteMesh(mesh);
        }
    }
    // Every batch is unlocked before the base is marked built and its instances copy from it.
    UnlockBaseBatches(base);
    base->buffersBuilt = 1;
    ForEachInstanceOf(base, BuildInstanceBuffers);
    return 0;
}

int32_t BuildInstanceBuffers(int32_t handle)
{
    // Outside a started registry no lookup is made and the call fails.
    ModelInstanceRecord* instance = g_modelRegistry.started ? FindModelInstance(handle) : nullptr;
    if (instance == nullptr) {
        return -1;
    }
    const ModelDeviceFacts facts = ReadModelDeviceFacts();
    const bool device = facts.hardware && facts.shaderCapable;
    const bool programmable = facts.programmableShaders != 0;
    // With neither a capable device nor programmable shaders, there is nothing to make and the
    // call succeeds.
    if (!device && !programmable) {
        return 0;
    }
    const ModelBaseRecord* base = instance->base;
    for (int32_t f = 0; base->frames != nullptr && instance->meshBuffers != nullptr && f < base->frameCount; ++f) {
        const ModelFrameEntry& frame = base->frames[f];
        if (!frame.meshInUse) {
            continue;
        }
        for (int32_t m = frame.firstMesh; m >= 0 && m < frame.firstMesh + frame.meshCount && m < base->meshCount; ++m) {
            const ModelMeshEntry& mesh = base->meshes[m];
            // On the device, kind-0 meshes are handled, and all kinds once shaders are
            // programmable. Without the device, only skinned meshes are handled.
            const bool handled = device ? mesh.skinningKind == 0 || programmable : mesh.skinningKind != 0;
            // A mesh whose batch has no buffer has no layout on this device to copy.
            if (!handled || mesh.vertexCount <= 0 || mesh.batch == nullptr || mesh.batch->vertexBuffer == nullptr) {
                continue;
            }
            ModelMeshBuffer& buffer = instance->meshBuffers[m];
            // A mesh that already has a buffer is left alone, so repeated calls make no second
            // buffer.
            if (buffer.vertexBuffer != nullptr) {
                continue;
            }
            // The instance's copy is dynamic (last argument 1) and sized vertexCount x the batch's
            // stride. It is flagged changed so its contents get filled.
            buffer.vertexBuffer = MakeBuffer(kVertexBuffer, uint32_t(mesh.vertexCount) * uint32_t(mesh.batch->stride),
                                             mesh.batch->fvf, 1);
            instance->bufferChanged = 1;
            buffer.changed = 1;
        }
    }
    return 0;
}

int32_t ReleaseBaseBuffers(int32_t handle)
{
    ModelBaseRecord* base = FindModelBase(handle);
    if (base == nullptr) {
        return -1;
    }
    // Releasing an unbuilt base does nothing and succeeds.
    if (!base->buffersBuilt) {
        return 0;
    }
    // The base's batches go first; then each instance drops its per-mesh copies.
    FreeBaseBatches(base);
    base->buffersBuilt = 0;
    ForEachInstanceOf(base, ReleaseInstanceBuffers);
    return 0;
}

int32_t ReleaseInstanceBuffers(int32_t handle)
{
    ModelInstanceRecord* instance = FindModelInstance(handle);
    if (instance == nullptr) {
        return -1;
    }
    // Each pointer is nulled after release, so a later BuildInstanceBuffers makes the buffer again
    // instead of skipping it.
    for (int32_t i = 0; instance->meshBuffers != nullptr && i < instance->base->meshCount; ++i) {
        ReleaseBuffer(instance->meshBuffers[i].vertexBuffer);
        instance->meshBuffers[i].vertexBuffer = nullptr;
    }
    return 0;
}
