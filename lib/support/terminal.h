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

// Writes text to a terminal's stream at once: a bar drawn, or cleared
// ("\r\033[K"), in place.
void write_to_terminal(FILE* fp, const char* text);

} // namespace morph

#endif
