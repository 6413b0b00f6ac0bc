#include "correspondence/corrset_util.h"
