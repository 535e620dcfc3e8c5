# The software back end: its table, kernels glue, graph images, quads, text, masks and the
# software screen (its start and present through GDI on Windows).
list(APPEND graphics_portable soft/soft_backend.cpp soft/soft_draw.cpp soft/soft_quads.cpp soft/soft_graph.cpp
  soft/soft_mask.cpp soft/soft_text.cpp soft/soft_screen_native.cpp)
list(APPEND graphics_windows soft/soft_screen_win.cpp)
