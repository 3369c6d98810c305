#pragma once

// libjpeg's header needs size_t and FILE declared before it is included.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
