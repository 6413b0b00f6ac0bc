/*
 * Checks the principal axis code from its numeric steps up to the projection of points. The steps
 * are the reduction of a symmetric matrix to tridiagonal form, the QL iteration on that form and
 * the full symmetric solver; eigaxes and project_on_axes are then tested on point sets. Matrices
 * are row-major, points and eigenvectors are columns, and projected coordinates are rows. The
 * solver sorts eigenvalues ascending, eigaxes gives them decreasing. Success is 1 and failure -1.
 */
#include "principal_axes/eigaxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using Matrix = std::vector<double>; // row-major

double at(const Matrix& a, int n, int i, int j)
{
    // n is the number of columns, so this also fits only matrices whose row length is n.
    return a[static_cast<size_t>(i * n + j)];
}

Matrix random_symmetric(int n, unsigned seed)
{
    // A fixed seed makes a failing matrix repeatable, and the seed is printed where the reduction
    // is checked.
    srand(seed);
    Matrix a(static_cast<size_t>(n * n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            const double v = rand() / static_cast<double>(RAND_MAX) * 20.0 - 10.0;
            a[static_cast<size_t>(i * n + j)] = v;
            a[static_cast<size_t>(j * n + i)] = v;
        }
    return a;
}

// m x n data, column j = point j
Matrix points_to_data(const std::vector<std::vector<double>>& pts)
{
    // The first point sets the dimension, so the list must not be empty and the other points need
    // at least as many coordinates. Points (1,10) and (3,20) become 1, 3, 10, 20.
    const int m = static_cast<int>(pts[0].size());
    const int n = static_cast<int>(pts.size());
    Matrix d(static_cast<size_t>(m * n));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i)
            d[static_cast<size_t>(i * n + j)] = pts[static_cast<size_t>(j)][static_cast<size_t>(i)];
    return d;
}

TEST(SymmetricRealMatrixEigen, DiagonalMatrixSortsAscendingWithColumns)
{
    // The diagonal 1, 3, 2 sorts to 1, 2, 3, so the last two unit vectors change places along with
    // their values.
    const Matrix a = {1, 0, 0, 0, 3, 0, 0, 0, 2};
    double vals[3];
    Matrix vecs(9);
    ASSERT_EQ(morph::symmetric_eigen(a.data(), 3, vals, vecs.data()), 1);
    EXPECT_EQ(vals[0], 1.0);
    EXPECT_EQ(vals[1], 2.0);
    EXPECT_EQ(vals[2], 3.0);
    // columns (1,0,0), (0,0,1), (0,1,0)
    EXPECT_EQ(vecs, (Matrix{1, 0, 0, 0, 0, 1, 0, 1, 0}));
}

// Worked by hand through the QL steps: one sweep, the signs follow from it.
TEST(SymmetricRealMatrixEigen, TwoByTwoSignsFollowTheSweep)
{
    // The matrix maps (1,-1) to itself and (1,1) to (3,3), which gives the values 1 and 3. Either
    // sign of a vector would be a valid answer, but callers see the sign, so the test pins it.
    const Matrix a = {2, 1, 1, 2};
    double vals[2];
    Matrix vecs(4);
    ASSERT_EQ(morph::symmetric_eigen(a.data(), 2, vals, vecs.data()), 1);
    const double h = 1 / std::sqrt(2.0);
    EXPECT_NEAR(vals[0], 1.0, 1e-12);
    EXPECT_NEAR(vals[1], 3.0, 1e-12);
    EXPECT_NEAR(at(vecs, 2, 0, 0), h, 1e-12);
    EXPECT_NEAR(at(vecs, 2, 1, 0), -h, 1e-12);
    EXPECT_NEAR(at(vecs, 2, 0, 1), h, 1e-12);
    EXPECT_NEAR(at(vecs, 2, 1, 1), h, 1e-12);
}

