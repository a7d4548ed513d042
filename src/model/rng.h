#pragma once
#include <random>

// A random engine with its distributions, seeded from the system clock so that
// results differ from run to run. Never shared between threads.
struct RNG {
  std::mt19937 engine;
  std::uniform_real_distribution<double> uniform{0.0, 1.0};
  std::bernoulli_distribution bernoulli{0.5};
  std::normal_distribution<double> normal{0.0, 1.0};

  RNG();
};
