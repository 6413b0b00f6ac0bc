// The transform file: exact round trips, refusals that name the line, and
// the inverse of an affine map.
#include "run/transform_file.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

TEST(TransformFile, WritesNumbersThatReadBackExactly)
{
    testkit::TempDir dir;
    const std::string name = dir.file("M.txt");
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> any(-1e3, 1e3);
    double m[4][4] = {};
    // Dividing by 3 gives values that seldom have a short decimal form, so a writer that prints
    // too few digits fails the exact comparison below.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) m[r][c] = any(rng) / 3;
    m[0][1] = 1e-300; // a denormal-range value survives too
    m[3][3] = 1;
    ASSERT_EQ(morph::write_transform_file(name.c_str(), m), morph::WriteStatus::written);

    const std::string text = testkit::read_file(name);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    // The search starts at size - 2 to step over the final newline, so it finds the one that ends
    // the third row; the text after it is the whole last row.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "0 0 0 1\n");

    double back[4][4];
    std::string error;
    ASSERT_TRUE(morph::read_transform_file(name.c_str(), back, error)) << error;
    // Compared with plain equality, not a tolerance, since the round trip must not lose a bit.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) EXPECT_EQ(back[r][c], m[r][c]);
}

TEST(TransformFile, RefusalsNameTheLine)
{
    struct Case {
        const char* what;
        std::string text;
        std::string error; // empty: accepted
    };
    // The translation column is 5, 6, 7, so an accepted case can be recognised by the 7 in its
    // third row.
    const std::string rows3 = "1 0 0 5\n0 1 0 6\n0 0 1 7\n";
    const std::vector<Case> cases = {
        {"plain", rows3 + "0 0 0 1\n", ""},
        {"comments, blank lines, CRLF and tabs", "# from numpy\n\n1\t0 0 5\r\n0 1 0 6\n0 0 1 7\n0 0 0 1\n", ""},
        {"three numbers", "1 0 0 5\n0 1 0\n0 0 1 7\n0 0 0 1\n", "line 2: 3 numbers where 4 are needed"},
        {"five numbers", rows3 + "0 0 0 1 0\n", "line 4: more than 4 numbers"},
        {"a word", "1 0 0 5\n0 1 zero 6\n0 0 1 7\n0 0 0 1\n", "line 2: \"zero\" is not a number"},
        {"a trailing comma", "1, 0, 0, 5\n", "line 1: \"1,\" is not a number"},
        {"not finite", "1 0 0 5\n0 1 0 6\n0 0 1 nan\n0 0 0 1\n", "line 3: \"nan\" is not a finite number"},
        {"infinite", "1 0 0 inf\n", "line 1: \"inf\" is not a finite number"},
        {"projective last row", rows3 + "0 0 0.5 1\n", "line 4: the last row must be 0 0 0 1 (an affine transform)"},
        {"three rows", rows3, "line 3: the file ends after 3 rows; a transform has 4 rows of 4 numbers"},
        {"five rows", rows3 + "0 0 0 1\n\n1 2 3 4\n", "line 6: a fifth row; a transform has 4 rows of 4 numbers"},
        {"empty", "", "line 0: the file ends after 0 rows; a transform has 4 rows of 4 numbers"},
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        const std::string name = dir.file("M.txt");
        testkit::write_file(name, c.text);
        double m[4][4];
        std::string error;
        const bool ok = morph::read_transform_file(name.c_str(), m, error);
        EXPECT_EQ(ok, c.error.empty()) << c.what;
        // On success this also requires the error text to stay empty.
        EXPECT_EQ(error, c.error) << c.what;
        // The matrix starts uninitialised, so it is read only after the reader has accepted the
        // file.
        if (ok) {
            EXPECT_EQ(m[2][3], 7) << c.what;
        }
    }
    double m[4][4];
    std::string error;
    EXPECT_FALSE(morph::read_transform_file(dir.file("missing.txt").c_str(), m, error));
    // A file that cannot be opened has no line to blame, so only the reason is looked for.
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

TEST(TransformFile, InverseUndoesTheMapAndRefusesSingularOnes)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> any(-2, 2);
    for (int trial = 0; trial < 50; trial++) {
        double m[4][4] = {};
        // Adding 3 on the diagonal puts those entries between 1 and 5 while the others stay
        // between -2 and 2, which steers the random matrices away from singular ones.
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++) m[r][c] = any(rng) + (r == c ? 3 : 0);
        m[3][3] = 1;
        double inv[4][4];
        ASSERT_TRUE(morph::invert_affine(m, inv));
        // Multiplies the map by its inverse and expects the identity over all four rows, so the
        // translation column and the last row are checked too.
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                double sum = 0;
                for (int k = 0; k < 4; k++) sum += m[r][k] * inv[k][c];
                EXPECT_NEAR(sum, r == c ? 1 : 0, 1e-12) << trial;
            }
    }
    // A flattening (rank 2), one within rounding of it, and zero.
    const double flat[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 2}, {1, 1, 0, 3}, {0, 0, 0, 1}};
    // The third row is the sum of the first two except for 1e-14 in z, so the determinant is not
    // zero yet the rows are dependent for practical purposes.
    const double thin[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 1e-14, 0}, {0, 0, 0, 1}};
    const double zero[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}};
    double out[4][4] = {};
    // A marker value that shows whether a refused inversion wrote to its output.
    out[0][0] = 42;
    for (const auto* m : {flat, thin, zero}) EXPECT_FALSE(morph::invert_affine(m, out));
    EXPECT_EQ(out[0][0], 42); // untouched
    // Tiny scales are still invertible: only how near the rows come to
    // depending on each other counts.
    const double small[4][4] = {{1e-8, 0, 0, 0}, {0, 1e-8, 0, 0}, {0, 0, 1e-14, 0}, {0, 0, 0, 1}};
    EXPECT_TRUE(morph::invert_affine(small, out));
    EXPECT_DOUBLE_EQ(out[0][0], 1e8);
}

