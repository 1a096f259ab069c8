#pragma once
// The installed monospace font families, found by measuring a few glyphs of
// each family's regular face (fontconfig finds the faces, FreeType measures).

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::platform {

struct FontInfo {
  std::string name;    // "'<family>', monospace", for a font-family style
  std::string family;  // as the system names it
  bool operator==(const FontInfo&) const = default;
};

// What the selection needs from the system, so tests can stand in for it.
struct FontSystem {
  // Every installed family name in the system's order; nullopt when the list
  // cannot be had.
  std::function<std::optional<std::vector<std::string>>()> families;
  // The horizontal advances of 'i', 'm', 'W', '.' and '@' (in that order) in
  // the regular face of the family, leaving out characters without a glyph or
  // a readable advance; nullopt when no face can be selected or loaded.
  std::function<std::optional<std::vector<double>>(const std::string& family)> advances;
};

// The monospace families of `system`: each family once (exact names), when at
// least two advances were measured and all lie within 0.01 of the first;
// sorted by their Unicode lower-case forms byte by byte, stably. nullopt when
// the family list failed.
std::optional<std::vector<FontInfo>> select_monospace_fonts(const FontSystem& system);

// The machine's fonts through fontconfig and FreeType.
FontSystem system_fonts();

// select_monospace_fonts(system_fonts()). Blocking: run it on the blocking pool.
std::optional<std::vector<FontInfo>> enumerate_monospace_fonts();

}  // namespace brindlex::platform
