/*
 * Implements a DirectInput call table, kFakeApi, plus two WinMM joystick calls; all DirectInput
 * state lives in the global FakeDirectInput and the joystick state in g_fakeJoysticks.
 * InstallFakeDirectInput creates that global and hands kFakeApi to SetDirectInputApi. From then on
 * each call checks the fault switches a test set and records what it was given, while
 * RemoveFakeDirectInput clears the table and frees the global. Devices and effects are owned by
 * FakeDirectInput's vectors and are only flagged when released, so LiveDevices and LiveEffects can
 * count what the code under test left open. A pad is named by the Data1 of the instance GUID that
 * EnumGameControllers hands out, and CreateDevice maps it back to its FakePadSetup.
 */
#include "tests/system/fake_input.h"

#include <cstring>

// Every DirectInput function here dereferences this, so none may run before InstallFakeDirectInput
// or after RemoveFakeDirectInput.
static FakeDirectInput* g_fake = nullptr;
// Only the address is used, as a non-null object pointer; no function reads the object it is
// given.
static int s_objectToken;

// Released devices and effects are deleted too, since releasing only sets a flag.
FakeDirectInput::~FakeDirectInput()
{
    for (FakeDevice* d : devices) {
        delete d;
    }
    for (FakeEffect* e : effects) {
        delete e;
    }
}

// Counts devices not yet flagged released: after creating a mouse and a keyboard and releasing the
// mouse, this gives 1.
int FakeDirectInput::LiveDevices() const
{
    int live = 0;
    for (const FakeDevice* d : devices) {
        live += d->released ? 0 : 1;
    }
    return live;
}

int FakeDirectInput::LiveEffects() const
{
    int live = 0;
    for (const FakeEffect* e : effects) {
        live += e->released ? 0 : 1;
    }
    return live;
}

static FakeDevice* Dev(void* device) { return static_cast<FakeDevice*>(device); }

// The faults of the mouse or the keyboard; null for a pad.
static FakeSystemDeviceFaults* FaultsOf(FakeDevice::Kind kind)
{
    return kind == FakeDevice::kMouse      ? &g_fake->mouseFaults
           : kind == FakeDevice::kKeyboard ? &g_fake->keyboardFaults
                                           : nullptr;
}

// The out pointer is cleared first, so a refused version leaves it null; versions other than 7 and
// 8 always succeed.
static HRESULT CreateObject(int version, void** object)
{
    *object = nullptr;
    if ((version == 7 && g_fake->fail7) || (version == 8 && g_fake->fail8)) {
        return REGDB_E_CLASSNOTREG;
    }
    *object = &s_objectToken;
    return S_OK;
}

// Only version 7 can be refused here. On success the version is recorded and objectReleased is
// cleared, so an object made again after a release reads as live.
static HRESULT InitializeObject(void*, int version, HINSTANCE)
{
    if (version == 7 && g_fake->failInit7) {
        return DIERR_OLDDIRECTINPUTVERSION;
    }
    g_fake->createdVersion = version;
    g_fake->objectReleased = false;
    return S_OK;
}

static void ReleaseObject(void*, int) { g_fake->objectReleased = true; }

// Mouse and keyboard faults are checked before anything is allocated; any GUID that is neither is
// taken as a pad.
static HRESULT CreateDevice(void*, int, REFGUID guid, void** out)
{
    const bool mouse = IsEqualGUID(guid, GUID_SysMouse);
    if ((mouse && g_fake->mouseFaults.create) ||
        (IsEqualGUID(guid, GUID_SysKeyboard) && g_fake->keyboardFaults.create)) {
        *out = nullptr;
        return DIERR_DEVICENOTREG;
    }
    auto* d = new FakeDevice;
    if (mouse) {
        d->kind = FakeDevice::kMouse;
        g_fake->mouse = d;
    } else if (IsEqualGUID(guid, GUID_SysKeyboard)) {
        d->kind = FakeDevice::kKeyboard;
        g_fake->keyboard = d;
    } else {
        // Data1 carries the pad's index as EnumGameControllers set it.
        const int index = static_cast<int>(guid.Data1);
        if (g_fake->pads[index].failCreate) {
            delete d;
            // A null entry keeps padDevices in step with the enumeration order. If pad 0 fails and
            // pad 1 is created, padDevices is {null, d}, and PadIndex(d) gives 1, which selects
            // pads[1].
            g_fake->padDevices.push_back(nullptr);
            *out = nullptr;
            return DIERR_DEVICENOTREG;
        }
        g_fake->padDevices.push_back(d);
    }
    // The device is owned by this vector whichever kind it is; mouse, keyboard and padDevices only
    // point into it.
    g_fake->devices.push_back(d);
    *out = d;
    return S_OK;
}

