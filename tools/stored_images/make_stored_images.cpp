// Draws the pictures the program ships in StoredImages/: the eyebrow and
// eyelash templates (prefixed TIFF, "StoredImages/eyebrows/*.vxt"), the skin
// texture ("StoredImages/Patterns/Texture.ptx") and the pictures of the
// template combo ("StoredImages/Pictures/cmbEBselectNN.png").
//
//   vz_make_stored_images OUTDIR [--preview DIR]
//
// Everything is drawn from one fixed seed through the program's random
// facade, single-threaded, so the same sources give the same bytes.
//
// Templates. A template is drawn for the left side; its right file is the
// left one mirrored column for column. Three marker pixels carry the
// geometry: red (255, 0, 0, 255) at the outer end, green (0, 255, 0, 255) at
// the inner end on the same row, and blue (0, 0, 255, 255) at the control
// point of the quadratic Bezier curve red -> blue -> green along which the
// design's middle line (a brow's spine, the lashes' lid line) is drawn. Blue
// sits where the stamp tool's default handles put the bend, so a default
// placement draws the design undistorted:
//   eyebrows      a quarter of the chord in from the outer end, a quarter above;
//   upper lashes  mid-chord, a third of the chord above;
//   lower lashes  mid-chord, 0.4 of the chord below.
// Hairs are tapered strokes rendered with anti-aliased coverage, composited
// over each other with straight alpha. Transparent and partly transparent
// pixels carry the colour of the nearest hair, because the stamp samples
// colour and alpha separately. A transparent margin of at least 10 pixels
// surrounds everything.
//
// Texture. 256 x 256 grey (R = G = B), plain TIFF: fine isotropic grain,
// pores (dark dots with a faint lighter rim on some), faint mottling; every
// feature is built on a torus so the tile repeats without a seam; mean 128.

#include <QDir>
#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/random.h"
#include "tools/stored_images/template_writer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

vz::RandomSource* g_rng = nullptr;
double U() { return g_rng->Uniform01(); }
double U(double a, double b) { return a + (b - a) * U(); }
// Approximately normal, mean 0, deviation 1 (sum of four uniforms).
double N() { return (U() + U() + U() + U() - 2.0) * std::sqrt(3.0); }

struct V2 {
  double x = 0, y = 0;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, double k) { return {a.x * k, a.y * k}; }
double Len(V2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }
double Dist(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }
V2 Unit(V2 a) {
  const double l = Len(a);
  return l > 0 ? a * (1.0 / l) : V2{1, 0};
}

V2 Bezier(V2 p0, V2 p1, V2 p2, double t) {
  const double s = 1 - t;
  return p0 * (s * s) + p1 * (2 * s * t) + p2 * (t * t);
}
V2 BezierTangent(V2 p0, V2 p1, V2 p2, double t) { return Unit((p1 - p0) * (2 * (1 - t)) + (p2 - p1) * (2 * t)); }

double Smooth(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// Straight-alpha canvas kept premultiplied while drawing.
struct Canvas {
  int w = 0, h = 0;
  std::vector<double> a, r, g, b;
  Canvas(int width, int height)
      : w(width), h(height), a(size_t(w) * h), r(size_t(w) * h), g(size_t(w) * h), b(size_t(w) * h) {}
  size_t At(int x, int y) const { return size_t(y) * w + x; }
  void Over(int x, int y, double cov, const Rgb& c) {
    if (x < 0 || y < 0 || x >= w || y >= h || cov <= 0) return;
    const size_t i = At(x, y);
    const double k = 1 - cov;
    a[i] = cov + a[i] * k;
    r[i] = c.r * cov + r[i] * k;
    g[i] = c.g * cov + g[i] * k;
    b[i] = c.b * cov + b[i] * k;
  }
};

// One tapered stroke along a quadratic curve: coverage is the largest disc
// coverage of its samples (so a stroke never darkens itself), composited once.
void Stroke(Canvas& cv, V2 p0, V2 p1, V2 p2, double w0, double w1, double alpha, const Rgb& root, const Rgb& tip) {
  const double length = Len(p1 - p0) + Len(p2 - p1);
  const int n = std::max(2, int(length / 0.3));
  const double pad = std::max(w0, w1) + 2;
  const int x0 = int(std::floor(std::min({p0.x, p1.x, p2.x}) - pad));
  const int y0 = int(std::floor(std::min({p0.y, p1.y, p2.y}) - pad));
  const int x1 = int(std::ceil(std::max({p0.x, p1.x, p2.x}) + pad));
  const int y1 = int(std::ceil(std::max({p0.y, p1.y, p2.y}) + pad));
  const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
  std::vector<float> cov(size_t(bw) * bh, 0.f), pos(size_t(bw) * bh, 0.f);
  for (int i = 0; i <= n; ++i) {
    const double t = double(i) / n;
    const V2 c = Bezier(p0, p1, p2, t);
    const double rad = 0.5 * (w0 + (w1 - w0) * t);
    const double fade = alpha * (1 - 0.55 * Smooth(0.6, 1.0, t));
    const int ax = int(std::floor(c.x - rad - 1)), bx = int(std::ceil(c.x + rad + 1));
    const int ay = int(std::floor(c.y - rad - 1)), by = int(std::ceil(c.y + rad + 1));
    for (int y = ay; y <= by; ++y)
      for (int x = ax; x <= bx; ++x) {
        const double d = Dist(x + 0.5 - c.x, y + 0.5 - c.y);
        // Thin parts keep their area: a sub-pixel width lowers the coverage.
        const double k = std::clamp(rad + 0.5 - d, 0.0, 1.0) * std::min(1.0, 2 * rad) * fade;
        const size_t j = size_t(y - y0) * bw + (x - x0);
        if (k > cov[j]) cov[j] = float(k), pos[j] = float(t);
      }
  }
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      const size_t j = size_t(y) * bw + x;
      if (cov[j] <= 0) continue;
      const double t = pos[j];
      const Rgb c{root.r + (tip.r - root.r) * t, root.g + (tip.g - root.g) * t, root.b + (tip.b - root.b) * t};
      cv.Over(x + x0, y + y0, cov[j], c);
    }
}

