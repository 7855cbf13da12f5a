#pragma once
// Faces and their 68 landmarks in camera frames, through dlib: its HOG frontal face detector and
// the 68-point shape predictor model of the system's dlib data ("shape_predictor_68_face_
// landmarks.dat", never part of Quenz).
//
//   auto model = loadFaceModel(path);   // once per process, 1 s or so; shared by every reader
//   FaceFinder finder(model);           // one per reader thread
//   Face face;
//   if (finder.find(frame, face)) measureMouth(face.regions(), shape);
//
// Detecting a face on a whole 640 x 480 frame takes about 25 ms, so the finder follows the face it
// found: in each frame it runs the detector only on the neighbourhood where the last landmarks put
// the face, shrunk to a little more than the detector's window, then predicts the landmarks on
// the box found there. It searches the whole frame (at half size, and at full size for smaller
// faces now and then) only while no face is followed.

#include <array>
#include <filesystem>
#include <memory>
#include <span>

#include "camera/mouth.h"
#include "platform/frame_source.h"

namespace formant::camera {

// The 68 landmarks of one face in frame coordinates (origin at the lower left, y up; a landmark
// on pixel (x, y) of the top-first frame sits at x + 0.5, height - y - 0.5).
struct Face {
  static constexpr size_t kPoints = 68;
  std::array<mouth::Point, kPoints> points{};

  std::span<const mouth::Point> leftEye() const { return {&points[36], 6}; }
  std::span<const mouth::Point> rightEye() const { return {&points[42], 6}; }
  std::span<const mouth::Point> outerLips() const { return {&points[48], 12}; }
  std::span<const mouth::Point> innerLips() const { return {&points[60], 8}; }
  mouth::FaceRegions regions() const { return {leftEye(), rightEye(), outerLips(), innerLips()}; }
};

// A face the detector reports: its score and its box in top-first frame pixels.
struct FaceBox {
  double score = 0;
  double left = 0, top = 0, width = 0, height = 0;
};

// The detector also boxes weak false faces (a badge, a pattern); only boxes scoring at least this
// count as faces.
inline constexpr double kMinFaceScore = 0.5;

// The face to measure: among those scoring at least kMinFaceScore the one with the largest box,
// the earlier on a tie; -1 when none.
int chooseFace(std::span<const FaceBox> faces);

// The landmark model, immutable once loaded.
class FaceModel;

// [thread-safe, blocking] The model at `path`, loaded on first use and kept for the process;
// callers for the same path wait for one load. Throws std::exception when the file cannot be read
// or is no model.
std::shared_ptr<const FaceModel> loadFaceModel(const std::filesystem::path& path);

// [one thread at a time] Finds the face of each frame and its landmarks. The detector is made once
// per process (0.4 s, by the first finder) and copied into each finder.
class FaceFinder {
 public:
  explicit FaceFinder(std::shared_ptr<const FaceModel> model);
  ~FaceFinder();
  FaceFinder(const FaceFinder&) = delete;
  FaceFinder& operator=(const FaceFinder&) = delete;

  // The face of this frame, following the one of earlier frames; false when none is found.
  bool find(const Frame& frame, Face& face);
  // The plain way, remembering nothing: the detector on the whole frame, the landmarks on the box
  // chosen. The reference `find` is measured against.
  bool findPlain(const Frame& frame, Face& face);
  // Forgets the face followed: the next `find` searches the whole frame.
  void forget();

  // What `find` did so far.
  struct Counts {
    uint64_t frames = 0;    // find calls
    uint64_t followed = 0;  // faces found near the face followed
    uint64_t searches = 0;  // searches of the whole frame
  };
  const Counts& counts() const { return counts_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
  Counts counts_;
};

}  // namespace formant::camera
