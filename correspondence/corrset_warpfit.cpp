#include "correspondence/corrset_warpfit.h"
