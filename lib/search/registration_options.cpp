/*
 * Checks a registration's options and derives the sampling threshold and the sample size, which
 * differ only by default: 3001 points shrink to 800, 3000 stay whole.
 */
#include "search/registration_options.h"

#include <limits>

namespace morph
{

bool max_points_usable(long long value)
{
    // Both bounds widen to long long, so 2147483648 is refused, not wrapped.
    return value >= kMinSamplePoints && value <= std::numeric_limits<int>::max();
}

OptionProblem validate(const RegistrationOptions& options)
{
    if (options.max_points < 0 || (options.max_points > 0 && options.max_points < kMinSamplePoints))
        return OptionProblem::sample_too_small;
    if (options.exact && options.max_points > 0) return OptionProblem::exact_with_max_points;
    return OptionProblem::none;
}

int sample_budget(const RegistrationOptions& options)
{
    if (options.max_points > 0) return options.max_points;
    return options.refine && !options.exact ? kDefaultSamplePoints : 0;
}

int sample_size(const RegistrationOptions& options)
{
    if (options.max_points > 0) return options.max_points;
    // Must keep sample_budget's condition, or a set over the threshold would get size 0.
    return options.refine && !options.exact ? kDefaultSampleSize : 0;
}

} // namespace morph
