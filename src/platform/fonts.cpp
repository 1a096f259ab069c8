#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include FT_FREETYPE_H

#include "text/unicode.h"

namespace brindlex::platform {

std::optional<std::vector<FontInfo>> select_monospace_fonts(const FontSystem& system) {
  auto families = system.families();
  if (!families) return std::nullopt;
  std::set<std::string> accepted;
  std::vector<FontInfo> out;
  for (const auto& family : *families) {
    if (accepted.count(family)) continue;
    auto adv = system.advances(family);
    if (!adv || adv->size() < 2) continue;
    const double first = adv->front();
    bool mono = true;
    for (double a : *adv) {
      // The limit is meant in decimal: 600.01 - 600 comes out just below 0.01
      // in binary floating point, so a rounding margin keeps it a difference.
      // A NaN fails the comparison and so counts as a difference too.
      if (!(std::fabs(a - first) < 0.01 - 1e-9)) {
        mono = false;
        break;
      }
    }
    if (!mono) continue;
    accepted.insert(family);
    out.push_back(FontInfo{"'" + family + "', monospace", family});
  }
  std::vector<std::pair<std::string, FontInfo>> keyed;
  keyed.reserve(out.size());
  for (auto& f : out) keyed.emplace_back(text::to_lower(f.family), std::move(f));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [key, f] : keyed) out.push_back(std::move(f));
  return out;
}

namespace {

// One fontconfig configuration, loaded afresh for each enumeration so fonts
// installed since the last one are seen.
struct FcSession {
  FcConfig* config = nullptr;
  ~FcSession() {
    if (config) FcConfigDestroy(config);
  }
};

std::optional<std::vector<std::string>> fc_families(FcSession& session) {
  if (!session.config) session.config = FcInitLoadConfigAndFonts();
  FcConfig* config = session.config;
  if (!config) return std::nullopt;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = (pattern && objects) ? FcFontList(config, pattern, objects) : nullptr;
  std::optional<std::vector<std::string>> out;
  if (set) {
    out.emplace();
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* name = nullptr;
      // A face may carry several family names (localised ones); the first is its own.
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch && name)
        out->emplace_back(reinterpret_cast<const char*>(name));
    }
    FcFontSetDestroy(set);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return out;
}

std::optional<std::vector<double>> fc_advances(FcSession& session, const std::string& family) {
  if (!session.config) return std::nullopt;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return std::nullopt;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
  FcConfigSubstitute(session.config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(session.config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  std::optional<std::vector<double>> out;
  FcChar8* matched_family = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  // fontconfig falls back to another family when the named one has no face: that is no match.
  bool same = false;
  for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &matched_family) == FcResultMatch; ++i)
    if (family == reinterpret_cast<const char*>(matched_family)) same = true;
  if (same && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) == 0) {
      FT_Face face = nullptr;
      if (FT_New_Face(lib, reinterpret_cast<const char*>(file), index, &face) == 0) {
        out.emplace();
        for (char c : {'i', 'm', 'W', '.', '@'}) {
          FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(c));
          if (glyph == 0) continue;
          // Unscaled: the advance in the face's own units.
          if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) continue;
          out->push_back(static_cast<double>(face->glyph->advance.x));
        }
        FT_Done_Face(face);
      }
      FT_Done_FreeType(lib);
    }
  }
  FcPatternDestroy(match);
  return out;
}

}  // namespace

FontSystem system_fonts() {
  auto session = std::make_shared<FcSession>();
  return FontSystem{[session] { return fc_families(*session); },
                    [session](const std::string& family) { return fc_advances(*session, family); }};
}

std::optional<std::vector<FontInfo>> enumerate_monospace_fonts() {
  return select_monospace_fonts(system_fonts());
}

}  // namespace brindlex::platform
