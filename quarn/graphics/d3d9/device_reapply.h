// The top of the device state: a new device's first state send; after a device restart the
// state cache, the blend-mode mapping, the camera and the lights send everything they hold
// again; at the end of graphics the lights and the shaders' state go.
#pragma once

#include <cstdint>

// A new device's first state send: the cache reset (ResetDeviceStateCache), the core states,
// the scene opened and the draw-mode states of an untextured draw. 0, or -1 without a device.
int32_t InitDeviceSettings(int32_t screenWidth, int32_t screenHeight, void* backBuffer);
// The viewport, scissor, defaults, filters, draw-mode and depth states sent again, forced.
void ReapplyCoreStates();
// After a device restart: every state the cache holds is sent again, equal or not, then the
// draw-mode and core states. 0, or -1 without a device.
int32_t BeginDeviceStateResend();
// After a device restart: the whole device state sent again, the state cache first, then the
// camera and the lights (EndDeviceStateResend ends the forcing). 0, or -1 without a device.
int32_t ReapplyAllDeviceStates();
// The shader handles, the expanded shader pack and the shader state back to a fresh process's;
// the device went before.
void ResetDeviceBackendState();
