// Numbers to and from the text of the morphology files: the readers'
// conversions, as Qt 4 behaved, and the writers' fixed-point format.
#ifndef MORPHOLOGY_NUMBER_TEXT_H
#define MORPHOLOGY_NUMBER_TEXT_H

#include <QString>

#include <cstdint>
#include <string>

namespace morph
{

// Appends v formatted exactly as printf's "%<width>.<precision>f" does in the
// C locale ("nan", "-nan", "inf" included), without a printf call per field:
// the writers of large trees spend most of their time in printf otherwise.
void append_fixed(std::string& out, double v, int precision, int width = 0);

// The number conversions of the readers, as Qt 4's QString::toInt and
// QString::toFloat behaved: white space (QChar::isSpace) around the number is
// accepted, anything else that does not convert gives 0, an int out of range
// gives 0, and a float whose magnitude exceeds the float maximum (infinity
// included) gives 0; "nan" stays NaN.
int32_t qt4_to_int(const QString& word);
float qt4_to_float(const QString& word);

// Qt 4's QString::toFloat on a double that converted: 0 beyond the float
// range (infinity included); NaN passes, since its comparisons are false.
float float_in_qt4_range(double d);

} // namespace morph

#endif
