#include "engine/image/DitherTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace lumora {
namespace {

struct StepCase {
    uint32_t s;
    uint32_t next;
};

TEST(PseudoRandomStep, MatchesHandComputedSteps) {
    const StepCase cases[] = {
        {0x00000000u, 0x00000000u},
        {0x00010000u, 0x01010001u},
        {0x12345678u, 0x14BE1234u},
        {0xFFFFFFFFu, 0xFEFDFFFFu},  // wrap-around of s + (s >> 16)
    };
    for (const StepCase& c : cases) {
        EXPECT_EQ(pseudoRandomStep(c.s), c.next) << std::hex << c.s;
    }
}

TEST(DitherTable, HoldsSteps1Over256FromMinus63To64) {
    int lowest = 1000;
    int highest = -1000;
    double sumOfSteps = 0.0;
    for (float value : ditherTable) {
        const float steps = value * 256.0f;
        ASSERT_EQ(steps, std::round(steps)) << value;
        lowest = std::min(lowest, static_cast<int>(steps));
        highest = std::max(highest, static_cast<int>(steps));
        sumOfSteps += steps;
    }
    EXPECT_EQ(lowest, -63);
    EXPECT_EQ(highest, 64);
    // Uniform over -63..64 averages 0.5; a wrong mask or offset shifts it by tens.
    EXPECT_NEAR(sumOfSteps / kDitherTableSize, 0.5, 1.5);
}

TEST(DitherTable, IsBuiltAtLoadAlignedAndReproducible) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ditherTable.data()) % 16, 0u);
    EXPECT_EQ(buildDitherTable(), ditherTable);
    EXPECT_EQ(sizeof(ditherTable), 65536u);
}

}  // namespace
}  // namespace lumora
