#include "morphology/number_text.h"

#include <cfloat>
#include <charconv>

namespace morph
{

void append_fixed(std::string& out, double v, int precision, int width)
{
    // Room for the largest double in fixed notation (309 digits) and more.
    char tmp[512];
    const auto res = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, precision);
    const int len = int(res.ptr - tmp);
    if (len < width) out.append(size_t(width - len), ' ');
    out.append(tmp, res.ptr);
}

float float_in_qt4_range(double d)
{
    if (d > double(FLT_MAX) || d < -double(FLT_MAX)) return 0.0f;
    return float(d);
}

int32_t qt4_to_int(const QString& word)
{
    // Qt 6's toInt accepts ASCII white space only; Qt 4 trimmed every
    // QChar::isSpace character (no-break space included) first.
    return word.trimmed().toInt();
}

float qt4_to_float(const QString& word)
{
    bool ok = false;
    const double d = word.trimmed().toDouble(&ok);
    if (!ok) return 0.0f;
    return float_in_qt4_range(d);
}

} // namespace morph