Rgb Vary(const Rgb& c, double amount) {
  const double k = 1 + amount * N();
  const double hue = amount * 0.5;
  return {std::clamp(c.r * k * (1 + hue * N()), 0.0, 255.0), std::clamp(c.g * k, 0.0, 255.0),
          std::clamp(c.b * k * (1 + hue * N()), 0.0, 255.0)};
}
Rgb Lighter(const Rgb& c, double k) { return {c.r + (255 - c.r) * k, c.g + (255 - c.g) * k, c.b + (255 - c.b) * k}; }

// ---- Template pictures -------------------------------------------------------

struct Template {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;  // row-major, straight alpha
  V2 red, green, blue;        // integer positions
};

// Quantises the canvas into a template: crops to the content and markers
// with a 10-pixel transparent margin, gives every pixel without alpha the
// colour of the nearest hair, keeps marker values off every other pixel and
// sets the three markers.
Template Finish(const Canvas& cv, V2 red, V2 green, V2 blue) {
  int l = int(std::min({red.x, green.x, blue.x})), t = int(std::min({red.y, green.y, blue.y}));
  int r = int(std::max({red.x, green.x, blue.x})), b = int(std::max({red.y, green.y, blue.y}));
  for (int y = 0; y < cv.h; ++y)
    for (int x = 0; x < cv.w; ++x)
      if (cv.a[cv.At(x, y)] * 255 >= 0.5)
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
  const int m = 10;
  Template out;
  out.w = r - l + 1 + 2 * m;
  out.h = b - t + 1 + 2 * m;
  const int dx = m - l, dy = m - t;
  out.rgba.assign(size_t(out.w) * out.h * 4, 0);
  std::vector<uint8_t> known(size_t(out.w) * out.h, 0);
  std::deque<size_t> queue;
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      const int sx = x - dx, sy = y - dy;
      if (sx < 0 || sy < 0 || sx >= cv.w || sy >= cv.h) continue;
      const size_t i = cv.At(sx, sy);
      const int a = int(std::lround(cv.a[i] * 255));
      if (a == 0) continue;
      uint8_t* p = &out.rgba[(size_t(y) * out.w + x) * 4];
      p[0] = uint8_t(std::clamp(std::lround(cv.r[i] / cv.a[i]), 0L, 255L));
      p[1] = uint8_t(std::clamp(std::lround(cv.g[i] / cv.a[i]), 0L, 255L));
      p[2] = uint8_t(std::clamp(std::lround(cv.b[i] / cv.a[i]), 0L, 255L));
      p[3] = uint8_t(a);
      known[size_t(y) * out.w + x] = 1;
      queue.push_back(size_t(y) * out.w + x);
    }
  // Nearest hair colour into the transparent pixels (breadth-first, 8-neighbours).
  while (!queue.empty()) {
    const size_t i = queue.front();
    queue.pop_front();
    const int x = int(i % out.w), y = int(i / out.w);
    for (int ny = y - 1; ny <= y + 1; ++ny)
      for (int nx = x - 1; nx <= x + 1; ++nx) {
        if (nx < 0 || ny < 0 || nx >= out.w || ny >= out.h) continue;
        const size_t j = size_t(ny) * out.w + nx;
        if (known[j]) continue;
        known[j] = 1;
        std::copy_n(&out.rgba[i * 4], 3, &out.rgba[j * 4]);
        queue.push_back(j);
      }
  }
  static const uint8_t kMarkers[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  for (size_t i = 0; i < out.rgba.size(); i += 4)
    for (const auto& mk : kMarkers)
      if (std::equal(mk, mk + 4, &out.rgba[i])) out.rgba[i + 3] = 254;
  out.red = {red.x + dx, red.y + dy};
  out.green = {green.x + dx, green.y + dy};
  out.blue = {blue.x + dx, blue.y + dy};
  const V2 pts[3] = {out.red, out.green, out.blue};
  for (int k = 0; k < 3; ++k) {
    uint8_t* p = &out.rgba[(size_t(pts[k].y) * out.w + size_t(pts[k].x)) * 4];
    std::copy_n(kMarkers[k], 4, p);
  }
  return out;
}

