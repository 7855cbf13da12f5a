/*
 * Answers false to every call, reading no input and leaving the output span unwritten.
 */
#include "tarn/webp.h"

namespace tarn {

bool checkWebp(std::span<const uint8_t>, uint32_t, uint32_t) { return false; }

bool decodeWebp(std::span<const uint8_t>, uint32_t, uint32_t, std::span<uint8_t>) { return false; }

bool canDecodeWebp() { return false; }

}  // namespace tarn
