#include "editor/gpu_view.h"

namespace editor {

void GpuView::releaseShared() {}

}  // namespace editor
