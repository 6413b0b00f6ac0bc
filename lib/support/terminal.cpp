/*
 * Queries the terminal through the descriptor beneath a stdio stream.
 */
#include "support/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace morph
{

bool is_terminal(FILE* fp)
{
    return isatty(fileno(fp)) == 1;
}

int terminal_columns(FILE* fp, int fallback)
{
    winsize size{};
    // The call can succeed yet report zero columns.
    if (ioctl(fileno(fp), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return fallback;
    return size.ws_col;
}

void write_to_terminal(FILE* fp, const char* text)
{
    fputs(text, fp);
    // Text without a newline could otherwise stay buffered.
    fflush(fp);
}

} // namespace morph
