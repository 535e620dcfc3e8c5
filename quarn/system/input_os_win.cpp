// The system's DirectInput 7 / 8 and joystick calls as the swappable tables input calls through
// (tests put stand-ins in their place).
#include "quarn/system/input_os.h"

#include <objbase.h>

namespace {
// The device interfaces of both versions are called through the one matching the version.
template <typename Call>
HRESULT OnDevice(void* device, int version, Call call)
{
    // Any version other than 8 is treated as 7. The lambda's parameter is auto, so one body
    // compiles against both device interfaces, and each wrapper below stays a single call.
    if (version == 8) {
        return call(static_cast<IDirectInputDevice8W*>(device));
    }
    return call(static_cast<IDirectInputDevice7W*>(device));
}

// Clears the out pointer first, so a failed creation leaves null behind. The object comes back
// uninitialized: initializeObject must run on it before any device is created, and
// CoCreateInstance needs COM to be initialized on the calling thread.
HRESULT CreateObject(int version, void** object)
{
    *object = nullptr;
    if (version == 8) {
        return CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8W, object);
    }
    return CoCreateInstance(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7W, object);
}

// The version passed to Initialize matches the interface family, 0x0800 for 8 and 0x0700 for 7, so
// each object runs under the version it was made for.
HRESULT InitializeObject(void* object, int version, HINSTANCE instance)
{
    if (version == 8) {
        return static_cast<IDirectInput8W*>(object)->Initialize(instance, 0x0800);
    }
    return static_cast<IDirectInput7W*>(object)->Initialize(instance, 0x0700);
}

// Release goes through the interface the object was created as, chosen by the same version test as
// creation.
void ReleaseObject(void* object, int version)
{
    if (version == 8) {
        static_cast<IDirectInput8W*>(object)->Release();
    } else {
        static_cast<IDirectInput7W*>(object)->Release();
    }
}

// Version 8 hands back an IDirectInputDevice8W directly. Version 7 asks CreateDeviceEx for
// IID_IDirectInputDevice7W, so both results fit the casts OnDevice makes later.
HRESULT CreateDevice(void* object, int version, REFGUID device, void** out)
{
    *out = nullptr;
    if (version == 8) {
        // Receiving into a typed local, then storing it, avoids reinterpreting void** as the
        // interface's own pointer-to-pointer type.
        IDirectInputDevice8W* created = nullptr;
        const HRESULT hr = static_cast<IDirectInput8W*>(object)->CreateDevice(device, &created, nullptr);
        *out = created;
        return hr;
    }
    return static_cast<IDirectInput7W*>(object)->CreateDeviceEx(device, IID_IDirectInputDevice7W, out, nullptr);
}

HRESULT EnumGameControllers(void* object, int version, LPDIENUMDEVICESCALLBACKW callback, void* context)
{
    // DIDEVTYPE_JOYSTICK and DI8DEVCLASS_GAMECTRL are both 4.
    if (version == 8) {
        // Both versions list only attached devices, so a controller that is not plugged in never
        // reaches the callback.
        return static_cast<IDirectInput8W*>(object)->EnumDevices(DI8DEVCLASS_GAMECTRL, callback, context,
                                                                 DIEDFL_ATTACHEDONLY);
    }
    return static_cast<IDirectInput7W*>(object)->EnumDevices(DIDEVTYPE_JOYSTICK, callback, context,
                                                             DIEDFL_ATTACHEDONLY);
}

HRESULT GetDeviceInfo(void* device, int version, DIDEVICEINSTANCEW* info)
{
    return OnDevice(device, version, [&](auto* d) { return d->GetDeviceInfo(info); });
}

HRESULT SetDataFormat(void* device, int version, const DIDATAFORMAT* format)
{
    return OnDevice(device, version, [&](auto* d) { return d->SetDataFormat(format); });
}

HRESULT SetCooperativeLevel(void* device, int version, HWND window, DWORD flags)
{
    return OnDevice(device, version, [&](auto* d) { return d->SetCooperativeLevel(window, flags); });
}

