/*
 * Draws integers from one generator, created by seed() or the first draw.
 */
#include "engine/platform/Random.h"

#include <utility>

namespace engine {

int Random::uniformInt(int low, int high) {
  if (!generator_) {
    std::random_device device;
    generator_.emplace(device());
  }
  // The distribution requires low <= high, so (6, 1) becomes (1, 6).
  if (low > high) std::swap(low, high);
  std::uniform_int_distribution<int> distribution(low, high);
  return distribution(*generator_);
}

// Restarts the sequence, even after earlier draws.
void Random::seed(std::uint32_t value) { generator_.emplace(value); }

}  // namespace engine
