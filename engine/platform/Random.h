#pragma once
// The shared random source: one MT19937, seeded once on first use from std::random_device,
// read as a uniform integer over a closed range. Tests seed it.

#include <cstdint>
#include <optional>
#include <random>

namespace engine {

class Random {
 public:
  // Uniform over [low, high], both ends included.
  int uniformInt(int low, int high);
  void seed(std::uint32_t value);

 private:
  std::optional<std::mt19937> generator_;
};

}  // namespace engine
