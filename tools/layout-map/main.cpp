// quenz-layout-map: pictures of where the editor's hit regions lie. For each built-in theme the
// main panel, and in the default theme each layer over it, drawn with editor::drawLayoutMap and
// rendered offscreen on the GPU, written as PNGs.
//
//   build/out/quenz-layout-map                         # build/pictures/layout-map/*.png, 847 x 996
//   build/out/quenz-layout-map --out maps --size 1412x1660
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/layout-map/map_render.h"
#include "tools/layout-map/scenes.h"

int main(int argc, char** argv) {
  std::string out = QUENZ_LAYOUT_MAP_DIR;
  unsigned width = 847, height = 996;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
               std::sscanf(argv[i + 1], "%ux%u", &width, &height) == 2 && width > 0 && height > 0 &&
               width <= 8192 && height <= 8192) {
      ++i;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--out FOLDER] [--size WIDTHxHEIGHT]\n"
                   "Writes the editor's layout maps as PNGs (default %s, 847x996).\n",
                   argv[0], QUENZ_LAYOUT_MAP_DIR);
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  layout_map::MapRenderer gpu;
  if (!gpu.ready()) {
    std::fprintf(stderr, "quenz-layout-map: no GPU: %s\n", gpu.error().c_str());
    return 1;
  }
  int failures = 0;
  for (const layout_map::MapScene& scene : layout_map::mapScenes()) {
    layout_map::MapController controller;
    auto editor = layout_map::editorFor(scene, controller);
    const layout_map::Picture picture = gpu.render(*editor, width, height);
    const std::string path = out + "/" + scene.name + ".png";
    if (!layout_map::writePng(picture, path)) {
      std::fprintf(stderr, "quenz-layout-map: %s not written\n", path.c_str());
      ++failures;
      continue;
    }
    std::printf("%s\n", path.c_str());
  }
  return failures == 0 ? 0 : 1;
}
