#pragma once
// Every settings key path and value name of the program. Key paths keep the
// registry form; the settings store maps them onto groups of one INI file.
// Value names are case-sensitive in the file: always use these constants.

#include <string>

namespace vz::keys {

inline constexpr const char* kMain = "Software\\Marvane\\GlimoraVestaZide";
inline constexpr const char* kProperties = "Software\\Marvane\\GlimoraVestaZide\\Properties";
inline constexpr const char* kCMS = "Software\\Marvane\\GlimoraVestaZide\\CMS";
inline constexpr const char* kSepia = "Software\\Marvane\\GlimoraVestaZide\\Sepia";
inline constexpr const char* kWarping = "Software\\Marvane\\GlimoraVestaZide\\Warping";
inline constexpr const char* kUpdate = "Software\\Marvane\\GlimoraVestaZide\\Update";

// Values of kMain.
inline constexpr const char* kPath = "Path";
inline constexpr const char* kAutoUpdate = "AutoUpdate";
inline constexpr const char* kLightType = "LightType";
inline constexpr const char* kPimple = "Pimple";
inline constexpr const char* kSkin = "Skin";
inline constexpr const char* kEdge = "Edge";
inline constexpr const char* kSBlurRadius = "SBlurRadius";
inline constexpr const char* kSelectBrush = "SelectBrush";
inline constexpr const char* kBrushSize = "BrushSize";
inline constexpr const char* kBrushOpacity = "BrushOpacity";
inline constexpr const char* kStampOpacity = "StampOpacity";
inline constexpr const char* kConstrastOpacity = "ConstrastOpacity";  // spelled so in the file
inline constexpr const char* kUseHighlightclip = "UseHighlightclip";
inline constexpr const char* kOneWindow = "OneWindow";
// The date of the last update check: the bytes "0/dd/MM/yyyy".
inline constexpr const char* kLTV = "LTV";
// The 8-digit version code of a downloaded installer.
inline constexpr const char* kAPCV = "APCV";
// Brush slot n: prefix + n in decimal without leading zeros (BrushSlotValue).
inline constexpr const char* kBrushSizePrefix = "brushSize";
inline constexpr const char* kBrushOpacityPrefix = "brushOpacity";
inline constexpr const char* kBrushHardnessPrefix = "brushHardness";
inline std::string BrushSlotValue(const char* prefix, int slot) { return prefix + std::to_string(slot); }

// Values of kCMS.
inline constexpr const char* kWorkingICC = "WorkingICC";
inline constexpr const char* kInputICC = "InputICC";
inline constexpr const char* kCMYKICC = "CMYKICC";
inline constexpr const char* kMonitorICC = "MonitorICC";
inline constexpr const char* kProofICC = "ProofICC";
inline constexpr const char* kBPCompensation = "BPCompensation";
inline constexpr const char* kUseProof = "UseProof";
inline constexpr const char* kIntent = "Intent";
inline constexpr const char* kRGBPolicies = "RGBPolicies";
inline constexpr const char* kEmbedtofile = "Embedtofile";
inline constexpr const char* kEnableCMS = "EnableCMS";

// Values of kUpdate: the deployment's update server, over the compiled-in ones.
inline constexpr const char* kBaseUrl = "BaseUrl";
inline constexpr const char* kCaFile = "CaFile";

// Values under kProperties.
inline constexpr const char* kHistoryLimit = "HistoryLimit";
inline constexpr const char* kUseFixSaveFolder = "UseFixSaveFolder";
inline constexpr const char* kFixSaveFolder = "FixSaveFolder";
inline constexpr const char* kSaveMethod = "SaveMethod";
inline constexpr const char* kSaveFolder = "SaveFolder";
inline constexpr const char* kSaveVxMethod = "SaveVxMethod";
inline constexpr const char* kSaveVxFolder = "SaveVxFolder";
inline constexpr const char* kBlurLarge = "BlurLarge";
inline constexpr const char* kBlurSmall = "BlurSmall";
inline constexpr const char* kMultiplierLarge = "MultiplierLarge";
inline constexpr const char* kMultiplierSmall = "MultiplierSmall";
inline constexpr const char* kUseHighContrastLarge = "UseHighContrastLarge";
inline constexpr const char* kUseHighContrastSmall = "UseHighContrastSmall";
inline constexpr const char* kContrastOpaLarge = "ContrastOpaLarge";
inline constexpr const char* kContrastOpaSmall = "ContrastOpaSmall";
inline constexpr const char* kAutoRetouchIndex = "AutoRetouchIndex";
inline constexpr const char* kAutoBalanceBlackClip = "AutoBalanceBlackClip";
inline constexpr const char* kAutoBalanceWhiteClip = "AutoBalanceWhiteClip";
inline constexpr const char* kAutoColorBlackClip = "AutoColorBlackClip";
inline constexpr const char* kAutoColorWhiteClip = "AutoColorWhiteClip";
inline constexpr const char* kAutoColorQuantityClip = "AutoColorQuantityClip";
inline constexpr const char* kAutoColorLimited = "AutoColorLimited";

// Values under kSepia.
inline constexpr const char* kHue = "Hue";
inline constexpr const char* kSaturation = "Saturation";
inline constexpr const char* kLightChange = "LightChange";

}  // namespace vz::keys
