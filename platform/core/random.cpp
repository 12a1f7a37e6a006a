/*
 * Supplies random numbers in two ways: sequential draws advance an engine, while keyed draws
 * depend only on the seed and the keys and so can be made in any order. Random() returns the
 * installed source, or else a default one seeded on first use.
 */
#include "platform/core/random.h"

#include <chrono>

namespace vz {
namespace {

uint64_t SplitMix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Lemire's nearly divisionless bounded integer, unbiased.
template <typename Next>
int32_t Bounded(int32_t n, Next next) {
  // An empty range yields 0 without using up a draw.
  if (n <= 0) return 0;
  const uint64_t range = static_cast<uint64_t>(n);
  uint64_t x = next();
  // The high 64 bits of the product are the result, 0 to n - 1: for n = 6, a draw of 2^63 gives 3.
  __uint128_t m = static_cast<__uint128_t>(x) * range;
  uint64_t low = static_cast<uint64_t>(m);
  if (low < range) {
    // This is 2^64 mod range, the number of low values to redraw so that all results are equally
    // likely; for 6 it is 4. The division is only paid when low is below range.
    const uint64_t threshold = (0 - range) % range;
    while (low < threshold) {
      x = next();
      m = static_cast<__uint128_t>(x) * range;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<int32_t>(m >> 64);
}

uint64_t StartSeed() {
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         static_cast<uint64_t>(std::random_device{}());
}

MtRandomSource& DefaultSource() {
  static MtRandomSource source(StartSeed());
  return source;
}

RandomSource* g_current = nullptr;

}  // namespace

// Keeps the top 53 bits, which a double holds exactly, so the result can be 0 but stays below 1.
double BitsToUniform01(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

// Each key enters after the previous mix, so the order of the keys matters.
uint64_t MixKey(uint64_t seed, uint64_t key1, uint64_t key2, uint64_t key3) {
  uint64_t h = SplitMix64(seed);
  h = SplitMix64(h ^ key1);
  h = SplitMix64(h ^ key2);
  return SplitMix64(h ^ key3);
}

void RandomSource::FillUniform01(double* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = Uniform01();
}

void RandomSource::FillKeyedUniformInt(int32_t n, uint64_t key1, uint64_t key2, uint64_t key3, int32_t* out,
                                       std::size_t count) const {
  for (std::size_t t = 0; t < count; ++t) out[t] = KeyedUniformInt(n, key1, key2, key3 + t);
}

MtRandomSource::MtRandomSource(uint64_t seed) : engine_(seed), seed_(seed) {}

// Keyed draws read seed_, not the engine, so both must change together.
void MtRandomSource::Reseed(uint64_t seed) {
  engine_.seed(seed);
  seed_ = seed;
}

double MtRandomSource::Uniform01() { return BitsToUniform01(engine_()); }

int32_t MtRandomSource::UniformInt(int32_t n) {
  return Bounded(n, [this] { return engine_(); });
}

void MtRandomSource::FillUniform01(double* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = BitsToUniform01(engine_());
}

double MtRandomSource::KeyedUniform01(uint64_t key1, uint64_t key2, uint64_t key3) const {
  return BitsToUniform01(MixKey(seed_, key1, key2, key3));
}

int32_t MtRandomSource::KeyedUniformInt(int32_t n, uint64_t key1, uint64_t key2, uint64_t key3) const {
  uint64_t state = MixKey(seed_, key1, key2, key3);
  // The first draw is the key mix itself; further ones are needed only when Bounded rejects a
  // value.
  return Bounded(n, [&state] {
    const uint64_t out = state;
    state = SplitMix64(state);
    return out;
  });
}

// The same draws as KeyedUniformInt: the key mix up to key2 is shared by
// the whole run, only the last step differs.
void MtRandomSource::FillKeyedUniformInt(int32_t n, uint64_t key1, uint64_t key2, uint64_t key3, int32_t* out,
                                         std::size_t count) const {
  const uint64_t prefix = SplitMix64(SplitMix64(SplitMix64(seed_) ^ key1) ^ key2);
  for (std::size_t t = 0; t < count; ++t) {
    uint64_t state = SplitMix64(prefix ^ (key3 + t));
    out[t] = Bounded(n, [&state] {
      const uint64_t v = state;
      state = SplitMix64(state);
      return v;
    });
  }
}

RandomSource& Random() { return g_current ? *g_current : DefaultSource(); }

// Also uninstalls a scoped source, so Random() returns the reseeded default.
void SeedRandom(uint64_t seed) {
  DefaultSource().Reseed(seed);
  g_current = nullptr;
}

ScopedRandomSource::ScopedRandomSource(std::unique_ptr<RandomSource> source)
    : source_(std::move(source)), previous_(g_current) {
  g_current = source_.get();
}

// Nested scopes must end in reverse order for the right source to come back.
ScopedRandomSource::~ScopedRandomSource() { g_current = previous_; }

}  // namespace vz
