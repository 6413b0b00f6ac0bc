#include "correspondence/corrset_flowfit.h"
