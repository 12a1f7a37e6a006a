#pragma once
// Column kernels of the plane blurs (channel_blur.cpp). Rectangle-local
// coordinates: a View gives column x of a plane over the blurred rectangle.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "raster/arrays.h"
#include "raster/cpu_level.h"

namespace vz::blur {

struct View {
  const uint8_t* p = nullptr;  // null: no plane (a missing mask passes everything)
  std::size_t stride = 0;
  int32_t first = 0;  // the column that p points at
  const uint8_t* Col(int32_t x) const { return p + static_cast<std::size_t>(x - first) * stride; }
};

struct Kernel {
  dIntArray k;  // n weights, centre at h
  int32_t n = 0;
  int32_t h = 0;
  int64_t sum = 0;
  int32_t maxWeight = 0;
  // prefix[i] = k[0] + ... + k[i - 1]
  std::vector<int64_t> prefix;
  void Prepare();
  // Sum of the weights of the taps s0 .. s1 (offsets from the centre).
  int64_t Sum(int32_t s0, int32_t s1) const {
    return prefix[static_cast<std::size_t>(s1 + h + 1)] - prefix[static_cast<std::size_t>(s0 + h)];
  }
};

// Per-thread column buffers: H holds the horizontal pass, B the vertical one.
class ColumnScratch {
 public:
  explicit ColumnScratch(int32_t h) : h_(static_cast<std::size_t>(h)), b_(static_cast<std::size_t>(h)) {}
  uint8_t* H() { return h_.data(); }
  uint8_t* B() { return b_.data(); }

 private:
  std::vector<uint8_t> h_, b_;
};

// Horizontal pass of column x (rectangle w x h) into out[0 .. h).
void HorizontalColumn(const Kernel& k, const View& s, const View& m, int32_t w, int32_t h, int32_t x, uint8_t* out);
// Vertical pass of column x from its horizontal result `in`.
void VerticalColumn(const Kernel& k, const View& m, int32_t h, int32_t x, const uint8_t* in, bool truncate,
                    uint8_t* out);

// Per-tap tables: a pixel whose own Source value lies in lo..hi weighs its
// taps by K x inRange[tap value], any other by K x outRange[tap value]. A zero
// weight sum gives the pixel's Source value.
struct TapTables {
  const int32_t* inRange;
  const int32_t* outRange;
  uint8_t lo = 0, hi = 255;
  // Where not negative: inRange[v] = (v affineMul + affineAdd) div 100 (the
  // soft blur's form), so that its lines may be computed instead of looked up.
  int32_t affineMul = -1, affineAdd = 0;
  const int32_t* For(uint8_t own) const { return (own >= lo && own <= hi) ? inRange : outRange; }
};
void WeightedHorizontalColumn(const Kernel& k, const View& s, const View& m, int32_t w, int32_t h, int32_t x,
                              const TapTables& t, uint8_t* out);
void WeightedVerticalColumn(const Kernel& k, const View& s, const View& m, int32_t h, int32_t x, const uint8_t* in,
                            const TapTables& t, uint8_t* out);

// out[y] := mask[y] != 0 ? blurred[y] : source[y]
void SelectByMask(const uint8_t* mask, const uint8_t* blurred, const uint8_t* source, uint8_t* out, int32_t h);

// The edge blur over plane rows [t, b) and columns [l, r) of a plane with
// column stride ph (l >= 1, t >= 1); ticks Progress().
void EdgeBlur(const Kernel& k, uint8_t* data, int32_t ph, int32_t l, int32_t t, int32_t r, int32_t b);

}  // namespace vz::blur

namespace vz::blur {

// The plain masked Gaussian with 32-bit sums, for kernels whose weights fit
// 15 bits and whose 255-fold sum stays below 2^24 (every sigma from about
// 0.3 to 290). Pairs of symmetric taps are added first and multiplied two
// pairs at a time; taps beyond the rectangle read a zero line (and a mask of
// 255), which cuts them out of the sum; the denominator is the sum of the
// taps that remain. AVX-512 or AVX2 when the processor has it, else the same
// steps in scalar code.
class FastBlur {
 public:
  static bool Fits(const Kernel& k);
  FastBlur(const Kernel& k, int32_t w, int32_t h);

  class Scratch {
   public:
    explicit Scratch(const FastBlur& f);

   private:
    friend class FastBlur;
    std::vector<uint8_t> hpad_, mpad_, zeros_, ones_;
    std::vector<const uint8_t*> a_, b_, ma_, mb_;
    std::vector<int16_t> pad16_, minus_;  // wide lines: -32768 (the value 0) beyond the rectangle
    std::vector<const int16_t*> taps16_;
  };

  // Output column x (rectangle coordinates) of the vertical pass into out[0 .. h).
  // mh is the mask of the horizontal pass, mv of the vertical one: either may
  // be left out (null) where no tap it covers is 0.
  void Column(Scratch& scratch, const View& s, const View& mh, const View& mv, int32_t x, bool truncate,
              uint8_t* out) const;
  // The undivided sums of one pass: sum_s K[s] p'(x + s) over the columns of
  // `line` (horizontal), or along the values line[0 .. h) of column x
  // (vertical), taps cut at the rectangle and substituted where the mask is 0.
  void SumsH(Scratch& scratch, const View& line, const View& mh, int32_t x, int32_t* out) const;
  void SumsV(Scratch& scratch, const uint8_t* line, const View& mv, int32_t x, int32_t* out) const;
  // The same sums without a mask for a wide line: values up to 65535 held as
  // v - 32768 (sums below 2^32, so unsigned). `lines` holds the columns from
  // `first` on, each h values long (horizontal), or `line` the h values of
  // the column (vertical). Every tap is multiplied on its own.
  void SumsH16(Scratch& scratch, const int16_t* lines, int32_t first, int32_t x, uint32_t* out) const;
  void SumsV16(Scratch& scratch, const int16_t* line, uint32_t* out) const;
  // The vector level read when this blur was made; every pass runs at it.
  cpu::Level ActiveLevel() const { return level_; }

