#pragma once
// Colour-space conversions shared by the brushes, hue and saturation tables,
// skin detection and colour tools: RGB <-> HSL, RGB -> HSV, RGB -> YCbCr
// (the JFIF equations), luma-dependent skin chroma normalisation, an
// in-gamut luminance setter and the cubic B-spline weight. No state.

#include <cstdint>

namespace vz {

void RgbToHsl(double R, double G, double B, double& H, double& S, double& L);
void HslToRgb(double H, double S, double L, double& R, double& G, double& B);
double HueToChannel(double t, double q, double p);
void RgbBytesToHsl(uint8_t R, uint8_t G, uint8_t B, double& H, double& S, double& L);
// Each channel x 255 truncated toward zero.
void HslToRgbBytes(double H, double S, double L, uint8_t& R, uint8_t& G, uint8_t& B);

// Inputs 0..255; H in degrees 0..360, S and V in 0..1.
void RgbToHsv(double R, double G, double B, double& H, double& S, double& V);
void RgbBytesToHsv(uint8_t R, uint8_t G, uint8_t B, double& H, double& S, double& V);

void RgbToYCbCr(double R, double G, double B, double& Y, double& Cb, double& Cr);
void RgbBytesToYCbCr(uint8_t R, uint8_t G, uint8_t B, double& Y, double& Cb, double& Cr);
// Cb and Cr normalised for luma Y outside the band 125..188; Y unchanged.
void SkinChromaNormalize(double& Y, double& Cb, double& Cr);

// Moves R, G, B to luma Y, keeping the colour in gamut by moving it along
// its chroma toward grey.
void SetLuminance(uint8_t& R, uint8_t& G, uint8_t& B, double Y);

double CubicBSplineWeight(double x);

}  // namespace vz
