/*
 * A fake table of device calls for tests. Each entry appends the call to one shared log and also
 * keeps what the call carried in a typed view: the last value per render state, lights, materials,
 * shader constants, made and released shaders. Calls that need an answer take it from the settable
 * answers. Tests install Calls() as the device, act, then read Sent() directly or through CallsOf,
 * CountRender and LastRender. Forget clears only the record between steps, while Reset also
 * restores the answers and the shader numbering.
 */
#include "tests/graphics/d3d9/recording_device.h"

#include <cstring>

namespace recording {
namespace {

Record s_sent;
Answers s_answers;
// Fake shader objects are counter values starting at 1, so a made object is never null and no two
// are equal. Forget leaves the counter alone, so objects made after a release get new values.
uintptr_t s_nextShader = 1;

// Returns 0 so that an entry can return the log's result as the device's success.
int32_t Log(CallKind kind, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0)
{
    s_sent.calls.push_back({kind, a, b, c});
    return 0;
}

// The vertices a draw of count primitives of the type reads.
uint32_t VerticesOf(uint32_t type, uint32_t count)
{
    // For example, a triangle list of 2 primitives reads 6 vertices, and a strip or fan of 2 reads
    // 4.
    switch (type) {
    case kPtLineList: return count * 2;
    case kPtLineStrip: return count + 1;
    case kPtTriangleList: return count * 3;
    case kPtTriangleStrip:
    case kPtTriangleFan: return count + 2;
    default: return count;  // a point list
    }
}

// Keeps the vertices of a draw of vertexCount vertices.
void Keep(uint32_t type, uint32_t vertexCount, const void* vertices, uint32_t stride, bool indexed)
{
    DrawnBatch b{type, stride, {}, {}, indexed};
    // Copies whole 32-bit words: 6 vertices of stride 20 make 30 words.
    const size_t words = vertexCount * stride / 4;
    b.words.resize(words);
    b.raw.resize(words);
    std::memcpy(b.words.data(), vertices, words * 4);
    std::memcpy(b.raw.data(), vertices, words * 4);
    s_sent.drawn.push_back(b);
}

const DeviceCalls kCalls = {
    .setRenderState =
        [](uint32_t state, uint32_t value) {
            // The map holds only the latest value per state, while the log keeps every call, which
            // is how CountRender sees repeated sends.
            s_sent.renderStates[state] = value;
            return Log(kRender, state, value);
        },
    .setSamplerState = [](uint32_t sampler, uint32_t type,
                          uint32_t value) { return Log(kSampler, sampler, type, value); },
    .setTextureStageState = [](uint32_t stage, uint32_t type,
                               uint32_t value) { return Log(kStage, stage, type, value); },
    .setTexture =
        [](uint32_t stage, void* texture) {
            // Only stage 0's textures are kept in bound; every stage is still logged.
            if (stage == 0) {
                s_sent.bound.push_back(texture);
            }
            return Log(kTexture, stage);
        },
    .setTransform =
        [](uint32_t which, const Matrix4x4* matrix) {
            s_sent.transforms[which] = *matrix;
            return Log(kTransform, which);
        },
    .setViewport =
        [](const DeviceViewport* v) {
            Log(kViewport, v->x, v->width, v->height);
            // The call is logged before the configured result is returned, so a failed viewport
            // still shows up in the log.
            return s_answers.viewportResult;
        },
    .setScissorRect = [](const PixelRect*) { return Log(kScissor); },
    .setFvf = [](uint32_t fvf) { return Log(kFvf, fvf); },
    .drawPrimitiveUp =
        [](uint32_t type, uint32_t count, const void* vertices, uint32_t stride) {
            Keep(type, VerticesOf(type, count), vertices, stride, false);
            return Log(kDraw, type, count, stride);
        },
    .drawIndexedPrimitiveUp =
        [](uint32_t type, uint32_t vertexCount, uint32_t count, const uint16_t*, const void* vertices,
           uint32_t stride) {
            Keep(type, vertexCount, vertices, stride, true);
            return Log(kDrawIndexed, type, count);
        },
    .beginScene = [] { return Log(kBegin); },
    .endScene = [] { return Log(kEnd); },
    .setRenderTarget =
        [](void*, uint32_t* width, uint32_t* height) {
            *width = s_answers.targetWidth;
            *height = s_answers.targetHeight;
            // The target's size comes from the answers, so a test can choose the dimensions the
            // device reports.
            return Log(kTarget);
        },
    .unbindShaders = [] { return Log(kShaders); },
    .setLight =
        [](uint32_t index, const DeviceLight* light) {
            s_sent.lights.emplace_back(index, *light);
            return Log(kLight, index);
        },
    .lightEnable =
        [](uint32_t index, int32_t flag) {
            s_sent.enables.emplace_back(index, flag);
            return Log(kLightEnable, index, static_cast<uint32_t>(flag));
        },
    .setMaterial =
        [](const DeviceMaterial* material) {
            s_sent.materials.push_back(*material);
            return Log(kMaterial);
        },
    .setVertexShaderConstantF =
        [](uint32_t start, const float* data, uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) {
                s_sent.vertexRegisters.push_back(start + i);
                // Register start+i takes the four floats at data[4*i]. A later send to the same
                // register overwrites the values, while vertexRegisters keeps every send in order.
                s_sent.vertex[start + i] = std::vector<float>(data + 4 * i, data + 4 * i + 4);
            }
            return Log(kVertexConstants, start, count);
        },
    .setPixelShaderConstantF =
        [](uint32_t start, const float*, uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) {
                // Only register numbers are kept for pixel constants, not their values.
                s_sent.pixelRegisters.push_back(start + i);
            }
            return Log(kPixelConstants, start, count);
        },
    .setVertexShaderConstantB =
        [](uint32_t start, const int32_t* data, uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) {
                // One int per boolean register, keyed by register number, with later sends
                // overwriting earlier ones.
                s_sent.bools[start + i] = data[i];
            }
            return Log(kVertexBools, start, count);
        },
    // The device's portable parts make no buffers (those are the models', tests/model): it
    // answers as a device that makes none.
    .createVertexBuffer = [](uint32_t, uint32_t, uint32_t, uint32_t) -> void* { return nullptr; },
    .createIndexBuffer = [](uint32_t, uint32_t, uint32_t, uint32_t) -> void* { return nullptr; },
    .lockBuffer = [](void*, int32_t, void**) { return int32_t{-1}; },
    .unlockBuffer = [](void*, int32_t) { return int32_t{-1}; },
    .releaseBuffer = [](void*) {},
    .createShader = [](int32_t kind, const void* code) -> void* {
        s_sent.shadersMade.emplace_back(kind, code);
        Log(kCreateShader, static_cast<uint32_t>(kind));
        // Refused code is recognised by its address, not its contents: only the pointer
        // kRefusedShaderCode gets a null object.
        return code == kRefusedShaderCode ? nullptr : reinterpret_cast<void*>(s_nextShader++);
    },
    .releaseShader =
        [](void* shader) {
            s_sent.shadersReleased.push_back(shader);
            Log(kReleaseShader);
        },
};

}  // namespace

