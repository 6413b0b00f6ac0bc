#include "principal_axes/orient_tree.h"
