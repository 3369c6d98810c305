#include "host/SampleScaler.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lumora {
namespace {

// Every sample value of every scale pair the host converts between, and
// divisors of every bit length, give the rounded quotient of the division.
TEST(SampleScalerTest, GivesTheRoundedQuotientForEverySample) {
    struct Case {
        uint32_t from;
        uint32_t to;
    };
    const Case cases[] = {{255, 16384}, {16384, 255},  {65535, 16384}, {16384, 65535},
                          {1023, 255},  {1023, 65535}, {100, 255},     {255, 100},
                          {1, 65535},   {2, 3},        {65521, 65535}, {32768, 65535},
                          {4097, 1},    {65535, 65535}};
    for (const Case& c : cases) {
        const SampleScaler scale(c.from, c.to);
        for (uint32_t value = 0; value <= 65535; ++value) {
            const uint64_t want = (uint64_t(value) * c.to + c.from / 2) / c.from;
            ASSERT_EQ(scale(value), want) << value << " from " << c.from << " to " << c.to;
        }
    }
}

}  // namespace
}  // namespace lumora
