/*
 * Turns a StateParams into the text of "param.par" and back, keeping no state between calls.
 * FormatStateParams appends one line per number through Line. ParseStateParams cuts the text into
 * lines and items, trims them, lowers the key and picks the field by key and number of values.
 * Both directions use conversions that ignore the locale, so a folder saved under one language
 * setting loads under another. A new field needs a line in FormatStateParams and a branch in
 * ParseStateParams, or it is lost on reload.
 */
#include "engine/state_params.h"

#include <cctype>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "platform/core/strings.h"

namespace vz {
namespace {

// A locale with a decimal comma would split the number into two items on reading, hence to_chars.
// At 15 digits 0.1 + 0.2 is written as "0.3". The buffer has ample room for sign, digits and
// exponent, so the error code is not looked at.
std::string DoubleText(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, res.ptr);
}

void Line(std::string& out, const std::string& key, const std::string& value) {
  out += key;
  out += ',';
  out += value;
  out += "\r\n";
}

// tolower is undefined for negative values, which a plain char above 127 may have; hence the cast.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces and control characters. Comparing as unsigned keeps bytes above 127 from counting
// as blanks; an all-blank item becomes "".
std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// from_chars does not accept a leading '+', so it is stepped over. The whole item must be used up:
// "+5" gives 5, "5x" fails, and so does a number beyond 64 bits. Use v only when the result is
// true.
bool ParseInt(const std::string& s, int64_t& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  const auto res = std::from_chars(b, e, v);
  return res.ec == std::errc() && res.ptr == e;
}

// Same rules as ParseInt; exponents, "inf" and "nan" are accepted too.
bool ParseDouble(const std::string& s, double& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  const auto res = std::from_chars(b, e, v);
  return res.ec == std::errc() && res.ptr == e;
}

}  // namespace

StateParams ParseStateParams(const uint8_t* data, std::size_t size) {
  // The defaults stay for whatever is missing. Without a size or step line the zeros remain, and
  // LoadState refuses them. If a key comes twice, the later valid line wins.
  StateParams p;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without a line end runs to the end of the text; pos then passes the size and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> items;
    SplitString(items, line, ",");
    for (std::string& it : items) it = Trim(it);
    if (items.empty()) continue;
    // The keys compared below must be spelled in lower case, or they can never match.
    const std::string key = Lower(items[0]);
    const std::size_t n = items.size();
    int64_t a = 0, b = 0;
    double d = 0;
    // Parses into a as a side effect. It is tested after the keys that take two values or a
    // double, so those never reach it.
    auto int1 = [&] { return n == 2 && ParseInt(items[1], a); };
    if (key == "size") {
      if (n == 3 && ParseInt(items[1], a) && ParseInt(items[2], b)) {
        p.Width = static_cast<int32_t>(a);
        p.Height = static_cast<int32_t>(b);
        // A side that does not survive the cast to 32 bits clears both: 4294967297 would narrow to
        // 1, differs from a, and gives 0 x 0.
        if (a != p.Width || b != p.Height) p.Width = p.Height = 0;
      }
    } else if (key == "fpos") {
      if (n == 3 && ParseInt(items[1], a) && ParseInt(items[2], b))
        p.FPos = TPoint{static_cast<int32_t>(a), static_cast<int32_t>(b)};
    } else if (key == "prprecutoutr" || key == "prpostcutoutr" || key == "prlr") {
      if (n == 2 && ParseDouble(items[1], d)) {
        if (key == "prprecutoutr") p.Retouch.prPreCutOutR = d;
        if (key == "prpostcutoutr") p.Retouch.prPostCutOutR = d;
        if (key == "prlr") p.Retouch.prLR = d;
      }
    } else if (int1()) {
      // Parsed in 64 bits so that the unsigned fields can hold their full range: 4294967295 is
      // kept whole in u, while i would be -1.
      const int32_t i = static_cast<int32_t>(a);
      const uint32_t u = static_cast<uint32_t>(a);
      TRetouchParams& r = p.Retouch;
      if (key == "dpi")
        p.Dpi = u;
      else if (key == "step")
        p.Step = i;
      else if (key == "prevstep")
        p.PrevStep = i;
      else if (key == "fwidth")
        p.FWidth = i;
      else if (key == "rwidth")
        p.RWidth = i;
      else if (key == "isselected")
        p.IsSelected = a > 0;
      else if (key == "prcutout")
        r.prCutOut = u;
      else if (key == "proutselection")
        r.prOutSelection = u;
      else if (key == "prusecutout")
        r.prUseCutOut = u;
      else if (key == "prbwidth")
        r.prBWidth = u;
      else if (key == "prusehcontrast")
        r.prUseHContrast = a >= 1;
      else if (key == "prhcopacity")
        r.prHCOpacity = i;
      else if (key == "prbr")
        r.prBR = i;
      else if (key == "prbthreshold")
        r.prBThreshold = static_cast<uint8_t>(a);
      else if (key == "prfwidth")
        r.prFwidth = i;
      else if (key == "prhptype")
        r.prHPType = i;
      else if (key == "prusehlclip")
        r.pruseHLClip = a >= 1;
      else if (key == "prrwidth")
        r.prRwidth = i;
      else if (key == "prlighttype")
        r.prlighttype = i;
    }
  }
  return p;
}

std::string FormatStateParams(const StateParams& p) {
  const TRetouchParams& r = p.Retouch;
  std::string t;
  // The comma inside the value makes this line three items, such as "size,800,600", which is the
  // count the parser asks for.
  Line(t, "size", std::to_string(p.Width) + "," + std::to_string(p.Height));
  Line(t, "dpi", std::to_string(p.Dpi));
  Line(t, "step", std::to_string(p.Step));
  Line(t, "prevstep", std::to_string(p.PrevStep));
  Line(t, "fwidth", std::to_string(p.FWidth));
  Line(t, "fpos", std::to_string(p.FPos.X) + "," + std::to_string(p.FPos.Y));
  Line(t, "rwidth", std::to_string(p.RWidth));
  Line(t, "isSelected", p.IsSelected ? "1" : "0");
  Line(t, "prCutOut", std::to_string(r.prCutOut));
  Line(t, "prPreCutOutR", DoubleText(r.prPreCutOutR));
  Line(t, "prPostCutOutR", DoubleText(r.prPostCutOutR));
  Line(t, "prLR", DoubleText(r.prLR));
  Line(t, "prOutSelection", std::to_string(r.prOutSelection));
  Line(t, "prUseCutOut", std::to_string(r.prUseCutOut));
  Line(t, "prBWidth", std::to_string(r.prBWidth));
  Line(t, "prUseHContrast", r.prUseHContrast ? "1" : "0");
  Line(t, "prHCOpacity", std::to_string(r.prHCOpacity));
  Line(t, "prBR", std::to_string(r.prBR));
  Line(t, "prBThreshold", std::to_string(static_cast<int>(r.prBThreshold)));
  Line(t, "prFwidth", std::to_string(r.prFwidth));
  Line(t, "prHPType", std::to_string(r.prHPType));
  Line(t, "pruseHLClip", r.pruseHLClip ? "1" : "0");
  Line(t, "prRwidth", std::to_string(r.prRwidth));
  Line(t, "prlighttype", std::to_string(r.prlighttype));
  return t;
}

}  // namespace vz