// Tests pass this exact pointer to make shader creation fail.
const char kRefusedShaderCode[] = "bad";

const DeviceCalls& Calls() { return kCalls; }
Record& Sent() { return s_sent; }
Answers& Answer() { return s_answers; }
// Keeps the answers and the shader counter.
void Forget() { s_sent = Record{}; }
void Reset()
{
    s_sent = Record{};
    s_answers = Answers{};
    s_nextShader = 1;
}

// Returns copies of the matching calls in the order they were sent.
std::vector<Call> CallsOf(CallKind kind)
{
    std::vector<Call> out;
    for (const Call& c : s_sent.calls) {
        if (c.kind == kind) {
            out.push_back(c);
        }
    }
    return out;
}

size_t CountRender(uint32_t state)
{
    size_t n = 0;
    for (const Call& c : s_sent.calls) {
        n += c.kind == kRender && c.a == state ? 1 : 0;
    }
    return n;
}

// Returns the last matching call, or null if there is none. The pointer refers into the record, so
// it holds only until Forget or Reset replaces the record.
const Call* LastRender(uint32_t state)
{
    const Call* found = nullptr;
    for (const Call& c : s_sent.calls) {
        if (c.kind == kRender && c.a == state) {
            found = &c;
        }
    }
    return found;
}

}  // namespace recording
