/*
 * Resolves the wanted font to a file on disk. preferredFamily() yields a name or a path, and
 * locate() either checks the path directly or asks fontconfig for the nearest match. Fontconfig's
 * objects stay inside locate(), and only copied strings leave it.
 */
#include "engine/backend/sdl/FontLocator.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "engine/core/Engine.h"
#include "engine/platform/Settings.h"

namespace engine {

namespace {

// Frees a pattern on every way out of locate(), the early failures included.
struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// One slash is enough: "fonts/A.ttf" is a path, while "A.ttf" is looked up as a family name.
bool looksLikePath(const std::string& family) { return family.find('/') != std::string::npos; }

}  // namespace

std::string FontLocator::preferredFamily() {
  if (const char* env = std::getenv("VELMORA_FONT"); env != nullptr && *env != '\0') return env;
  std::string fromSettings = settings().getString("font");
  if (!fromSettings.empty()) return fromSettings;
  return kDefaultFamily;
}

bool FontLocator::locate(const std::string& family, bool bold, std::string* file,
                         std::string* error, bool* substituted) {
  if (substituted) *substituted = false;
  if (looksLikePath(family)) {
    std::error_code ec;
    // The error_code overload reports an unreadable folder as false instead of throwing. The bold
    // flag has no effect on a path.
    if (std::filesystem::is_regular_file(family, ec)) {
      *file = family;
      return true;
    }
    if (error) *error = "the font file " + family + " does not exist";
    return false;
  }
  if (!FcInit()) {
    if (error) *error = "fontconfig cannot be initialised";
    return false;
  }
  // The family is set as a value, not parsed as a pattern, so that a name holding ':' or '-'
  // means exactly that family.
  Pattern pattern(FcPatternCreate());
  if (!pattern) {
    if (error) *error = "fontconfig is out of memory";
    return false;
  }
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  // Both substitutions must run before the match: the first applies the user's configuration
  // rules, the second fills in whatever the pattern still leaves open.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  // Fontconfig answers with the closest font it has, so an unknown family usually still gives a
  // file; that is why the family is compared below.
  Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
  FcChar8* path = nullptr;
  if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &path) != FcResultMatch || !path) {
    if (error) *error = "fontconfig finds no font for '" + family + "'";
    return false;
  }
  FcChar8* matchedFamily = nullptr;
  // Only the first family name of the match is compared, ignoring case: "dejavu sans" answered by
  // "DejaVu Sans" is no substitution.
  if (substituted &&
      FcPatternGetString(match.get(), FC_FAMILY, 0, &matchedFamily) == FcResultMatch &&
      matchedFamily != nullptr) {
    *substituted = strcasecmp(reinterpret_cast<const char*>(matchedFamily), family.c_str()) != 0;
  }
  *file = reinterpret_cast<const char*>(path);
  return true;
}

void FontLocator::release() { FcFini(); }

}  // namespace engine
