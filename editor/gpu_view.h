#pragma once
// editor::GpuView: the GPU side of an editor window. What the plug-in shell needs of it so far:
// releasing the view (renderer, device, pipelines) that the last closed window kept for the next.

namespace editor {

class GpuView {
 public:
  // [main-thread] Frees the kept GPU view and the process-wide WebGPU instance; safe when there
  // is none. Called by the last plug-in instance to go and when the library is unloaded.
  static void releaseShared();
};

}  // namespace editor
