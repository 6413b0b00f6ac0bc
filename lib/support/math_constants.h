// Mathematical constants the code shares, each defined once.
#ifndef SUPPORT_MATH_CONSTANTS_H
#define SUPPORT_MATH_CONSTANTS_H

namespace morph
{

// Pi to the double nearest it (the value of M_PI, without relying on the
// C library to define that name).
constexpr double kPi = 3.14159265358979323846;

} // namespace morph

#endif
