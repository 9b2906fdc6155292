#pragma once
// Finds the font file that labels, button titles and edit boxes are drawn with. The family
// comes from the environment (VELMORA_FONT) or the settings store ("font"), else DejaVu
// Sans; it is looked up through fontconfig, and a path to a font file is taken as it is.

#include <string>

namespace engine {

class FontLocator {
 public:
  static constexpr const char* kDefaultFamily = "DejaVu Sans";

  // The family the user asked for: VELMORA_FONT when set and not empty (a per-run override),
  // else the setting "font", else kDefaultFamily.
  static std::string preferredFamily();
  // The file of family (a fontconfig name such as "DejaVu Sans", or a path to a font file),
  // in its bold face when bold. False with a reason when nothing can be found. When
  // fontconfig substitutes another family, *substituted is set (the caller logs it).
  static bool locate(const std::string& family, bool bold, std::string* file, std::string* error,
                     bool* substituted = nullptr);
  // Frees fontconfig's configuration and caches (the desktop backend does it when it shuts
  // SDL down); the next locate() loads them again.
  static void release();
};

}  // namespace engine
