// The engine tests' synthetic-noise helpers (Gaussian noise, image
// round trips, PSNR and the reference band statistics), compiled into the
// profile tests as well.
#include "engine/support/SyntheticNoise.cpp"
