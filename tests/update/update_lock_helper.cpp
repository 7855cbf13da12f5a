// A second process for the update lock tests. It runs one update check in the given folder with a
// fixed clock (Unix time 1000) and an injected fetch, then exits:
//   update_lock_helper hold <folder>   the fetch writes "<folder>/fetching", then waits (at most
//                                      20 s) for "<folder>/release" and answers 1.0.20
//   update_lock_helper check <folder>  the fetch waits 300 ms and answers 1.0.21
// Exit status: 0 when this process fetched, 3 when it did not, 2 on bad arguments.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "plugin/update.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool hold = std::strcmp(argv[1], "hold") == 0;
  const std::filesystem::path folder = argv[2];
  bool fetched = false;
  auto fetch = [&](const std::string&, std::uint64_t) -> std::optional<std::string> {
    fetched = true;
    if (!hold) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return "1.0.21\n";
    }
    std::ofstream(folder / "fetching") << "1";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(folder / "release") &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return "1.0.20\n";
  };
  plugin::UpdateState state;
  state.configure(
      fetch, folder, [] { return std::int64_t{1000}; }, plugin::kThisVersion);
  state.open(true);
  state.finish();
  return fetched ? 0 : 3;
}
