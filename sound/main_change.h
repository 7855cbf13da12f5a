#pragma once
// One parameter change on its way from the main thread to the audio thread. The sound state makes
// them; the plug-in pushes them on its change ring, and the drain applies the value to the engine
// and turns the kind into host events. Plain and trivially copyable: no heap crosses the ring.

#include <cstdint>
#include <type_traits>

namespace core {

struct MainChange {
  enum class Kind : uint8_t {
    Silent = 0,    // value applied to the engine, no host event (bulk loads, bulk undo, restore)
    Begin = 1,     // gesture begin for the host; the value is the one current at the begin
    Reported = 2,  // value applied to the engine and sent to the host as a value event
    End = 3,       // gesture end for the host; the value is the one current at the end
  };

  int32_t index = 0;  // kParams index, 0 to 73
  double value = 0;   // in the parameter's own units, inside its range
  Kind kind = Kind::Silent;

  friend bool operator==(const MainChange&, const MainChange&) = default;
};

static_assert(std::is_trivially_copyable_v<MainChange>);

}  // namespace core
