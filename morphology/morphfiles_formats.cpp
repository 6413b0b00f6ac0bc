#include "morphology/morphfiles.h"
