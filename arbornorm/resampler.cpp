#include "arbornorm/resampler.h"
