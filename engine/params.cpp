#include "engine/params.h"

namespace formant::params {
namespace {

// The table's shape is checked where it is written, so a slip fails the build of every user.
constexpr bool indicesRoundTrip() {
  for (std::size_t i = 0; i < kParams.size(); ++i) {
    if (kParamIndices[kParams[i].id] != static_cast<std::int32_t>(i)) return false;
  }
  return kParamIndices[0] == -1 && kParamIndices[18] == -1;
}
static_assert(indicesRoundTrip(), "two records share an id");
static_assert(kParams[16].id == Mix && kParams[73].id == VowelStepOctaves);

}  // namespace
}  // namespace formant::params