// Worked by hand: the reflection branch of the reduction for a 3 x 3 matrix.
TEST(HouseholderTriSymetryDiagonal, ReflectionOfThirdRow)
{
    // The only coupling is between rows 0 and 2. Exchanging the first two axes moves it next to
    // the diagonal, between rows 1 and 2, so it ends up in c[1].
    const Matrix a = {0, 0, 1, 0, 0, 0, 1, 0, 0};
    Matrix q(9);
    double b[3], c[3];
    morph::householder_tridiagonalize(a.data(), 3, q.data(), b, c);
    EXPECT_EQ(q, (Matrix{0, 1, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(std::vector<double>(b, b + 3), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(std::vector<double>(c, c + 3), (std::vector<double>{0, 1, 0}));
}

// Q^T A Q is the tridiagonal matrix (b, c), and Q is orthogonal.
TEST(HouseholderTriSymetryDiagonal, ReducesRandomMatricesToTridiagonal)
{
    for (int n : {1, 2, 3, 4, 6}) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            const Matrix a = random_symmetric(n, seed);
            Matrix q(static_cast<size_t>(n * n));
            std::vector<double> b(static_cast<size_t>(n)), c(static_cast<size_t>(n));
            morph::householder_tridiagonalize(a.data(), n, q.data(), b.data(), c.data());
            // c[i] couples rows i and i + 1, so the last place has no partner and must be zero.
            EXPECT_EQ(c[static_cast<size_t>(n - 1)], 0.0);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    // t gathers entry (i, j) of Q^T A Q and o the same entry of Q^T Q.
                    double t = 0, o = 0;
                    for (int k = 0; k < n; ++k) {
                        o += at(q, n, k, i) * at(q, n, k, j);
                        for (int l = 0; l < n; ++l) t += at(q, n, k, i) * at(a, n, k, l) * at(q, n, l, j);
                    }
                    double want = 0;
                    if (i == j)
                        want = b[static_cast<size_t>(i)];
                    else if (j == i + 1)
                        want = c[static_cast<size_t>(i)];
                    else if (i == j + 1)
                        want = c[static_cast<size_t>(j)];
                    EXPECT_NEAR(t, want, 1e-9) << "n=" << n << " seed=" << seed << " (" << i << "," << j << ")";
                    EXPECT_NEAR(o, i == j ? 1.0 : 0.0, 1e-12);
                }
        }
    }
}

TEST(SymmetricRealMatrixEigen, RandomMatricesGiveOrthonormalEigenpairsAscending)
{
    for (int n : {1, 2, 3, 5, 8}) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            const Matrix a = random_symmetric(n, seed * 7919u);
            std::vector<double> vals(static_cast<size_t>(n));
            Matrix vecs(static_cast<size_t>(n * n));
            ASSERT_EQ(morph::symmetric_eigen(a.data(), n, vals.data(), vecs.data()), 1);
            // Ties are allowed; only a drop from one value to the next fails.
            for (int k = 0; k + 1 < n; ++k) EXPECT_LE(vals[static_cast<size_t>(k)], vals[static_cast<size_t>(k + 1)]);
            for (int k = 0; k < n; ++k) {
                for (int i = 0; i < n; ++i) {
                    double av = 0;
                    for (int l = 0; l < n; ++l) av += at(a, n, i, l) * at(vecs, n, l, k);
                    // the QL iteration stops at an off-diagonal of 1e-6 relative size
                    EXPECT_NEAR(av, vals[static_cast<size_t>(k)] * at(vecs, n, i, k), 1e-4);
                }
                for (int k2 = 0; k2 < n; ++k2) {
                    double dot = 0;
                    for (int i = 0; i < n; ++i) dot += at(vecs, n, i, k) * at(vecs, n, i, k2);
                    // Much tighter than the residual above: rotations keep the columns orthonormal
                    // however early the iteration stops.
                    EXPECT_NEAR(dot, k == k2 ? 1.0 : 0.0, 1e-10);
                }
            }
        }
    }
}

