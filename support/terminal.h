// Whether a stream is shown on a terminal, for progress that only a person
// watching wants (a bar redrawn in place).
#ifndef SUPPORT_TERMINAL_H
#define SUPPORT_TERMINAL_H

#include <cstdio>

namespace morph
{

// Returns: true when fp writes to a terminal
bool is_terminal(FILE* fp);

// Returns: the terminal's width in columns, or fallback when it does not say
int terminal_columns(FILE* fp, int fallback);

} // namespace morph

#endif
