#pragma once
// What a game controller reports at one poll, in the W3C Gamepad standard mapping. The platform
// fills it; tarn::ui::Controls::gamepad reads it.

#include <array>
#include <cstdint>

namespace tarn {

struct GamepadState {
  // Bits of `buttons`, numbered as the standard mapping's buttons.
  static constexpr uint32_t kConfirm = 1u << 0;  // the bottom face button
  static constexpr uint32_t kPadUp = 1u << 12;
  static constexpr uint32_t kPadDown = 1u << 13;
  static constexpr uint32_t kPadLeft = 1u << 14;
  static constexpr uint32_t kPadRight = 1u << 15;
  // Indices of `axes`.
  static constexpr int kLeftX = 0, kLeftY = 1, kRightX = 2, kRightY = 3;

  bool connected = false;
  uint32_t buttons = 0;         // one bit per pressed button
  std::array<float, 4> axes{};  // left x, left y, right x, right y; -1..1, y grows downwards
};

}  // namespace tarn