Template Mirror(const Template& t) {
  Template m = t;
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x)
      std::copy_n(&t.rgba[(size_t(y) * t.w + x) * 4], 4, &m.rgba[(size_t(y) * t.w + (t.w - 1 - x)) * 4]);
  m.red.x = t.w - 1 - t.red.x;
  m.green.x = t.w - 1 - t.green.x;
  m.blue.x = t.w - 1 - t.blue.x;
  return m;
}

// ---- Eyebrows ----------------------------------------------------------------

struct BrowDesign {
  bool male = true;
  double thick = 0.16;   // largest thickness / chord
  double arch = 0.0;     // extra height of the upper edge around the arch / chord
  double flat = 0.0;     // flattening of the upper edge (male) / chord
  double tail = 0.35;    // share of the length over which the tail tapers
  double head = 0.85;    // thickness at the head / largest
  double density = 1.0;  // hairs relative to the design's default
  double hairWidth = 3;  // root width in pixels
  double hairLength = 18;
  int strays = 6;
  Rgb colour{60, 42, 30};
};

Template DrawBrow(const BrowDesign& d) {
  const double L = 400;
  const int cw = 480, ch = 260;
  const V2 red{40, 170}, green{40 + L, 170}, blue{40 + L / 4, 170 - L / 4};
  Canvas cv(cw, ch);
  auto spine = [&](double t) { return Bezier(red, blue, green, t); };
  auto tangent = [&](double t) { return BezierTangent(red, blue, green, t); };  // tail -> head
  auto normal = [&](double t) {
    const V2 tg = tangent(t);
    return V2{tg.y, -tg.x};  // points up (towards -y)
  };
  // Thickness above (u) and below (l) the spine at t (0 tail, 1 head).
  auto profile = [&](double t, double& u, double& l) {
    const double body = Smooth(0.0, d.tail, t);
    // A rounded head: the thickness falls to the head share, then closes in the last tenth.
    const double headCut = (1 - (1 - d.head) * Smooth(0.7, 1.0, t)) * std::sqrt(1 - 0.85 * Smooth(0.9, 1.0, t));
    const double T = d.thick * L * std::pow(body, d.male ? 0.6 : 0.9) * headCut;
    const double bump = std::exp(-std::pow((t - 0.42) / 0.16, 2));
    u = 0.5 * T + (d.arch * L * bump - d.flat * L * bump) * body;
    l = 0.5 * T * (d.male ? 1.0 : 0.9);
    u = std::max(u, 0.0);
  };
  const Rgb base = d.colour;
  // Faint underfill so the body does not read as stripes.
  std::array<V2, 161> samples;
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = spine(double(i) / (samples.size() - 1));
  const double reach = d.thick * L;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      // Nearest spine parameter: every eighth sample, then the samples around the best.
      auto dist2 = [&](size_t i) {
        const double ex = samples[i].x - x - 0.5, ey = samples[i].y - y - 0.5;
        return ex * ex + ey * ey;
      };
      size_t coarse = 0;
      for (size_t i = 8; i < samples.size(); i += 8)
        if (dist2(i) < dist2(coarse)) coarse = i;
      if (dist2(coarse) > 4 * reach * reach) continue;
      double best = reach * reach, bt = -1;
      for (size_t i = coarse < 8 ? 0 : coarse - 8; i <= std::min(samples.size() - 1, coarse + 8); ++i)
        if (dist2(i) < best) best = dist2(i), bt = double(i) / (samples.size() - 1);
      if (bt < 0) continue;
      const V2 p = spine(bt);
      const V2 n = normal(bt);
      const double s = (x + 0.5 - p.x) * n.x + (y + 0.5 - p.y) * n.y;
      double u, l;
      profile(bt, u, l);
      const double inside = s >= 0 ? u - s : l + s;
      const double cov =
          Smooth(-1.5, 4.0, inside) * (d.male ? 0.22 : 0.14) * Smooth(0.0, 0.04, bt) * (1 - Smooth(0.9, 1.0, bt));
      cv.Over(x, y, cov, base);
    }
  // Hairs: roots spread over the body by area.
  const double area = d.thick * L * L * 0.62;
  const int hairs = int(area / (d.hairLength * d.hairWidth) * 2.4 * d.density);
  for (int k = 0; k < hairs; ++k) {
    double t, u, l;
    do {
      t = U();
      profile(t, u, l);
    } while (U() * d.thick * L * 0.75 > u + l);
    t = std::min(t, 0.985);
    const double s = U(-l, u);
    const V2 tg = tangent(t), n = normal(t);
    const V2 root = spine(t) + n * s;
    const double rel = (u + l) > 0 ? (s >= 0 ? s / std::max(u, 1e-6) : s / std::max(l, 1e-6)) : 0;  // -1..1
    // Direction: up and a little outward at the head; towards the tail along
    // the body, the upper hairs slanting down and the lower ones up; along the
    // spine at the tail.
    const V2 back = tg * -1.0;
    const V2 bodyDir = Unit(back + n * (-0.45 * rel + 0.06 * N()));
    const V2 headDir = Unit(n * 1.0 + back * 0.35 + tg * (0.1 * N()));
    const double hw = Smooth(0.78, 0.95, t);
    V2 dir = Unit(bodyDir * (1 - hw) + headDir * hw);
    const double tw = 1 - Smooth(0.0, 0.25, t);
    dir = Unit(dir * (1 - tw) + back * tw);
    const double len = d.hairLength * U(0.7, 1.25) * (0.55 + 0.45 * Smooth(0.0, 0.3, t)) * (hw > 0.5 ? 0.8 : 1.0);
    // A slight curve towards the spine.
    const V2 side = V2{-dir.y, dir.x} * (0.12 * len * (rel > 0 ? 1 : -1) * (dir.x < 0 ? -1 : 1) + 0.05 * len * N());
    const V2 tip = root + dir * len;
    const V2 mid = root + dir * (len * 0.5) + side;
    const Rgb c = Vary(base, 0.12);
    Stroke(cv, root, mid, tip, d.hairWidth * U(0.75, 1.15), 0.55, U(0.6, 0.92), c, Lighter(c, 0.28));
  }
  // Stray hairs just outside the edges.
  for (int k = 0; k < d.strays; ++k) {
    const double t = U(0.2, 0.9);
    double u, l;
    profile(t, u, l);
    const bool above = U() < 0.5;
    const V2 n = normal(t), back = tangent(t) * -1.0;
    const V2 root = spine(t) + n * (above ? u + U(1, 5) : -(l + U(1, 5)));
    const V2 dir = Unit(back + n * (above ? 0.3 : -0.2) * N());
    const double len = d.hairLength * U(0.5, 0.9);
    const Rgb c = Vary(base, 0.1);
    Stroke(cv, root, root + dir * (len * 0.5), root + dir * len, d.hairWidth * 0.6, 0.4, U(0.35, 0.6), c,
           Lighter(c, 0.3));
  }
  return Finish(cv, red, green, blue);
}

