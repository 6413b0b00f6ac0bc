// Morphology records and their files: SWC/ESWC trees, APO point clouds,
// marker landmarks and ANO annotation linker files, one header per format.
#ifndef MORPHOLOGY_MORPHFILES_H
#define MORPHOLOGY_MORPHFILES_H

#include "morphology/ano_file.h"
#include "morphology/apo_file.h"
#include "morphology/marker_file.h"
#include "morphology/morph_records.h"
#include "morphology/number_text.h"
#include "morphology/swc_file.h"

#endif
