// The engine tests run the raster kernels at the process's vector level; the
// binary prints that level once, at its end.
#include "tests/support/cpu_levels.h"