// Every pad offered is counted, including the one whose callback stops the enumeration.
static HRESULT EnumGameControllers(void*, int, LPDIENUMDEVICESCALLBACKW callback, void* context)
{
    for (size_t i = 0; i < g_fake->pads.size(); ++i) {
        DIDEVICEINSTANCEW instance{};
        instance.dwSize = sizeof(instance);
        instance.guidInstance.Data1 = static_cast<unsigned long>(i);
        g_fake->padsOffered += 1;
        if (callback(&instance, context) == DIENUM_STOP) {
            break;
        }
    }
    return DI_OK;
}

// Gives -1 for the mouse, the keyboard and any pointer not created as a pad.
static int PadIndex(void* device)
{
    for (size_t i = 0; i < g_fake->padDevices.size(); ++i) {
        if (g_fake->padDevices[i] == device) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The size must match exactly. A device that is not a pad gets the name "?", and the product name
// is the instance name followed by " product".
static HRESULT GetDeviceInfo(void* device, int, DIDEVICEINSTANCEW* info)
{
    if (info->dwSize != sizeof(DIDEVICEINSTANCEW)) {
        return DIERR_INVALIDPARAM;
    }
    const int index = PadIndex(device);
    const std::wstring name = index >= 0 ? g_fake->pads[index].name : L"?";
    std::wcscpy(info->tszInstanceName, name.c_str());
    std::wcscpy(info->tszProductName, (name + L" product").c_str());
    return DI_OK;
}

static HRESULT SetDataFormat(void* device, int, const DIDATAFORMAT*)
{
    const FakeSystemDeviceFaults* faults = FaultsOf(Dev(device)->kind);
    return faults != nullptr && faults->format ? DIERR_INVALIDPARAM : DI_OK;
}

// The flags are stored only when the call succeeds.
static HRESULT SetCooperativeLevel(void* device, int, HWND, DWORD flags)
{
    const FakeSystemDeviceFaults* faults = FaultsOf(Dev(device)->kind);
    if (faults != nullptr && faults->cooperation) {
        return E_HANDLE;
    }
    Dev(device)->cooperativeLevel = flags;
    return DI_OK;
}

// The only failure is the X-axis range on a pad set up with failRangeX; every other property
// succeeds without being recorded.
static HRESULT SetProperty(void* device, int, REFGUID property, const DIPROPHEADER* header)
{
    const int index = PadIndex(device);
    if (index >= 0 && &property == &DIPROP_RANGE && header->dwObj == DIJOFS_X && g_fake->pads[index].failRangeX) {
        return DIERR_UNSUPPORTED;
    }
    return DI_OK;
}

// Clearing the event with null always succeeds, so a device can be torn down even when its event
// faults are set.
static HRESULT SetEventNotification(void* device, int, HANDLE event)
{
    FakeDevice* d = Dev(device);
    if (event != nullptr) {
        const int index = PadIndex(device);
        if ((d->kind == FakeDevice::kKeyboard && g_fake->failKeyboardEvent) ||
            (index >= 0 && g_fake->pads[index].failEvent)) {
            return DIERR_GENERIC;
        }
    }
    d->event = event;
    return DI_OK;
}

// acquireCalls counts refused calls as well. With faults->acquires at 2, the first two calls are
// refused and the third acquires.
static HRESULT Acquire(void* device, int)
{
    Dev(device)->acquireCalls += 1;
    FakeSystemDeviceFaults* faults = FaultsOf(Dev(device)->kind);
    if (faults != nullptr && faults->acquires > 0) {
        faults->acquires -= 1;
        return DIERR_OTHERAPPHASPRIO;
    }
    Dev(device)->acquired = true;
    return DI_OK;
}

static HRESULT Unacquire(void* device, int)
{
    Dev(device)->acquired = false;
    return DI_OK;
}

// Always reports that no polling was needed.
static HRESULT Poll(void*, int) { return DI_NOEFFECT; }

// Each forced failure also drops acquisition, so the next call fails with DIERR_NOTACQUIRED until
// the device is acquired again. size bytes are copied from the keys, the mouse state or the
// joystick state according to the device kind.
static HRESULT GetDeviceState(void* device, int, DWORD size, void* data)
{
    FakeDevice* d = Dev(device);
    if (d->failStates > 0) {
        d->failStates -= 1;
        d->acquired = false;
        return DIERR_INPUTLOST;
    }
    if (!d->acquired) {
        return DIERR_NOTACQUIRED;
    }
    const void* source = d->kind == FakeDevice::kKeyboard ? static_cast<const void*>(d->keys)
                         : d->kind == FakeDevice::kMouse  ? static_cast<const void*>(&d->mouse)
                                                          : static_cast<const void*>(&d->joy);
    std::memcpy(data, source, size);
    return DI_OK;
}

// A pad with noConstantForce refuses only constant-force effects. The effect is owned by the
// global list, and the device's own list only points to it.
static HRESULT CreateEffect(void* device, int, REFGUID kind, const DIEFFECT*, void** out)
{
    const int index = PadIndex(device);
    if (index >= 0 && g_fake->pads[index].noConstantForce && IsEqualGUID(kind, GUID_ConstantForce)) {
        *out = nullptr;
        return DIERR_UNSUPPORTED;
    }
    auto* e = new FakeEffect;
    g_fake->effects.push_back(e);
    Dev(device)->effects.push_back(e);
    *out = e;
    return DI_OK;
}

// Only flags the device; its memory stays until the FakeDirectInput is deleted.
static void ReleaseDevice(void* device, int) { Dev(device)->released = true; }

// starts and stops count every call, so a test can check that an effect was started or stopped
// more than once.
static HRESULT StartEffect(void* effect, DWORD, DWORD)
{
    static_cast<FakeEffect*>(effect)->playing = true;
    static_cast<FakeEffect*>(effect)->starts += 1;
    return DI_OK;
}

static HRESULT StopEffect(void* effect)
{
    static_cast<FakeEffect*>(effect)->playing = false;
    static_cast<FakeEffect*>(effect)->stops += 1;
    return DI_OK;
}

static void ReleaseEffect(void* effect) { static_cast<FakeEffect*>(effect)->released = true; }

static const DirectInputApi kFakeApi = {
    .createObject = CreateObject,
    .initializeObject = InitializeObject,
    .releaseObject = ReleaseObject,
    .createDevice = CreateDevice,
    .enumGameControllers = EnumGameControllers,
    .getDeviceInfo = GetDeviceInfo,
    .setDataFormat = SetDataFormat,
    .setCooperativeLevel = SetCooperativeLevel,
    .setProperty = SetProperty,
    .setEventNotification = SetEventNotification,
    .acquire = Acquire,
    .unacquire = Unacquire,
    .poll = Poll,
    .getDeviceState = GetDeviceState,
    .createEffect = CreateEffect,
    .releaseDevice = ReleaseDevice,
    .startEffect = StartEffect,
    .stopEffect = StopEffect,
    .releaseEffect = ReleaseEffect,
};

// Any earlier instance is deleted first, so each test starts from default fault switches and empty
// device lists.
FakeDirectInput* InstallFakeDirectInput()
{
    delete g_fake;
    g_fake = new FakeDirectInput;
    SetDirectInputApi(&kFakeApi);
    return g_fake;
}

// The table is cleared before the state is freed, so no later call can reach deleted state.
void RemoveFakeDirectInput()
{
    SetDirectInputApi(nullptr);
    delete g_fake;
    g_fake = nullptr;
}

// Indexed by joystick id; ids 0 to 15 exist, and an entry reads as unplugged until present is set.
FakeJoystick g_fakeJoysticks[16];

// The capabilities are zeroed first. Both axes report the range 0 to 65535, and the capability
// flags come from the entry's caps.
static MMRESULT WINAPI FakeJoyCaps(UINT_PTR id, JOYCAPSW* caps, UINT)
{
    if (id >= 16 || !g_fakeJoysticks[id].present) {
        return JOYERR_UNPLUGGED;
    }
    std::memset(caps, 0, sizeof(*caps));
    caps->wXmin = 0;
    caps->wXmax = 65535;
    caps->wYmin = 0;
    caps->wYmax = 65535;
    caps->wCaps = g_fakeJoysticks[id].caps;
    return JOYERR_NOERROR;
}

// Copies the position, buttons and point of view straight from the entry; a fresh entry is centred
// at 32767 with JOY_POVCENTERED.
static MMRESULT WINAPI FakeJoyPos(UINT id, JOYINFOEX* info)
{
    if (id >= 16 || !g_fakeJoysticks[id].present) {
        return JOYERR_UNPLUGGED;
    }
    info->dwXpos = g_fakeJoysticks[id].x;
    info->dwYpos = g_fakeJoysticks[id].y;
    info->dwButtons = g_fakeJoysticks[id].buttons;
    info->dwPOV = g_fakeJoysticks[id].pov;
    return JOYERR_NOERROR;
}

const JoystickApi kFakeJoystickApi = {
    .getDevCaps = FakeJoyCaps,
    .getPosEx = FakeJoyPos,
};
