// quenz-window-watch: pictures a region of an X11 window every PERIOD seconds for DURATION
// seconds (XGetImage, from the X server: the watched program is never asked) and reports the
// longest stand-still: the longest time between a picture and the next one that differs, or the
// end of the watch. A program whose window is drawn at every picture (a rolling clock) shows the
// period; one whose main thread is held shows how long it was held.
//
//   quenz-window-watch WINDOW X Y WIDTH HEIGHT [PERIOD=0.25] [DURATION=15]
//
// Prints, on one line:
//   watch: 60 pictures, 58 changes, longest stand-still 0.500 s (from 3.250 s to 3.750 s)
// QUENZ_WATCH_PICTURES=FOLDER keeps every picture there as N.ppm.
// Exit status 0 when it watched to the end, 1 on bad arguments, 2 when the display cannot be
// opened or the window cannot be pictured (it went away): what was seen up to then is printed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

bool failedRequest = false;

int recordError(Display*, XErrorEvent*) {
  failedRequest = true;
  return 0;
}

uint64_t hashImage(const XImage& image) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      hash = (hash ^ uint64_t(XGetPixel(const_cast<XImage*>(&image), x, y))) * 0x100000001b3ull;
    }
  }
  return hash;
}

// A picture as a binary PPM, to look at when a stand-still needs explaining.
void writePicture(const XImage& image, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const unsigned long pixel = XGetPixel(const_cast<XImage*>(&image), x, y);
      const unsigned char rgb[3] = {uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel)};
      std::fwrite(rgb, 1, 3, file);
    }
  }
  std::fclose(file);
}

bool number(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  double window = 0, x = 0, y = 0, width = 0, height = 0, period = 0.25, duration = 15;
  const bool read = (argc == 6 || argc == 7 || argc == 8) &&
                    number(argv[1], window) && number(argv[2], x) && number(argv[3], y) &&
                    number(argv[4], width) && number(argv[5], height) &&
                    (argc < 7 || number(argv[6], period)) && (argc < 8 || number(argv[7], duration));
  if (!read || width < 1 || height < 1 || period <= 0 || duration <= 0) {
    std::fprintf(stderr, "usage: %s WINDOW X Y WIDTH HEIGHT [PERIOD=0.25] [DURATION=15]\n",
                 argv[0]);
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "quenz-window-watch: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(recordError);
  const char* keep = std::getenv("QUENZ_WATCH_PICTURES");

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const auto since = [start](Clock::time_point t) {
    return std::chrono::duration<double>(t - start).count();
  };
  const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
  const int count = int(duration / period) + 1;

  struct Picture {
    double at;
    uint64_t hash;
  };
  std::vector<Picture> pictures;
  bool lost = false;
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_until(start + step * i);
    failedRequest = false;
    XImage* image = XGetImage(display, ::Window(window), int(x), int(y), unsigned(width),
                              unsigned(height), AllPlanes, ZPixmap);
    XSync(display, False);
    if (image == nullptr || failedRequest) {
      if (image != nullptr) XDestroyImage(image);
      lost = true;
      break;
    }
    pictures.push_back({since(Clock::now()), hashImage(*image)});
    if (keep != nullptr) writePicture(*image, std::string(keep) + "/" + std::to_string(i) + ".ppm");
    XDestroyImage(image);
  }
  XCloseDisplay(display);

  // Each run of equal pictures stands still from its first picture to the next run's first (or
  // the last picture's time).
  int changes = 0;
  double longest = 0, from = 0, to = 0;
  size_t runStart = 0;
  for (size_t i = 1; i <= pictures.size(); ++i) {
    const bool ends = i == pictures.size() || pictures[i].hash != pictures[i - 1].hash;
    if (!ends) continue;
    const double end = i == pictures.size() ? pictures.back().at : pictures[i].at;
    if (i < pictures.size()) ++changes;
    if (end - pictures[runStart].at > longest) {
      longest = end - pictures[runStart].at;
      from = pictures[runStart].at;
      to = end;
    }
    runStart = i;
  }
  std::printf("watch: %zu pictures, %d changes, longest stand-still %.3f s (from %.3f s to %.3f s)\n",
              pictures.size(), changes, longest, from, to);
  if (lost) std::fprintf(stderr, "quenz-window-watch: the window could not be pictured\n");
  return lost ? 2 : 0;
}
