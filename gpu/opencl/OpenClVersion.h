#pragma once

namespace lumora {

// Reads an OpenCL version text ("OpenCL 1.2 <words> (1268.1)"): the version
// after "OpenCL " and, when the text ends in parentheses, the driver build
// inside them. All four are 0 when the version does not fit: the text must
// go on after the version with a blank, the dot must lie within the first 15
// characters and the blank at most 7 after it. A build without a dot inside
// the parentheses leaves both build numbers 0.
void parseOpenCLVersion(const char* text, int* major, int* minor, int* buildMajor, int* buildMinor);

// major x 100 + minor of a version text, 0 when it does not fit.
int openClVersionCode(const char* text);

}  // namespace lumora
