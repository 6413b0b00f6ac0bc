#include "twigtrim/prune_branch.h"
