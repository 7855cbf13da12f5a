#pragma once
// What the tests know of linked.vst3 (linked_fixture.cpp): its parameter ids and its state.
#include <cstdint>

namespace linked {

inline constexpr uint32_t kLead = 1, kFollow = 2;

// The whole saved state, as raw bytes.
struct LinkedState {
  double lead = 0.5;
  double follow = 0.5 / 3;
  uint32_t leadEvents = 0;    // value events received for Lead
  uint32_t followEvents = 0;  // value events received for Follow
};

}  // namespace linked
