/*
 * Reads a text file in buffer-sized pieces and makes colours from random draws or column text.
 * Line numbers, the bytes counted so far and the skip flag live in the caller's LinePiece, so one
 * LinePiece has to go through all the reads of a file, in order.
 */
#include "morphology/csv_lines.h"

#include "morphology/read_limits.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace morph
{

namespace
{

// Random draws are rand() % kRandomRange, so 0 to 254.
constexpr int kRandomRange = 255;
constexpr double kFullChannel = 255.0;

} // namespace

qint64 read_line_piece(QFile& file, LinePiece& piece)
{
    const qint64 got = file.readLine(piece.text, kCsvLineBufferBytes);
    if (got < 0) return got;
    const bool line_end = got > 0 && piece.text[got - 1] == '\n';
    piece.line = piece.next_line;
    // Zero bytes counted means the last piece closed its line, so this one starts a new line and
    // drops the old skip.
    piece.first = piece.line_bytes == 0;
    if (piece.first) piece.skip_line = false;
    piece.skipped = piece.skip_line;
    piece.line_bytes += line_end ? got - 1 : got;
    piece.too_long = piece.line_bytes > kMaxLineBytes;
    if (line_end) {
        piece.line_bytes = 0;
        ++piece.next_line;
    }
    return static_cast<qint64>(std::strlen(piece.text));
}

RgbaColor random_colour()
{
    double a = std::rand() % kRandomRange;
    double b = std::rand() % kRandomRange;
    double c = std::rand() % kRandomRange;
    const double len = std::sqrt(a * a + b * b + c * c);
    // Three zero draws stay zero and give black; dividing would give NaN.
    if (len > 0) {
        a /= len;
        b /= len;
        c /= len;
    }
    RgbaColor colour;
    colour.r = static_cast<unsigned char>(kFullChannel * c);
    colour.g = static_cast<unsigned char>(kFullChannel * b);
    colour.b = static_cast<unsigned char>(kFullChannel * a);
    colour.a = 255;
    return colour;
}

unsigned char to_channel(const QString& text)
{
    return static_cast<unsigned char>(text.trimmed().toUInt(nullptr, 10) & 0xFFu);
}

} // namespace morph