// ---- Eyelashes ---------------------------------------------------------------

struct LashDesign {
  bool upper = true;
  int count = 80;
  double length = 0.13;  // longest lash / chord
  double curl = 0.3;
  double width = 2.4;
  double outward = 0.5;  // lean towards the outer end at the outer end
  double clump = 0.0;    // 0 even, 1 lashes gather in clumps
  double spread = 0.25;  // length variation
  Rgb colour{22, 18, 20};
};

Template DrawLashes(const LashDesign& d) {
  const double L = 360;
  const int cw = 460, ch = 300;
  const double lift = d.upper ? -L / 3 : L * 0.4;
  const double y0 = d.upper ? 210 : 40;
  const V2 red{50, y0}, green{50 + L, y0}, blue{50 + L / 2, y0 + lift};
  Canvas cv(cw, ch);
  auto lid = [&](double t) { return Bezier(red, blue, green, t); };
  auto tangent = [&](double t) { return BezierTangent(red, blue, green, t); };
  auto out = [&](double t) {  // away from the eye: up for the upper lid, down for the lower
    const V2 tg = tangent(t);
    const V2 n{tg.y, -tg.x};
    return d.upper ? n : n * -1.0;
  };
  // Lash line: a thin soft band along the lid joining the roots.
  for (int i = 0; i <= 1400; ++i) {
    const double t = 0.02 + 0.96 * i / 1400.0;
    const V2 p = lid(t);
    const double fade = Smooth(0.0, 0.12, t) * (1 - Smooth(0.88, 1.0, t));
    const double rad = (d.upper ? 1.6 : 0.9) * (0.5 + 0.5 * fade);
    for (int y = int(p.y - 3); y <= int(p.y + 3); ++y)
      for (int x = int(p.x - 3); x <= int(p.x + 3); ++x) {
        const double dd = Dist(x + 0.5 - p.x, y + 0.5 - p.y);
        const double c = std::clamp(rad + 0.5 - dd, 0.0, 1.0) * (d.upper ? 0.5 : 0.3) * fade;
        const size_t j = cv.At(x, y);
        if (c > cv.a[j]) cv.Over(x, y, c - cv.a[j], d.colour);
      }
  }
  const int clumps = std::max(6, d.count / 6);
  for (int k = 0; k < d.count; ++k) {
    double t = 0.03 + 0.94 * (k + U(0.1, 0.9)) / d.count;
    if (d.clump > 0) {
      const double centre = (std::floor(t * clumps) + 0.5) / clumps;
      t = t + (centre - t) * d.clump * U(0.4, 1.0);
    }
    const V2 root = lid(t);
    const V2 o = out(t), back = tangent(t) * -1.0;  // back: towards the outer end
    // Longer and more outward towards the outer end, short at the inner corner.
    const double outerness = 1 - t;
    const double len = d.length * L * (d.upper ? 0.32 + 0.68 * std::pow(outerness, 0.6) : 0.45 + 0.55 * outerness) *
                       std::clamp(1 + d.spread * N() * 0.5, 0.55, 1.35) * Smooth(0.0, 0.06, t * (1 - t) * 4 + 0.02);
    const double lean = d.outward * (0.15 + 0.85 * outerness) - 0.15 * t;
    const V2 dir = Unit(o + back * lean);
    const V2 side = V2{-dir.y, dir.x};
    const double bend = d.curl * len * (dir.x <= 0 ? 1 : -1) * (d.upper ? 1 : -1);
    const V2 tip = root + dir * len + back * (len * d.curl * 0.35);
    const V2 mid = root + dir * (len * 0.55) + side * (bend * 0.25);
    const Rgb c = Vary(d.colour, 0.15);
    Stroke(cv, root, mid, tip, d.width * U(0.8, 1.15), 0.35, U(0.78, 0.98), c, Lighter(c, 0.12));
  }
  return Finish(cv, red, green, blue);
}

