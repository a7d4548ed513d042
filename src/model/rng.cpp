#include "model/rng.h"

#include <chrono>
#include <cstdint>

RNG::RNG() {
  // The engine starts from its standard seed and is re-seeded from the clock.
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  engine.seed(static_cast<uint32_t>(static_cast<uint64_t>(ticks)));
}
