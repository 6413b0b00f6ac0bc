#include "correspondence/corrset.h"