HRESULT SetProperty(void* device, int version, REFGUID property, const DIPROPHEADER* header)
{
    return OnDevice(device, version, [&](auto* d) { return d->SetProperty(property, header); });
}

HRESULT SetEventNotification(void* device, int version, HANDLE event)
{
    return OnDevice(device, version, [&](auto* d) { return d->SetEventNotification(event); });
}

HRESULT Acquire(void* device, int version)
{
    return OnDevice(device, version, [&](auto* d) { return d->Acquire(); });
}

HRESULT Unacquire(void* device, int version)
{
    return OnDevice(device, version, [&](auto* d) { return d->Unacquire(); });
}

HRESULT Poll(void* device, int version)
{
    return OnDevice(device, version, [&](auto* d) { return d->Poll(); });
}

HRESULT GetDeviceState(void* device, int version, DWORD size, void* data)
{
    return OnDevice(device, version, [&](auto* d) { return d->GetDeviceState(size, data); });
}

// Both families create effects of the one IDirectInputEffect type, which is why the effect calls
// further down take no version.
HRESULT CreateEffect(void* device, int version, REFGUID kind, const DIEFFECT* effect, void** out)
{
    *out = nullptr;
    return OnDevice(device, version, [&](auto* d) {
        IDirectInputEffect* created = nullptr;
        const HRESULT hr = d->CreateEffect(kind, effect, &created, nullptr);
        *out = created;
        return hr;
    });
}

void ReleaseDevice(void* device, int version)
{
    // The lambda returns S_OK only because OnDevice must produce an HRESULT; ReleaseDevice
    // discards it.
    OnDevice(device, version, [&](auto* d) {
        d->Release();
        return S_OK;
    });
}

// Effects need no version dispatch: the same effect interface serves devices of both families.
HRESULT StartEffect(void* effect, DWORD iterations, DWORD flags)
{
    return static_cast<IDirectInputEffect*>(effect)->Start(iterations, flags);
}

HRESULT StopEffect(void* effect) { return static_cast<IDirectInputEffect*>(effect)->Stop(); }

void ReleaseEffect(void* effect) { static_cast<IDirectInputEffect*>(effect)->Release(); }
}  // namespace

// Every slot of the real table is filled, in the order the struct declares them, as designated
// initializers require.
static const DirectInputApi kRealDirectInput = {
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

// The WinMM functions go in unwrapped: the WINAPI signatures in JoystickApi match them exactly.
static const JoystickApi kRealJoystick = {
    .getDevCaps = joyGetDevCapsW,
    .getPosEx = joyGetPosEx,
};

const DirectInputApi* RealDirectInputApi() { return &kRealDirectInput; }

const JoystickApi* RealJoystickApi() { return &kRealJoystick; }

// Both pointers start null, so the real tables serve until a test installs one of its own.
static const DirectInputApi* s_directInputApi = nullptr;  // null: the real calls
static const JoystickApi* s_joystickApi = nullptr;

// Resolves null to the real table, so callers always get a usable table and never test for null.
const DirectInputApi* CurrentDirectInputApi()
{
    return s_directInputApi != nullptr ? s_directInputApi : &kRealDirectInput;
}

const JoystickApi* CurrentJoystickApi() { return s_joystickApi != nullptr ? s_joystickApi : &kRealJoystick; }

// Returns the table resolved before the swap, which is never null: with nothing installed it is
// the real table. Passing that value back later installs the real table explicitly, which behaves
// the same as null.
const DirectInputApi* SetDirectInputApi(const DirectInputApi* api)
{
    const DirectInputApi* previous = CurrentDirectInputApi();
    s_directInputApi = api;
    return previous;
}

const JoystickApi* SetJoystickApi(const JoystickApi* api)
{
    const JoystickApi* previous = CurrentJoystickApi();
    s_joystickApi = api;
    return previous;
}
