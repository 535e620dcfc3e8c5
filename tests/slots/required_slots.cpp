// Tables of calls cannot leave a slot empty. This file is only compiled, by
// check_required_slots.cmake: whole it must build, and with each LEAVE_OUT_* case defined,
// which fills a table in one of the ways tables are filled but leaves one slot out (or makes
// it null, or tests it for null), it must not. Whole, it also checks that every member of each
// table of system calls, of the device-call table and of the converter kinds' table is a
// required slot, so a call added as a plain pointer fails here.
#include <cstddef>
#include <utility>

#include "quarn/core/file_os.h"
#include "quarn/core/required_slot.h"
#include "quarn/font/font_os.h"
#include "quarn/graphics/d3d9/device_calls.h"
#include "quarn/graphics/render_backend.h"
#include "quarn/network/network_os.h"
#include "quarn/sound/converter_kinds.h"
#include "quarn/sound/movie_os.h"
#include "quarn/sound/sound_os.h"
#ifdef _WIN32
#include "quarn/graphics/graphics_win.h"
#include "quarn/system/input.h"
#include "quarn/system/input_os.h"
#endif

namespace {

// ---- Every member a required slot

// Fills a slot of any signature (nothing here runs).
struct AnySlot {
    template <typename Signature>
    operator RequiredSlot<Signature>() const;
};
// Converts to anything at all: a member of any type takes it.
struct Anything {
    template <typename Member>
    operator Member() const;
};

template <typename Table, typename... Fill>
constexpr bool kFilledBy = requires
{
    Table{Fill{}...};
};
template <size_t>
using AnySlotAt = AnySlot;

// Leading: the types of the members before the slots (a row's kind, say).
template <typename Table, size_t slots, typename... Leading>
constexpr bool FilledBySlots()
{
    return []<size_t... I>(std::index_sequence<I...>) { return kFilledBy<Table, Leading..., AnySlotAt<I>...>; }
    (std::make_index_sequence<slots>{});
}

template <typename Table, size_t slots, typename... Leading>
constexpr bool TakesMoreThanSlots()
{
    return []<size_t... I>(std::index_sequence<I...>)
    {
        return kFilledBy<Table, Leading..., AnySlotAt<I>..., Anything>;
    }
    (std::make_index_sequence<slots>{});
}

// The fewest slots that fill the table are all there is to it: a member that is not a required
// slot either takes none (no count of slots fills the table) or stands after them, made from
// nothing, where Anything fills it.
template <typename Table, size_t slots, typename... Leading>
constexpr bool EverySlotRequiredFrom()
{
    if constexpr (slots > 64) {
        return false;
    } else if constexpr (FilledBySlots<Table, slots, Leading...>()) {
        return !TakesMoreThanSlots<Table, slots, Leading...>();
    } else {
        return EverySlotRequiredFrom<Table, slots + 1, Leading...>();
    }
}
template <typename Table, typename... Leading>
constexpr bool kEverySlotRequired = EverySlotRequiredFrom<Table, 1, Leading...>();

// The check itself tells a plain pointer wherever it stands.
struct AllSlots {
    RequiredSlot<void()> a;
    RequiredSlot<int(int)> b;
};
struct PlainFirst {
    void (*a)();
    RequiredSlot<void()> b;
};
struct PlainInside {
    RequiredSlot<void()> a;
    void (*b)();
    RequiredSlot<void()> c;
};
struct PlainLast {
    RequiredSlot<void()> a;
    void (*b)();
};
static_assert(kEverySlotRequired<AllSlots>);
static_assert(!kEverySlotRequired<PlainFirst> && !kEverySlotRequired<PlainInside> && !kEverySlotRequired<PlainLast>);

static_assert(kEverySlotRequired<FileOsApi>);
static_assert(kEverySlotRequired<SoundOsApi>);
static_assert(kEverySlotRequired<MovieOsApi>);
static_assert(kEverySlotRequired<ConverterKindCalls, SoundConverterKind>);
static_assert(kEverySlotRequired<FontOsApi>);
static_assert(kEverySlotRequired<DeviceCalls>);
static_assert(kEverySlotRequired<RenderDevicePart>);
static_assert(kEverySlotRequired<NetworkOsApi>);
#ifdef _WIN32
static_assert(kEverySlotRequired<DirectInputApi>);
static_assert(kEverySlotRequired<JoystickApi>);
static_assert(kEverySlotRequired<ImeApi>);
static_assert(kEverySlotRequired<DisplayOsApi>);
#endif

// ---- The ways a table is filled, each with one slot left out under its case

// Designated initializers, as the system's tables and most stand-ins are written.
[[maybe_unused]] const DeviceCalls kDesignated = {
    .setRenderState = AnySlot{},
    .setSamplerState = AnySlot{},
    .setTextureStageState = AnySlot{},
    .setTexture = AnySlot{},
    .setTransform = AnySlot{},
    .setViewport = AnySlot{},
    .setScissorRect = AnySlot{},
    .setFvf = AnySlot{},
    .drawPrimitiveUp = AnySlot{},
    .drawIndexedPrimitiveUp = AnySlot{},
    .beginScene = AnySlot{},
    .endScene = AnySlot{},
    .setRenderTarget = AnySlot{},
    .unbindShaders = AnySlot{},
    .setLight = AnySlot{},
    .lightEnable = AnySlot{},
#ifndef LEAVE_OUT_DESIGNATED
    .setMaterial = AnySlot{},
#endif
    .setVertexShaderConstantF = AnySlot{},
    .setPixelShaderConstantF = AnySlot{},
    .setVertexShaderConstantB = AnySlot{},
    .createVertexBuffer = AnySlot{},
    .createIndexBuffer = AnySlot{},
    .lockBuffer = AnySlot{},
    .unlockBuffer = AnySlot{},
    .releaseBuffer = AnySlot{},
    .createShader = AnySlot{},
    .releaseShader = AnySlot{},
};

int32_t ReleaseNothing(SoundConverter*) { return 0; }
const uint8_t* NothingNext(const SoundConverter*) { return nullptr; }

// A row in order, as the converter kinds' table is written; left out, one short of its last
// call.
#ifndef LEAVE_OUT_POSITIONAL
[[maybe_unused]] constexpr ConverterKindCalls kRow = {kConvertPcmStream, ReadPcmBlock, SeekPcmSource,
                                                      ReleaseNothing,    NothingNext,  PcmStreamEnd};
#else
[[maybe_unused]] constexpr ConverterKindCalls kRow = {kConvertPcmStream, ReadPcmBlock, SeekPcmSource, ReleaseNothing,
                                                      NothingNext};
#endif

int ReceiveNothing(uintptr_t, uint8_t*, int) { return -1; }

// A stand-in made at run time from the system's table, one call changed; left out, it starts
// empty and is filled slot by slot.
[[maybe_unused]] const NetworkOsApi* MadeAtRunTime()
{
#ifndef LEAVE_OUT_EMPTY_START
    static NetworkOsApi calls = *SystemNetworkOsApi();
#else
    static NetworkOsApi calls{};
    calls = *SystemNetworkOsApi();
#endif
    calls.receive = ReceiveNothing;
    return &calls;
}

// A slot given null, and a slot tested for null (it never is).
[[maybe_unused]] int32_t PlaysThroughTheSlot()
{
    FileOsApi files = *SystemFileOsApi();
#ifdef LEAVE_OUT_NULL
    files.sleep = nullptr;
#endif
    files.sleep(0);
    const SoundOsApi* sound = CurrentSoundOsApi();
#ifdef LEAVE_OUT_NULL_TEST
    if (sound->play == nullptr) {
        return -1;
    }
#endif
    return sound->play(nullptr, 0);
}

#ifdef _WIN32
// The system's own functions, in their calling convention.
[[maybe_unused]] const JoystickApi kSystemFunctions = {
    .getDevCaps = joyGetDevCapsW,
#ifndef LEAVE_OUT_SYSTEM_FUNCTION
    .getPosEx = joyGetPosEx,
#endif
};
#endif

}  // namespace