// ---- Texture -----------------------------------------------------------------

constexpr int kTex = 256;

// Periodic value noise on a Period x Period lattice over the tile.
std::vector<double> PeriodicNoise(int period) {
  std::vector<double> lattice(size_t(period) * period);
  for (double& v : lattice) v = U(-1, 1);
  std::vector<double> out(size_t(kTex) * kTex);
  const double cell = double(kTex) / period;
  for (int y = 0; y < kTex; ++y)
    for (int x = 0; x < kTex; ++x) {
      const double fx = x / cell, fy = y / cell;
      const int ix = int(fx), iy = int(fy);
      const double sx = Smooth(0, 1, fx - ix), sy = Smooth(0, 1, fy - iy);
      auto at = [&](int i, int j) { return lattice[size_t((j % period + period) % period) * period + (i % period)]; };
      const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
      const double bot = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
      out[size_t(y) * kTex + x] = top + (bot - top) * sy;
    }
  return out;
}

std::vector<uint8_t> DrawTexture() {
  const size_t n = size_t(kTex) * kTex;
  std::vector<double> v(n, 0.0);
  // Grain: white noise softened by a wrapped 3 x 3 blur, isotropic.
  std::vector<double> white(n);
  for (double& w : white) w = N();
  for (int y = 0; y < kTex; ++y)
    for (int x = 0; x < kTex; ++x) {
      double s = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
          s += white[size_t((y + j + kTex) % kTex) * kTex + (x + i + kTex) % kTex] *
               ((i == 0 ? 2 : 1) * (j == 0 ? 2 : 1));
      v[size_t(y) * kTex + x] += 4.2 * s / 16.0 + 1.6 * white[size_t(y) * kTex + x];
    }
  // Mottling: two octaves of periodic value noise.
  const std::vector<double> m1 = PeriodicNoise(4), m2 = PeriodicNoise(11);
  for (size_t i = 0; i < n; ++i) v[i] += 3.5 * m1[i] + 2.0 * m2[i];
  // Pores: dark dots 1-3 px across, some with a faint lighter rim, wrapped.
  const int pores = 230;
  for (int k = 0; k < pores; ++k) {
    const double cx = U(0, kTex), cy = U(0, kTex);
    const double radius = U(0.5, 1.5);
    const double depth = U(15, 35);
    const bool rim = U() < 0.4;
    for (int j = -5; j <= 5; ++j)
      for (int i = -5; i <= 5; ++i) {
        const int x = int(std::floor(cx)) + i, y = int(std::floor(cy)) + j;
        const double d = Dist(x + 0.5 - cx, y + 0.5 - cy);
        double dv = -depth * Smooth(radius + 0.8, radius - 0.4, d);
        if (rim) dv += 5.0 * std::exp(-std::pow((d - radius - 1.3) / 0.8, 2));
        v[size_t((y + kTex) % kTex) * kTex + (x + kTex) % kTex] += dv;
      }
  }
  double mean = 0;
  for (double x : v) mean += x;
  mean /= double(n);
  std::vector<uint8_t> grey(n);
  long sum = 0;
  for (size_t i = 0; i < n; ++i) {
    grey[i] = uint8_t(std::clamp(std::lround(128 + v[i] - mean), 88L, 168L));
    sum += grey[i];
  }
  // Nudge single pixels until the mean is 128 within a quarter level.
  const long target = 128L * long(n);
  for (size_t i = 0; sum - target > long(n) / 4 && i < n; i += 7)
    if (grey[i] > 120 && grey[i] < 168) --grey[i], --sum;
  for (size_t i = 3; target - sum > long(n) / 4 && i < n; i += 7)
    if (grey[i] > 88 && grey[i] < 136) ++grey[i], ++sum;
  std::vector<uint8_t> rgb(n * 3);
  for (size_t i = 0; i < n; ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = grey[i];
  return rgb;
}

// ---- Output ------------------------------------------------------------------

bool WriteBytes(const QString& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

QImage ToImage(const Template& t, bool markers) {
  QImage img(t.w, t.h, QImage::Format_ARGB32);
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x) {
      const uint8_t* p = &t.rgba[(size_t(y) * t.w + x) * 4];
      img.setPixel(x, y, qRgba(p[0], p[1], p[2], p[3]));
    }
  if (!markers)
    for (V2 m : {t.red, t.green, t.blue}) img.setPixel(int(m.x), int(m.y), qRgba(0, 0, 0, 0));
  return img;
}

// Area-averaged reduction of premultiplied pixels into Box (aspect kept, centred).
void DrawReduced(QImage& target, const QImage& src, const QRect& box) {
  const double k = std::min(double(box.width()) / src.width(), double(box.height()) / src.height());
  const int w = std::max(1, int(src.width() * k)), h = std::max(1, int(src.height() * k));
  const int ox = box.x() + (box.width() - w) / 2, oy = box.y() + (box.height() - h) / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx0 = int(x / k), sx1 = std::max(sx0 + 1, int((x + 1) / k));
      const int sy0 = int(y / k), sy1 = std::max(sy0 + 1, int((y + 1) / k));
      double a = 0, r = 0, g = 0, b = 0, cnt = 0;
      for (int sy = sy0; sy < std::min(sy1, src.height()); ++sy)
        for (int sx = sx0; sx < std::min(sx1, src.width()); ++sx) {
          const QRgb p = src.pixel(sx, sy);
          const double pa = qAlpha(p) / 255.0;
          a += pa, r += qRed(p) * pa, g += qGreen(p) * pa, b += qBlue(p) * pa, cnt += 1;
        }
      if (cnt == 0) continue;
      const QRgb under = target.pixel(ox + x, oy + y);
      const double ua = qAlpha(under) / 255.0, na = a / cnt;
      const double oa = na + ua * (1 - na);
      if (oa <= 0) continue;
      auto mix = [&](double c, int u) { return int(std::lround((c / cnt + u * ua * (1 - na)) / oa)); };
      target.setPixel(
          ox + x, oy + y,
          qRgba(mix(r, qRed(under)), mix(g, qGreen(under)), mix(b, qBlue(under)), int(std::lround(oa * 255))));
    }
}

