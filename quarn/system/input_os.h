// The system calls under keyboard, mouse and joypad input: DirectInput 7 and 8 objects,
// devices and force-feedback effects, and the WinMM joystick functions, each reached through
// a small function table (input_os_win.cpp holds the real ones). The real calls are
// installed by default; tests install tables of their own to stand in a joypad, a failing
// device or a missing DirectInput. The IME's calls have a table of the same kind (ImeApi in
// input.h).
#pragma once

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif
#include <windows.h>
#include <dinput.h>
#include <mmsystem.h>

#include "quarn/core/required_slot.h"

// Objects, devices and effects are opaque here; version is 7 or 8 and says which
// DirectInput interface family the pointer belongs to.
struct DirectInputApi {
    RequiredSlot<HRESULT(int version, void** object)> createObject;  // CoCreateInstance
    RequiredSlot<HRESULT(void* object, int version, HINSTANCE instance)> initializeObject;
    RequiredSlot<void(void* object, int version)> releaseObject;
    RequiredSlot<HRESULT(void* object, int version, REFGUID device, void** out)> createDevice;
    RequiredSlot<HRESULT(void* object, int version, LPDIENUMDEVICESCALLBACKW callback, void* context)>
        enumGameControllers;

    RequiredSlot<HRESULT(void* device, int version, DIDEVICEINSTANCEW* info)> getDeviceInfo;
    RequiredSlot<HRESULT(void* device, int version, const DIDATAFORMAT* format)> setDataFormat;
    RequiredSlot<HRESULT(void* device, int version, HWND window, DWORD flags)> setCooperativeLevel;
    RequiredSlot<HRESULT(void* device, int version, REFGUID property, const DIPROPHEADER* header)> setProperty;
    RequiredSlot<HRESULT(void* device, int version, HANDLE event)> setEventNotification;
    RequiredSlot<HRESULT(void* device, int version)> acquire;
    RequiredSlot<HRESULT(void* device, int version)> unacquire;
    RequiredSlot<HRESULT(void* device, int version)> poll;
    RequiredSlot<HRESULT(void* device, int version, DWORD size, void* data)> getDeviceState;
    RequiredSlot<HRESULT(void* device, int version, REFGUID kind, const DIEFFECT* effect, void** out)> createEffect;
    RequiredSlot<void(void* device, int version)> releaseDevice;

    RequiredSlot<HRESULT(void* effect, DWORD iterations, DWORD flags)> startEffect;
    RequiredSlot<HRESULT(void* effect)> stopEffect;
    RequiredSlot<void(void* effect)> releaseEffect;
};

struct JoystickApi {
    RequiredSlot<MMRESULT WINAPI(UINT_PTR id, JOYCAPSW* caps, UINT size)> getDevCaps;
    RequiredSlot<MMRESULT WINAPI(UINT id, JOYINFOEX* info)> getPosEx;
};

// Install a table (null restores the real calls); the previous table is returned.
const DirectInputApi* SetDirectInputApi(const DirectInputApi* api);
const JoystickApi* SetJoystickApi(const JoystickApi* api);
const DirectInputApi* RealDirectInputApi();
const JoystickApi* RealJoystickApi();
const DirectInputApi* CurrentDirectInputApi();
const JoystickApi* CurrentJoystickApi();
