// Resampling of a tree's unbranched stretches at a fixed step.
#ifndef ARBORNORM_RESAMPLER_H
#define ARBORNORM_RESAMPLER_H

#include "morphology/morphfiles.h"

NeuronTree resample(NeuronTree input, double step);

#endif
