/*
 * Saves a 4x4 matrix as text, loads it back and inverts affine ones. Loading goes line by line:
 * the comment is cut, the words are parsed, and each row is checked before the next is read. Both
 * the reader and the inverter build their answer in local arrays and copy it out as the last step,
 * so a failure leaves the caller's array as it was. The reader enforces the last row 0 0 0 1; the
 * inverter takes it for granted.
 */
#include "run/transform_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace morph
{

namespace
{

constexpr int kRows = 4;
constexpr int kColumns = 4;
// A determinant this small against the product of the row lengths leaves no
// inverse worth the name: its entries would be noise.
constexpr double kSingularRatio = 1e-12;

// Longest stretch of a word from the file that a message quotes.
constexpr size_t kQuotedBytes = 40;

std::string line_name(int line)
{
    return "line " + std::to_string(line) + ": ";
}

std::string quoted(const std::string& word)
{
    // A word of 41 bytes is shown as its first 40, "..." and "(41 bytes)", so one huge word cannot
    // flood the message.
    if (word.size() <= kQuotedBytes) return "\"" + word + "\"";
    return "\"" + word.substr(0, kQuotedBytes) + "...\" (" + std::to_string(word.size()) + " bytes)";
}

} // namespace

WriteStatus write_transform_file(const char* name, const double matrix[4][4])
{
    return write_file_atomically(name, [&](FILE* fp) {
        for (int r = 0; r < kRows; r++)
            if (fprintf(fp, "%.17g %.17g %.17g %.17g\n", matrix[r][0], matrix[r][1], matrix[r][2], matrix[r][3]) < 0)
                return false;
        return true;
    });
}

bool read_transform_file(const char* name, double matrix[4][4], std::string& error)
{
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        error = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    double rows[kRows][kColumns];
    int n_rows = 0;
    int line_no = 0;
    std::string line;
    while (std::getline(in, line)) {
        line_no++;
        line = line.substr(0, line.find('#'));
        // Binary reading keeps the '\r' of a CRLF line end. Left in, it would make a blank line
        // count as a row of 0 numbers.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        // Tested before any parsing, so rows is never indexed past its end; blank and comment
        // lines after the fourth row still pass.
        if (n_rows == kRows) {
            error = line_name(line_no) + "a fifth row; a transform has 4 rows of 4 numbers";
            return false;
        }
        std::istringstream words(line);
        std::string word;
        int n = 0;
        while (words >> word) {
            if (n == kColumns) {
                error = line_name(line_no) + "more than 4 numbers";
                return false;
            }
            char* end = nullptr;
            const double v = std::strtod(word.c_str(), &end);
            // The whole word must be consumed: "1.5x" stops strtod at the x and is refused.
            if (end == word.c_str() || *end != '\0') {
                error = line_name(line_no) + quoted(word) + " is not a number";
                return false;
            }
            // strtod accepts "inf" and "nan", and turns an overflowing "1e999" into infinity.
            if (!std::isfinite(v)) {
                error = line_name(line_no) + quoted(word) + " is not a finite number";
                return false;
            }
            rows[n_rows][n++] = v;
        }
        if (n != kColumns) {
            error = line_name(line_no) + std::to_string(n) + " numbers where 4 are needed";
            return false;
        }
        // n_rows still counts the rows before this one, so it is 3 at the fourth row.
        if (n_rows == kRows - 1 && !is_affine_last_row(rows[n_rows])) {
            error = line_name(line_no) + "the last row must be 0 0 0 1 (an affine transform)";
            return false;
        }
        n_rows++;
    }
    // getline also stops on a read error. Asked before the row count, so that such an error is not
    // reported as a short file.
    if (in.bad()) {
        error = "cannot be read";
        return false;
    }
    if (n_rows < kRows) {
        error = line_name(line_no) + "the file ends after " + std::to_string(n_rows) +
                " rows; a transform has 4 rows of 4 numbers";
        return false;
    }
    for (int r = 0; r < kRows; r++)
        for (int c = 0; c < kColumns; c++) matrix[r][c] = rows[r][c];
    return true;
}

bool is_affine_last_row(const double row[4])
{
    return row[0] == 0 && row[1] == 0 && row[2] == 0 && row[3] == 1;
}

bool invert_affine(const double matrix[4][4], double inverse[4][4])
{
    // A power of two scales every entry without rounding: the cofactors
    // scale by its square and the determinant by its cube exactly, so the
    // inverse's entries come out as without scaling, where that does not
    // overflow or underflow.
    double largest = 0;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) largest = std::max(largest, std::fabs(matrix[r][c]));
    // Refuses an all-zero or infinite linear part. std::max passes over a NaN entry here; it makes
    // det NaN and is refused there.
    if (!(largest > 0) || !std::isfinite(largest)) return false;
    int exponent = 0;
    // Scaled entries stay below 1 in size, so the products below cannot overflow. For twice the
    // identity, exponent is 2, the scaled diagonal 0.5, the cofactors 0.25 and det 0.125; 0.25 /
    // 0.125 = 2, scaled back by 2^-2, gives 0.5.
    std::frexp(largest, &exponent);
    double a[3][3];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) a[r][c] = std::ldexp(matrix[r][c], -exponent);
    // Cofactors of the scaled linear part: its inverse = adjugate / determinant.
    double cof[3][3];
    // The cofactors carry their signs already, so det is a plain sum along the first row.
    cof[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    cof[0][1] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    cof[0][2] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    cof[1][0] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
    cof[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    cof[1][2] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
    cof[2][0] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
    cof[2][1] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
    cof[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    const double det = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
    double lengths = 1;
    // The determinant's size is at most this product, reached when the rows are perpendicular, so
    // the ratio measures how nearly the rows are dependent, whatever their lengths.
    for (int r = 0; r < 3; r++) lengths *= std::sqrt(a[r][0] * a[r][0] + a[r][1] * a[r][1] + a[r][2] * a[r][2]);
    if (!std::isfinite(det) || det == 0 || std::fabs(det) < kSingularRatio * lengths) return false;

    double inv[4][4] = {};
    // The scaled part's inverse, scaled back.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) inv[r][c] = std::ldexp(cof[c][r] / det, -exponent);
    const double(*m)[4] = matrix;
    // Uses the unscaled translation with the inverse already scaled back: twice the identity with
    // a shift of 4 in x gives -0.5 * 4 = -2.
    for (int r = 0; r < 3; r++) inv[r][3] = -(inv[r][0] * m[0][3] + inv[r][1] * m[1][3] + inv[r][2] * m[2][3]);
    inv[3][3] = 1;
    // Catches a tiny linear part whose inverse overflows, and a translation that is not finite.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            if (!std::isfinite(inv[r][c])) return false;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) inverse[r][c] = inv[r][c];
    return true;
}

} // namespace morph
