// The top of the device state: the defaults of a new device's states and a new device's first
// state send; after a device restart the state cache, the blend-mode mapping, the camera and
// the lights send everything they hold again; at the end of graphics the lights and the
// shaders' state go.
#pragma once

#include <cstdint>

// ---- The defaults and the cache's re-send
// The states the cache does not track, sent at their defaults. 0, or -1 without a device.
int32_t SetDefaultDeviceStates();
// A new device's cache: the batch's vertices pre-filled, every cached state at its start value
// and the states the cache does not track sent. The first draw-mode send is the device
// start's (InitDeviceSettings). 0, or -1 without a device.
int32_t ResetDeviceStateCache(int32_t screenWidth, int32_t screenHeight, void* backBuffer);
// After a device restart: the cache's own states are sent again, equal or not; forcing is left
// on (BeginDeviceStateResend goes on from here). 0, or -1 without a device.
int32_t ResendCachedStates();
// The textures the cache names (the drawn one, the blend graph's, each stage's) are forgotten:
// before they are released with their device, and on a new device, which holds none.
void ForgetCachedTextures();
void EndDeviceStateResend();

// ---- The first send and the restart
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