// An eye: the upper and lower lashes on one frame (their red markers coincide).
QImage EyeImage(const Template& up, const Template& low) {
  const int dy = int(up.red.y - low.red.y);
  const int top = std::min(0, dy), bottom = std::max(up.h, dy + low.h);
  QImage img(std::max(up.w, low.w), bottom - top, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QImage u = ToImage(up, false), l = ToImage(low, false);
  DrawReduced(img, l, QRect(int(up.red.x - low.red.x), dy - top, l.width(), l.height()));
  DrawReduced(img, u, QRect(0, -top, u.width(), u.height()));
  return img;
}

QImage ComboPicture(const QImage& left, const QImage& right) {
  QImage img(64, 24, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  DrawReduced(img, left, QRect(0, 1, 31, 22));
  DrawReduced(img, right, QRect(33, 1, 31, 22));
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [--preview DIR]\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QString preview;
  if (argc >= 4 && std::string(argv[2]) == "--preview") preview = QString::fromLocal8Bit(argv[3]);
  vz::MtRandomSource rng(20261217);
  g_rng = &rng;

  const QString brows = out + "/StoredImages/eyebrows/";
  const QString patterns = out + "/StoredImages/Patterns/";
  const QString pictures = out + "/StoredImages/Pictures/";
  for (const QString& d : {brows, patterns, pictures})
    if (!QDir().mkpath(d)) return 1;
  bool ok = true;
  struct Named {
    std::string name;
    Template left;
  };
  std::vector<Named> all;  // left files, in drawing order
  auto save = [&](const std::string& left, const std::string& right, const Template& t) {
    const Template m = Mirror(t);
    ok = ok && WriteBytes(brows + QString::fromStdString(left + ".vxt"), vz::stored::WriteTemplate(t.rgba, t.w, t.h));
    ok = ok && WriteBytes(brows + QString::fromStdString(right + ".vxt"), vz::stored::WriteTemplate(m.rgba, m.w, m.h));
    all.push_back({left, t});
  };

  // Eyelashes: natural, heavier, two everyday sets and four fuller ones.
  const Rgb black{20, 17, 19}, soft{34, 27, 26};
  LashDesign eyeU{true, 78, 0.12, 0.28, 2.2, 0.5, 0.0, 0.25, soft};
  LashDesign eyeL{false, 34, 0.055, 0.15, 1.7, 0.35, 0.0, 0.3, soft};
  LashDesign eyeH{true, 118, 0.16, 0.32, 2.6, 0.55, 0.1, 0.22, black};
  LashDesign n6U{true, 100, 0.145, 0.4, 2.4, 0.6, 0.45, 0.2, black};
  LashDesign n6L{false, 40, 0.06, 0.2, 1.8, 0.4, 0.3, 0.3, black};
  LashDesign n7U{true, 126, 0.155, 0.3, 2.3, 0.45, 0.15, 0.45, black};
  LashDesign n7L{false, 46, 0.065, 0.18, 1.8, 0.35, 0.1, 0.4, black};
  const Template eyeUT = DrawLashes(eyeU), eyeLT = DrawLashes(eyeL);
  save("EyeULeft", "EyeURight", eyeUT);
  save("EyeLLeft", "EyeLRight", eyeLT);
  const Template eyeHT = DrawLashes(eyeH);
  save("EyeHLeft", "EyeHRight", eyeHT);
  const Template n6UT = DrawLashes(n6U), n6LT = DrawLashes(n6L);
  save("n006ULeft", "n006URight", n6UT);
  save("n006LLeft", "n006LRight", n6LT);
  const Template n7UT = DrawLashes(n7U), n7LT = DrawLashes(n7L);
  save("n007ULeft", "n007URight", n7UT);
  save("n007LLeft", "n007LRight", n7LT);
  std::vector<std::pair<Template, Template>> sets = {{eyeUT, eyeLT}, {n6UT, n6LT}, {n7UT, n7LT}, {eyeHT, eyeLT}};
  for (int s = 5; s <= 8; ++s) {
    const double f = (s - 5) / 3.0;
    LashDesign up{true,          int(150 + 40 * f), 0.18 + 0.04 * f,    0.32 + 0.1 * U(),
                  2.6 + 0.4 * f, 0.55 + 0.1 * U(),  s % 2 ? 0.35 : 0.1, 0.2 + 0.1 * U(),
                  black};
    LashDesign low{false, int(50 + 12 * f), 0.07 + 0.02 * f, 0.2, 1.9 + 0.3 * f, 0.4, s % 2 ? 0.3 : 0.05, 0.3, black};
    char name[16];
    std::snprintf(name, sizeof name, "EL%03d", s);
    const Template ut = DrawLashes(up), lt = DrawLashes(low);
    save(std::string(name) + "_LU", std::string(name) + "_RU", ut);
    save(std::string(name) + "_LL", std::string(name) + "_RL", lt);
    sets.push_back({ut, lt});
  }

  // Eyebrows: 13 male and 11 female designs.
  const Rgb colours[] = {{28, 22, 20}, {52, 36, 26}, {78, 56, 40}, {92, 82, 72}, {64, 46, 34}, {40, 30, 25}};
  std::vector<std::pair<Template, Template>> browPairs;
  for (int k = 0; k < 13; ++k) {
    BrowDesign d;
    d.male = true;
    d.thick = 0.14 + 0.06 * std::fmod(k * 0.37, 1.0);
    d.flat = 0.01 + 0.02 * std::fmod(k * 0.53, 1.0);
    d.arch = 0.004 * (k % 3);
    d.tail = 0.22 + 0.1 * std::fmod(k * 0.71, 1.0);
    d.head = 0.8 + 0.15 * std::fmod(k * 0.29, 1.0);
    d.density = 0.9 + 0.35 * std::fmod(k * 0.61, 1.0);
    d.hairWidth = 2.9 + 0.9 * std::fmod(k * 0.43, 1.0);
    d.hairLength = 17 + 7 * std::fmod(k * 0.83, 1.0);
    d.strays = 4 + (k * 5) % 11;
    d.colour = Vary(colours[k % 6], 0.04);
    char l[16], r[16];
    std::snprintf(l, sizeof l, "m%03dl", k + 1);
    std::snprintf(r, sizeof r, "m%03dr", k + 1);
    const Template t = DrawBrow(d);
    save(l, r, t);
    browPairs.push_back({t, Mirror(t)});
  }
  for (int k = 0; k < 11; ++k) {
    BrowDesign d;
    d.male = false;
    d.thick = 0.07 + 0.05 * std::fmod(k * 0.41, 1.0);
    d.arch = 0.012 + 0.02 * std::fmod(k * 0.67, 1.0);
    d.tail = 0.4 + 0.15 * std::fmod(k * 0.31, 1.0);
    d.head = 0.6 + 0.25 * std::fmod(k * 0.57, 1.0);
    d.density = 0.9 + 0.3 * std::fmod(k * 0.79, 1.0);
    d.hairWidth = 2.0 + 0.6 * std::fmod(k * 0.47, 1.0);
    d.hairLength = 12 + 5 * std::fmod(k * 0.59, 1.0);
    d.strays = (k * 3) % 5;
    d.colour = Vary(colours[(k + 2) % 6], 0.04);
    char l[16], r[16];
    std::snprintf(l, sizeof l, "w%03dl", k + 1);
    std::snprintf(r, sizeof r, "w%03dr", k + 1);
    const Template t = DrawBrow(d);
    save(l, r, t);
    browPairs.push_back({t, Mirror(t)});
  }

  const std::vector<uint8_t> texture = DrawTexture();
  vz::stored::TiffWriteOptions plain;
  plain.prefixed = false;
  ok = ok && WriteBytes(patterns + "Texture.ptx", vz::stored::WriteTiff(texture, kTex, kTex, 3, plain));

  // The 26 combo pictures: 0 the eyelash set, 1-13 m001-m013, 14-24
  // w001-w011, 25 w011 again.
  auto savePicture = [&](int index, const QImage& img) {
    ok = ok && img.save(pictures + QString::asprintf("cmbEBselect%02d.png", index), "PNG");
  };
  savePicture(0, ComboPicture(EyeImage(sets[0].first, sets[0].second),
                              EyeImage(Mirror(sets[0].first), Mirror(sets[0].second))));
  for (int k = 0; k < 24; ++k)
    savePicture(k + 1,
                ComboPicture(ToImage(browPairs[size_t(k)].first, false), ToImage(browPairs[size_t(k)].second, false)));
  savePicture(25, ComboPicture(ToImage(browPairs[23].first, false), ToImage(browPairs[23].second, false)));

  if (!preview.isEmpty()) {
    QDir().mkpath(preview);
    // Contact sheets: each template with markers, without, and at half size,
    // on a skin tone.
    const QColor skin(224, 172, 140);
    auto sheet = [&](const std::string& file, size_t from, size_t to) {
      int width = 0, height = 0;
      for (size_t i = from; i < to; ++i)
        width = std::max(width, all[i].left.w * 5 / 2 + 40), height += all[i].left.h + 10;
      QImage img(width, height, QImage::Format_ARGB32);
      img.fill(skin);
      int y = 0;
      for (size_t i = from; i < to; ++i) {
        const Template& t = all[i].left;
        DrawReduced(img, ToImage(t, true), QRect(0, y, t.w, t.h));
        DrawReduced(img, ToImage(t, false), QRect(t.w + 10, y, t.w, t.h));
        DrawReduced(img, ToImage(t, false), QRect(2 * t.w + 20, y, t.w / 2, t.h / 2));
        y += t.h + 10;
      }
      img.save(preview + "/" + QString::fromStdString(file), "PNG");
    };
    QDir().mkpath(preview + "/one");
    for (const Named& n : all) {
      QImage img(n.left.w, n.left.h, QImage::Format_ARGB32);
      img.fill(skin);
      DrawReduced(img, ToImage(n.left, false), QRect(0, 0, n.left.w, n.left.h));
      img.save(preview + "/one/" + QString::fromStdString(n.name) + ".png", "PNG");
    }
    sheet("lashes.png", 0, 15);
    sheet("brows-male.png", 15, 28);
    sheet("brows-female.png", 28, all.size());
    QImage tex(kTex * 2, kTex * 2, QImage::Format_RGB32);
    const std::vector<uint8_t>& t = texture;
    for (int y = 0; y < kTex * 2; ++y)
      for (int x = 0; x < kTex * 2; ++x) {
        const uint8_t g = t[(size_t(y % kTex) * kTex + x % kTex) * 3];
        tex.setPixel(x, y, qRgb(g, g, g));
      }
    tex.save(preview + "/texture-2x2.png", "PNG");
  }
  return ok ? 0 : 1;
}
