#pragma once
// editor::Window: the platform window that hosts an editor. Each platform layer derives its own;
// the plug-in owns one per open editor and destroys it when the host destroys the GUI.

namespace editor {

class Window {
 public:
  virtual ~Window() = default;
};

}  // namespace editor
