#include "principal_axes/eigaxes.h"
