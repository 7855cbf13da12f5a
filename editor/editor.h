#pragma once
// editor::Editor: the plug-in's editor window contents. This is the least the plug-in shell needs
// until the editor itself is built: construction against its controller, the tick, and the
// release of the process-wide fonts. [main-thread] throughout.

namespace editor {

class EditorController;

class Editor {
 public:
  explicit Editor(EditorController& controller);
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // The 15 ms tick: whether a repaint is wanted.
  bool tick();
  // Whether anything still animates.
  bool moving() const;

  // Frees the process-wide fonts; safe when none are loaded and when called twice.
  static void releaseFont();

 private:
  EditorController& controller;
};

}  // namespace editor