 private:
  void PointH(Scratch& scratch, const View& s, const View& mh, int32_t x) const;
  void PointV(Scratch& scratch, bool masked) const;
  friend class Scratch;
  const Kernel& k_;
  int32_t w_, h_;
  std::vector<int32_t> pairs_;   // weights of p0..p(n) two by two: low 16 bits, high 16 bits
  std::vector<int32_t> taps16_;  // weights of the taps -h..h two by two (the wide sums)
  std::vector<int32_t> rowDen_;
  std::vector<float> rowRcp_;
  cpu::Level level_;
};

// The full kernel over a line whose values continue h positions beyond
// [0, len) on both sides: out[i] = Round(sum_s K[s] line[i + s] / sum K), with
// FastBlur's steps (same limits). One per thread: it keeps pointer scratch.
class LineConvolver {
 public:
  // Runs at `level` (the caller reads cpu::Active() once per operation).
  LineConvolver(const Kernel& k, cpu::Level level);
  void Run(const uint8_t* line, int32_t len, uint8_t* out);

 private:
  int32_t h_;
  std::vector<int32_t> pairs_;
  int32_t den_;
  float rcp_;
  cpu::Level level_;
  std::vector<uint8_t> zeros_;
  std::vector<const uint8_t*> a_, b_;
};

}  // namespace vz::blur

namespace vz::blur {

// The soft and tone-range blurs as plain convolutions of precomputed lines:
// per pixel the table value t = table[v] and the product t x v, split into
// high and low bytes, each line summed with FastBlur's undivided pass (a
// masked-out tap takes the centre's bytes), then num = 256 hi + lo over
// den = 256 hi + lo, divided in double. Usable where FastBlur is.
class WeightedFast {
 public:
  static bool Fits(const Kernel& k);
  WeightedFast(const Kernel& k, const TapTables& t, int32_t w, int32_t h);
  // Output columns [x0, x1) (rectangle coordinates); finish(x, column) writes one.
  template <typename Finish>
  void Piece(const View& s, const View& m, int32_t x0, int32_t x1, Finish&& finish) const {
    std::unique_ptr<Buffers> held = TakeBuffers();
    Buffers& b = *held;
    b.wide = m.p == nullptr;
    Prepare(b, s, x0, x1);
    for (int32_t x = x0; x < x1; ++x) {
      ColumnH(b, s, m, x);
      ColumnV(b, s, m, x);
      finish(x, b.out.data());
    }
    ReturnBuffers(std::move(held));
  }

 private:
  // Lines: 0 high byte of t x v, 1 its low byte, 2 high byte of t, 3 its low byte.
  // Without a mask (wide), t x v is one line of 16-bit values in place of
  // lines 0 and 1: one wide convolution costs about what one of bytes does.
  struct Buffers {
    explicit Buffers(const FastBlur& f) : scratch(f) {}
    FastBlur::Scratch scratch;
    bool wide = false;
    int32_t first = 0;  // first column held in `lines`
    std::vector<uint8_t> lines[2][4];
    std::vector<int32_t> sums[2][4];
    std::vector<int16_t> lines16[2], vline16;
    std::vector<uint32_t> sums16[2];
    std::vector<uint8_t> hline, vlines[4], out, second;
    std::vector<int32_t> zeros;
  };
  // Buffers outlive a piece: a piece's lines take megabytes, and fresh ones
  // cost page faults and clearing every time. Pieces on several threads
  // each take their own.
  std::unique_ptr<Buffers> TakeBuffers() const;
  void ReturnBuffers(std::unique_ptr<Buffers> b) const;
  void Prepare(Buffers& b, const View& s, int32_t x0, int32_t x1) const;
  void ColumnH(Buffers& b, const View& s, const View& m, int32_t x) const;
  void ColumnV(Buffers& b, const View& s, const View& m, int32_t x) const;
  // The wide line and lines 2 and 3 of table i for the h values of src.
  void LinesWide(int i, const uint8_t* src, int16_t* tv, uint8_t* const* out) const;
  // The pass's result from its sums; own is the Source column.
  void Quotients(Buffers& b, const uint8_t* own, uint8_t* out) const;

  const Kernel& k_;
  TapTables t_;
  int tables_;                     // 2 when the pixel's own value chooses between two tables
  bool needed_[2][4]{};            // lines that are not 0 everywhere
  uint32_t packed_[2][256]{};      // by source value: line j in byte j
  uint32_t packedWide_[2][256]{};  // t x v - 32768 in the low 16 bits, lines 2 and 3 in bytes 2 and 3
  bool affine_ = false;            // one table of the affine form, checked for every value, t below 256
  bool denPositive_ = false;       // no quotient's denominator can be 0
  FastBlur fast_;
  int32_t w_, h_;
  mutable std::mutex poolMutex_;
  mutable std::vector<std::unique_ptr<Buffers>> pool_;  // free buffers
};

}  // namespace vz::blur
