#include "ui/viewer/SquareButton.h"

// The class adds nothing but its own meta-object, which is generated for
// this file.
