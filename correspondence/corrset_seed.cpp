#include "correspondence/corrset_seed.h"
