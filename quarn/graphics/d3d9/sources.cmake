# The Direct3D 9 back end. Portable, against DeviceCalls: the device-call seam with the models'
# buffers, the batch, the shader state, the state cache, blend mapping, formats, quads, texture
# sizes; shaders, shader handles, the device's transforms and light caches, the defaults, the
# first state send and the re-sends. On the device: its objects, graph textures,
# shaders, masks, and the table.
list(APPEND graphics_portable d3d9/device_calls.cpp d3d9/device_batch.cpp d3d9/shader_state.cpp
  d3d9/device_state.cpp d3d9/device_blend.cpp d3d9/device_formats.cpp
  d3d9/device_quads.cpp d3d9/texture_size.cpp d3d9/shader_pack.cpp d3d9/shader_pack_data.cpp
  d3d9/device_transforms.cpp d3d9/device_lights.cpp d3d9/shader_handles.cpp d3d9/device_reapply.cpp)
list(APPEND graphics_windows d3d9/d3d9_win.cpp d3d9/d3d9_graph_win.cpp d3d9/shader_win.cpp d3d9/mask_win.cpp
  d3d9/d3d9_backend_win.cpp)
