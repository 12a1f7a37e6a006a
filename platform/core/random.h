#pragma once
// The process's single source of uniform random numbers.
//
// The default source is std::mt19937_64, seeded once at start. The mapping
// from raw 64-bit draws to the two results is our own (53 bits for the
// double, Lemire's unbiased bounded integer) so that a given seed gives the
// same sequence with every standard library. Tests replace the source for a
// scope with ScopedRandomSource: a seeded one, or ConstantRandomSource, which
// returns 0.5 and n div 2 (every "u - 0.5" jitter then vanishes).
//
// Hot loops use FillUniform01 (no call per draw) or the keyed draws, a
// counter-based hash of (key1, key2, key3) mixed with the source's seed: a
// loop that draws per pixel can then run on several threads and still give
// one fixed result for a given seed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>

namespace vz {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Uniform in [0, 1).
  virtual double Uniform01() = 0;
  // Uniform in 0..n-1; n <= 0 gives 0.
  virtual int32_t UniformInt(int32_t n) = 0;
  virtual void FillUniform01(double* out, std::size_t count);
  // Stateless draws for parallel loops: a pure function of the keys and the seed.
  virtual double KeyedUniform01(uint64_t key1, uint64_t key2, uint64_t key3) const = 0;
  virtual int32_t KeyedUniformInt(int32_t n, uint64_t key1, uint64_t key2, uint64_t key3) const = 0;
  // out[t] := KeyedUniformInt(n, key1, key2, key3 + t) for t < count, in one call.
  virtual void FillKeyedUniformInt(int32_t n, uint64_t key1, uint64_t key2, uint64_t key3, int32_t* out,
                                   std::size_t count) const;
};

// Raw 64-bit helpers shared by the sources.
double BitsToUniform01(uint64_t bits);
uint64_t MixKey(uint64_t seed, uint64_t key1, uint64_t key2, uint64_t key3);

class MtRandomSource final : public RandomSource {
 public:
  explicit MtRandomSource(uint64_t seed);
  double Uniform01() override;
  int32_t UniformInt(int32_t n) override;
  void FillUniform01(double* out, std::size_t count) override;
  double KeyedUniform01(uint64_t key1, uint64_t key2, uint64_t key3) const override;
  int32_t KeyedUniformInt(int32_t n, uint64_t key1, uint64_t key2, uint64_t key3) const override;
  void FillKeyedUniformInt(int32_t n, uint64_t key1, uint64_t key2, uint64_t key3, int32_t* out,
                           std::size_t count) const override;
  void Reseed(uint64_t seed);

 private:
  std::mt19937_64 engine_;
  uint64_t seed_;
};

class ConstantRandomSource final : public RandomSource {
 public:
  double Uniform01() override { return 0.5; }
  int32_t UniformInt(int32_t n) override { return n <= 0 ? 0 : n / 2; }
  double KeyedUniform01(uint64_t, uint64_t, uint64_t) const override { return 0.5; }
  int32_t KeyedUniformInt(int32_t n, uint64_t, uint64_t, uint64_t) const override { return n <= 0 ? 0 : n / 2; }
};

// The current process-wide source.
RandomSource& Random();
// Reseeds the default source (and makes it current again).
void SeedRandom(uint64_t seed);

// Shorthands for the current source.
inline double RandomUniform01() { return Random().Uniform01(); }
inline int32_t RandomInt(int32_t n) { return Random().UniformInt(n); }

// Replaces the process-wide source for the lifetime of this object.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(std::unique_ptr<RandomSource> source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  std::unique_ptr<RandomSource> source_;
  RandomSource* previous_;
};

}  // namespace vz
