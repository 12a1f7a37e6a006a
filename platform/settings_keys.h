#pragma once
// Every settings key path and value name of the program. Key paths keep the
// registry form; the settings store maps them onto groups of one INI file.
// Value names are case-sensitive in the file: always use these constants.

namespace vz::keys {

inline constexpr const char* kMain = "Software\\Marvane\\GlimoraVestaZide";
inline constexpr const char* kProperties = "Software\\Marvane\\GlimoraVestaZide\\Properties";
inline constexpr const char* kCMS = "Software\\Marvane\\GlimoraVestaZide\\CMS";
inline constexpr const char* kSepia = "Software\\Marvane\\GlimoraVestaZide\\Sepia";
inline constexpr const char* kWarping = "Software\\Marvane\\GlimoraVestaZide\\Warping";

// Values of kMain.
inline constexpr const char* kPath = "Path";
inline constexpr const char* kAutoUpdate = "AutoUpdate";

// Values under kProperties.
inline constexpr const char* kHistoryLimit = "HistoryLimit";

}  // namespace vz::keys