// The straightforward inverse: the cofactors of the unscaled linear part.
// Returns false where its determinant is not a finite nonzero number.
bool unscaled_inverse(const double a[4][4], double inv[4][4])
{
    // The alternating signs are folded into the order of each subtraction, so no separate sign
    // factor is needed below.
    double cof[3][3];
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
    if (!std::isfinite(det) || det == 0) return false;
    // The indices of cof are swapped because the inverse is the transposed cofactor matrix over
    // the determinant.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) inv[r][c] = cof[c][r] / det;
    // The inverse's translation is minus the inverted linear part applied to the original
    // translation: a scale of 2 with a shift of 1 gives -(0.5 * 1) = -0.5. The last row of inv is
    // not written, so callers may read only the first three.
    for (int r = 0; r < 3; r++) inv[r][3] = -(inv[r][0] * a[0][3] + inv[r][1] * a[1][3] + inv[r][2] * a[2][3]);
    return true;
}

// Judging on the scaled matrix changes no bit of an inverse the unscaled
// cofactors give, at any magnitude where they give one; a uniform scale
// whose determinant under- or overflows inverts too.
TEST(TransformFile, InverseIsTheUnscaledOneBitForBitAndScaleFree)
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> any(-2, 2);
    std::uniform_int_distribution<int> exponent(-60, 60);
    for (int trial = 0; trial < 500; trial++) {
        double m[4][4] = {};
        // One common factor, up to about 2^61 in size and of either sign. The determinant grows
        // with its cube, near 2^183, which still leaves the plain cofactors inside the range of a
        // double.
        const double size = std::ldexp(any(rng), exponent(rng));
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++) m[r][c] = size * (any(rng) + (r == c ? 3 : 0));
        // Ties and duplicates: a repeated entry and an exact zero.
        m[1][0] = m[0][1];
        m[2][1] = 0;
        m[3][3] = 1;
        double want[4][4], got[4][4];
        // The reference has to exist before a bitwise comparison means anything.
        ASSERT_TRUE(unscaled_inverse(m, want));
        ASSERT_TRUE(morph::invert_affine(m, got)) << trial;
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++) EXPECT_EQ(got[r][c], want[r][c]) << trial << " " << r << " " << c;
    }
    // Cubed, these scales give 1e-900, 1e-600, 1e600 and 1e924, all outside the range of a double,
    // so unscaled_inverse would refuse them and cannot serve as the reference here.
    for (double scale : {1e-300, 1e-200, 1e200, 1e308}) {
        const double m[4][4] = {{scale, 0, 0, 1}, {0, scale, 0, 2}, {0, 0, scale, 3}, {0, 0, 0, 1}};
        double inv[4][4];
        ASSERT_TRUE(morph::invert_affine(m, inv)) << scale;
        // The product is checked instead of the inverse itself, so the same expectation of 1 fits
        // every scale.
        EXPECT_DOUBLE_EQ(inv[0][0] * scale, 1.0) << scale;
    }
    // NaN compares unequal to everything, zero included, so a test for a zero determinant alone
    // would let this matrix through.
    const double nan_entry[4][4] = {{NAN, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    double out[4][4];
    EXPECT_FALSE(morph::invert_affine(nan_entry, out));
}

} // namespace
