// What the comma-separated readers (APO cells, markers) share: their line
// pieces, with the line cap kept, and their random colours.
#ifndef MORPHOLOGY_CSV_LINES_H
#define MORPHOLOGY_CSV_LINES_H

#include "morphology/morph_records.h"

#include <QFile>
#include <QString>

#include <cstdint>

namespace morph
{

// readLine buffer of the APO and marker readers: 1999 bytes of text and the
// terminating zero; a longer line is read in pieces, each a line of its own.
constexpr qint64 kCsvLineBufferBytes = 2000;

// One piece of a line and where it lies.
struct LinePiece {
    char text[kCsvLineBufferBytes];
    int64_t line = 1;       // 1-based line of this piece
    int64_t next_line = 1;  // of the piece after it
    int64_t line_bytes = 0; // of its line so far, the line end not counted
    bool too_long = false;  // its line has passed kMaxLineBytes
    bool first = true;      // the first piece of its line
    // A reader sets skip_line on the first piece of a line it skips whole (a
    // comment); the later pieces of that line then come with skipped set.
    bool skip_line = false;
    bool skipped = false;
};

// Reads the next piece into piece.text; a piece of a line being skipped
// comes with skipped set, and its text is no record.
// Returns: the length of its text as a C string (up to a zero byte, as 8-bit
//          text conversion takes it), or -1 on a read error
qint64 read_line_piece(QFile& file, LinePiece& piece);

// Three draws A, B, C of rand() % 255 in this order, scaled to a vector of
// length 255; red comes from the third draw and blue from the first; alpha 255.
RgbaColor random_colour();

// A colour column: the low 8 bits of its unsigned value (300 gives 44).
unsigned char to_channel(const QString& text);

} // namespace morph

#endif
