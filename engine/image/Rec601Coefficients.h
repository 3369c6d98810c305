#pragma once

// The Rec.601 luma and colour-difference coefficients every path of the
// colour model converter uses, so that they give the same bits.
namespace lumora::rec601 {

constexpr float kLumaRed = 0.2989f;
constexpr float kLumaGreen = 0.5866f;
constexpr float kLumaBlue = 0.1145f;
// 0.5 / (1 - weight): a full-range difference spans 0..255.
constexpr float kRedDifferenceScale = 0.71316504f;
constexpr float kBlueDifferenceScale = 0.56465274f;
constexpr float kMid = 127.5f;
constexpr float kRedFromC1 = 1.4022f;
constexpr float kGreenFromC1 = 0.7145f;
constexpr float kGreenFromC2 = 0.3456f;
constexpr float kBlueFromC2 = 1.771f;

}  // namespace lumora::rec601