TEST(TriSymmetryDiagonalEigenvector, FailsAfterTheSweepLimit)
{
    // The tridiagonal form of the matrix with rows (2,1) and (1,2). Its off-diagonal 1 needs at
    // least one sweep, and the limit passed below is 0.
    double b[2] = {2, 2};
    double c[2] = {1, 0};
    double q[4] = {1, 0, 0, 1};
    // Sends out text buffered earlier, so that it cannot end up in the captured output.
    fflush(stdout);
    testing::internal::CaptureStdout();
    const int r = morph::tridiagonal_ql_eigen(2, b, c, q, morph::kEigenTolerance, 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fail\n");
    EXPECT_EQ(r, -1);
}

TEST(TriSymmetryDiagonalEigenvector, EqualValuesTakeTheLastIndex)
{
    // Already diagonal: no sweep; the sort takes the last of equal smallest values,
    // so the first two columns are exchanged.
    double b[3] = {1, 1, 5};
    double c[3] = {0, 0, 0};
    // Starts as the identity, so the result shows directly which columns the sort exchanged.
    double q[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(morph::tridiagonal_ql_eigen(3, b, c, q, morph::kEigenTolerance, morph::kEigenMaxSweeps), 1);
    EXPECT_EQ((std::vector<double>(q, q + 9)), (std::vector<double>{0, 1, 0, 1, 0, 0, 0, 0, 1}));
}

// One point set with its expected axes. The first axis is compared with its sign. Empty
// first_coordinates switch off the check of the coordinates and also that of the eigenvalues.
struct EigaxesCase {
    const char* name;
    std::vector<std::vector<double>> points;
    std::vector<double> eigvals;           // expected, decreasing
    std::vector<double> first_axis;        // expected column 0
    std::vector<double> first_coordinates; // expected projected row 0
};

TEST(Eigaxes, Cases)
{
    // covariance diag(1, 3, 2): a point pair on each axis, 2 a^2 / 5 = variance
    const double a1 = std::sqrt(2.5), a3 = std::sqrt(7.5), a2 = std::sqrt(5.0);
    // The collinear points have mean 1.5 and squared deviations summing to 5, and 5 / 3 is the
    // variance. In the 2-D case the sums are 8 for each square and 4 for the cross product;
    // divided by 5 they give 0.8 times the named matrix.
    const std::vector<EigaxesCase> cases = {
        {"collinear four points",
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
         {5.0 / 3.0, 0, 0},
         {1, 0, 0},
         {-1.5, -0.5, 0.5, 1.5}},
        {"two points: the covariance divides by n - 1 = 1", {{0, 0}, {2, 0}}, {2.0, 0}, {1, 0}, {-1, 1}},
        {"2-D covariance proportional to [[2,1],[1,2]]: first axis (1,1)/sqrt 2",
         {{1, 1}, {-1, -1}, {1, -1}, {-1, 1}, {std::sqrt(2.0), std::sqrt(2.0)}, {-std::sqrt(2.0), -std::sqrt(2.0)}},
         {0, 0}, // not checked: filled below
         {1 / std::sqrt(2.0), 1 / std::sqrt(2.0)},
         {}},
        {"diagonal variances 1, 3, 2 come out 3, 2, 1",
         {{a1, 0, 0}, {-a1, 0, 0}, {0, a3, 0}, {0, -a3, 0}, {0, 0, a2}, {0, 0, -a2}},
         {3, 2, 1},
         {0, 1, 0},
         {0, 0, a3, -a3, 0, 0}},
    };
    for (const EigaxesCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        const int m = static_cast<int>(tc.points[0].size());
        const int n = static_cast<int>(tc.points.size());
        const Matrix data = points_to_data(tc.points);
        Matrix proj(static_cast<size_t>(m * n)), vecs(static_cast<size_t>(m * m));
        std::vector<double> vals(static_cast<size_t>(m));
        ASSERT_EQ(morph::eigaxes(data.data(), m, n, proj.data(), vecs.data(), vals.data()), 1);
        if (!tc.first_coordinates.empty()) {
            for (int k = 0; k < m; ++k)
                EXPECT_NEAR(vals[static_cast<size_t>(k)], tc.eigvals[static_cast<size_t>(k)], 1e-12);
        }
        for (int i = 0; i < m; ++i) EXPECT_NEAR(at(vecs, m, i, 0), tc.first_axis[static_cast<size_t>(i)], 1e-12);
        // Row 0 of the projection is its first n values, so j alone is the index.
        for (size_t j = 0; j < tc.first_coordinates.size(); ++j) EXPECT_NEAR(proj[j], tc.first_coordinates[j], 1e-12);
        // Holds for all cases, also where the values themselves are not compared.
        for (int k = 0; k + 1 < m; ++k) EXPECT_GE(vals[static_cast<size_t>(k)], vals[static_cast<size_t>(k + 1)]);
    }
}

TEST(Eigaxes, DiagonalCovarianceReordersColumnsExactly)
{
    const double a1 = std::sqrt(2.5), a3 = std::sqrt(7.5), a2 = std::sqrt(5.0);
    // Each point lies on one axis and has a mirror image, so the means and the off-diagonal
    // covariances are exactly zero. That is why the axes can be compared without a tolerance.
    const Matrix data = points_to_data({{a1, 0, 0}, {-a1, 0, 0}, {0, a3, 0}, {0, -a3, 0}, {0, 0, a2}, {0, 0, -a2}});
    Matrix proj(18), vecs(9);
    double vals[3];
    ASSERT_EQ(morph::eigaxes(data.data(), 3, 6, proj.data(), vecs.data(), vals), 1);
    // columns (0,1,0), (0,0,1), (1,0,0)
    EXPECT_EQ(vecs, (Matrix{0, 0, 1, 1, 0, 0, 0, 1, 0}));
}

TEST(Eigaxes, TooFewPointsOrDimensionsWriteNothing)
{
    const struct {
        int m, n;
    } cases[] = {{3, 1}, {3, 0}, {1, 5}, {0, 5}};
    // Fifteen values cover the largest shape in the list, and so do the outputs. The outputs are
    // filled with 7 so that a write before the refusal would show.
    const Matrix data(15, 1.0);
    for (const auto& tc : cases) {
        Matrix proj(15, 7.0), vecs(9, 7.0);
        double vals[3] = {7, 7, 7};
        EXPECT_EQ(morph::eigaxes(data.data(), tc.m, tc.n, proj.data(), vecs.data(), vals), -1) << tc.m << "x" << tc.n;
        EXPECT_EQ(proj, Matrix(15, 7.0));
        EXPECT_EQ(vecs, Matrix(9, 7.0));
        EXPECT_EQ(vals[0], 7.0);
    }
}

TEST(Eigaxes, ProjectionsHaveZeroMeanAndPreserveDistances)
{
    srand(42);
    const int m = 3, n = 200;
    Matrix data(static_cast<size_t>(m * n));
    // Values from 50 to 150 put the mean far from zero, so a projection that forgot to subtract it
    // would fail at once.
    for (double& v : data) v = rand() / static_cast<double>(RAND_MAX) * 100.0 + 50.0;
    Matrix proj(static_cast<size_t>(m * n)), vecs(9);
    double vals[3];
    ASSERT_EQ(morph::eigaxes(data.data(), m, n, proj.data(), vecs.data(), vals), 1);
    for (int k = 0; k < m; ++k) {
        double sum = 0;
        for (int j = 0; j < n; ++j) sum += proj[static_cast<size_t>(k * n + j)];
        EXPECT_NEAR(sum / n, 0.0, 1e-10);
    }
    // Distances are taken from point 0 to each other point. Subtracting the mean cancels in a
    // difference, and orthonormal axes keep its length.
    for (int j = 1; j < n; ++j) {
        double d0 = 0, d1 = 0;
        for (int i = 0; i < m; ++i) {
            const double a = data[static_cast<size_t>(i * n + j)] - data[static_cast<size_t>(i * n)];
            const double b = proj[static_cast<size_t>(i * n + j)] - proj[static_cast<size_t>(i * n)];
            d0 += a * a;
            d1 += b * b;
        }
        EXPECT_NEAR(std::sqrt(d0), std::sqrt(d1), 1e-9);
    }
    // project_on_axes with the data's own means repeats the projection exactly.
    Matrix again(static_cast<size_t>(m * n));
    // A null pointer for the means asks for the means of the data. The result is compared exactly,
    // so both functions must do the same arithmetic in the same order.
    EXPECT_EQ(morph::project_on_axes(data.data(), m, n, vecs.data(), again.data(), nullptr), 1);
    EXPECT_EQ(again, proj);
}

TEST(Eigaxes, NanDataEndsWithoutHanging)
{
    Matrix data = points_to_data({{0, 0, 0}, {1, 2, 3}, {NAN, 0, 1}, {4, 4, 4}});
    Matrix proj(12), vecs(9);
    double vals[3];
    fflush(stdout);
    testing::internal::CaptureStdout();
    const int r = morph::eigaxes(data.data(), 3, 4, proj.data(), vecs.data(), vals);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // NaN spreads into the covariance and makes comparisons false, so neither result is
    // prescribed. The call only has to return, with no output or the one failure message.
    EXPECT_TRUE(r == 1 || r == -1);
    EXPECT_TRUE(out.empty() || out == "fail\n") << out;
}

TEST(Project2PCA, MeansGivenOwnOrZero)
{
    // With the identity as axes the projection only subtracts the means, which can then be read
    // off the result.
    const Matrix identity = {1, 0, 0, 1};
    const Matrix data = {1, 3, 10, 20}; // 2 x 2: points (1,10), (3,20)
    const double given[2] = {1, 1};
    struct {
        const char* name;
        const Matrix data;
        int n;
        const double* means;
        Matrix want;
    } cases[] = {
        {"given means", data, 2, given, {0, 2, 9, 19}},
        {"own means", data, 2, nullptr, {-1, 1, -5, 5}},
        {"one point: means 0", {4, 6}, 1, nullptr, {4, 6}},
    };
    for (const auto& tc : cases) {
        Matrix proj(tc.want.size());
        EXPECT_EQ(morph::project_on_axes(tc.data.data(), 2, tc.n, identity.data(), proj.data(), tc.means), 1);
        EXPECT_EQ(proj, tc.want) << tc.name;
    }
}

} // namespace
