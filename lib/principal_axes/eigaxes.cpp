/*
 * Finds the eigenvalues and eigenvectors of a symmetric matrix and uses them to get the principal
 * axes of a point set. symmetric_eigen reduces the matrix to tridiagonal form, then rotates that
 * form until it is diagonal; the caller's eigvals and eigvecs arrays carry the half-done work
 * between the two steps. eigaxes centres the data, solves for its covariance, reorders the axes
 * and projects. project_on_axes shares the centring and projecting helpers, so axes found earlier
 * can be applied to other data.
 */
#include "principal_axes/eigaxes.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace morph
{

// Every sum below is one running accumulator in index order, and products are
// evaluated left to right as written: the axis signs depend on the exact sequence.

namespace
{

// Converts before multiplying, since a product such as 50000 * 50000 does not fit a 32-bit int.
inline std::size_t at(int i, int j, int cols)
{
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j);
}

} // namespace

// Works on the copy of a in q, from the last row up. Each step clears row i left of its
// off-diagonal element and keeps the reflection vector in that place; a second pass then
// multiplies the reflections into q. Only the lower triangle of a affects the result.
void householder_tridiagonalize(const double* a, int n, double* q, double* b, double* c)
{
    for (std::size_t u = 0; u < static_cast<std::size_t>(n) * static_cast<std::size_t>(n); ++u) q[u] = a[u];

    for (int i = n - 1; i >= 1; --i) {
        double h = 0.0;
        if (i > 1)
            for (int k = 0; k <= i - 1; ++k) h = h + q[at(i, k, n)] * q[at(i, k, n)];
        // h negligible next to 1: the row is already reduced.
        if (h + 1.0 == 1.0) {
            // For i = 1 there is nothing to clear, so h stayed 0 and the element itself is the
            // off-diagonal. b[i] = 0 marks a row without a reflection, which the second pass
            // skips.
            c[i] = 0.0;
            if (i == 1) c[i] = q[at(1, 0, n)];
            b[i] = 0.0;
            continue;
        }
        const std::size_t u = at(i, i - 1, n);
        c[i] = std::sqrt(h);
        // The sign opposite to the element makes the subtractions below add magnitudes, without
        // cancellation. Row (3, 4) has h = 25, so c = -5, h becomes 25 + 20 = 45 and the vector
        // (3, 9), whose squared length 90 is 2h. h has to be updated before q[u] is overwritten.
        if (q[u] > 0.0) c[i] = -c[i];
        h = h - q[u] * c[i];
        q[u] = q[u] - c[i];

        double f = 0.0;
        for (int j = 0; j <= i - 1; ++j) {
            // Column i above the diagonal is free, so it keeps the vector divided by h for the
            // second pass.
            q[at(j, i, n)] = q[at(i, j, n)] / h;
            double g = 0.0;
            for (int k = 0; k <= j; ++k) g = g + q[at(j, k, n)] * q[at(i, k, n)];
            for (int k = j + 1; k <= i - 1; ++k) g = g + q[at(k, j, n)] * q[at(i, k, n)];
            c[j] = g / h;
            f = f + g * q[at(j, i, n)];
        }
        const double h2 = f / (h + h);
        for (int j = 0; j <= i - 1; ++j) {
            f = q[at(i, j, n)];
            const double g = c[j] - h2 * f;
            c[j] = g;
            // Updates the lower triangle only. It needs the corrected c[k] for every k up to j,
            // which is why c[j] is stored first.
            for (int k = 0; k <= j; ++k) q[at(j, k, n)] = q[at(j, k, n)] - f * c[k] - g * q[at(i, k, n)];
        }
        b[i] = h;
    }

    // Until here c[i] joined rows i - 1 and i; the shift makes it join i and i + 1, as the QL
    // iteration expects.
    for (int i = 0; i <= n - 2; ++i) c[i] = c[i + 1];
    c[n - 1] = 0.0;
    b[0] = 0.0;

    for (int i = 0; i <= n - 1; ++i) {
        if (b[i] != 0.0 && i >= 1) {
            for (int j = 0; j <= i - 1; ++j) {
                double g = 0.0;
                for (int k = 0; k <= i - 1; ++k) g = g + q[at(i, k, n)] * q[at(k, j, n)];
                for (int k = 0; k <= i - 1; ++k) q[at(k, j, n)] = q[at(k, j, n)] - g * q[at(k, i, n)];
            }
        }
        b[i] = q[at(i, i, n)];
        q[at(i, i, n)] = 1.0;
        for (int j = 0; j <= i - 1; ++j) {
            q[at(i, j, n)] = 0.0;
            q[at(j, i, n)] = 0.0;
        }
    }
}

int tridiagonal_ql_eigen(int n, double* b, double* c, double* q, double eps, int l, morph::RunContext& run)
{
    // Acts as a guard: the search for a small off-diagonal element stops at n - 1 at the latest,
    // so b[j + 1] and c[m] stay in range.
    c[n - 1] = 0.0;
    double d = 0.0;
    double f = 0.0;
    for (int j = 0; j <= n - 1; ++j) {
        int it = 0;
        double h = eps * (std::fabs(b[j]) + std::fabs(c[j]));
        if (h > d) d = h;
        int m = j;
        while (m <= n - 1 && std::fabs(c[m]) > d) m = m + 1;
        if (m != j) {
            do {
                if (it == l) {
                    morph::say(run, "fail\n");
                    return -1;
                }
                it = it + 1;
                double g = b[j];
                double p = (b[j + 1] - g) / (2.0 * c[j]);
                double r = std::sqrt(p * p + 1.0);
                // Makes h, the shift, the eigenvalue of the 2 x 2 block at j nearer to b[j]; the
                // choice of sign keeps the divisor at least 1 in size. For diagonal 2, 2 and
                // off-diagonal 1: p = 0, r = 1, b[j] = 1 and h = 1, one of the eigenvalues 1 and
                // 3.
                if (p >= 0.0)
                    b[j] = c[j] / (p + r);
                else
                    b[j] = c[j] / (p - r);
                h = g - b[j];
                for (int i = j + 1; i <= n - 1; ++i) b[i] = b[i] - h;
                // f sums the shifts taken off the remaining diagonal; it is added back to b[j]
                // once that value has converged.
                f = f + h;
                p = b[m];
                double e = 1.0;
                double s = 0.0;
                for (int i = m - 1; i >= j; --i) {
                    g = e * c[i];
                    h = e * p;
                    if (std::fabs(p) >= std::fabs(c[i])) {
                        e = c[i] / p;
                        r = std::sqrt(e * e + 1.0);
                        c[i + 1] = s * p * r;
                        s = e / r;
                        e = 1.0 / r;
                    } else {
                        e = p / c[i];
                        r = std::sqrt(e * e + 1.0);
                        c[i + 1] = s * c[i] * r;
                        s = 1.0 / r;
                        e = e / r;
                    }
                    p = e * b[i] - s * g;
                    b[i + 1] = h + s * (e * g + s * b[i]);
                    for (int k = 0; k <= n - 1; ++k) {
                        h = q[at(k, i + 1, n)];
                        q[at(k, i + 1, n)] = s * q[at(k, i, n)] + e * h;
                        q[at(k, i, n)] = e * q[at(k, i, n)] - s * h;
                    }
                }
                // If c[j] becomes NaN the negated loop test stays true, so the sweeps run on to
                // the limit and end in the failure return.
                c[j] = s * p;
                b[j] = e * p;
            } while (!(std::fabs(c[j]) <= d));
        }
        b[j] = b[j] + f;
    }

    // Selection sort, ascending; among equal smallest values the last one is taken.
    for (int i = 0; i <= n - 1; ++i) {
        int k = i;
        for (int j = i + 1; j <= n - 1; ++j)
            if (b[j] <= b[k]) k = j;
        if (k != i) {
            const double p = b[k];
            b[k] = b[i];
            b[i] = p;
            for (int row = 0; row <= n - 1; ++row) {
                const double t = q[at(row, i, n)];
                q[at(row, i, n)] = q[at(row, k, n)];
                q[at(row, k, n)] = t;
            }
        }
    }
    return 1;
}

int tridiagonal_ql_eigen(int n, double* b, double* c, double* q, double eps, int l)
{
    morph::RunContext run;
    return tridiagonal_ql_eigen(n, b, c, q, eps, l, run);
}

int symmetric_eigen(const double* a, int n, double* eigvals, double* eigvecs, morph::RunContext& run)
{
    std::vector<double> offdiag(static_cast<std::size_t>(n));
    householder_tridiagonalize(a, n, eigvecs, eigvals, offdiag.data());
    return tridiagonal_ql_eigen(n, eigvals, offdiag.data(), eigvecs, kEigenTolerance, kEigenMaxSweeps, run);
}

int symmetric_eigen(const double* a, int n, double* eigvals, double* eigvecs)
{
    morph::RunContext run;
    return symmetric_eigen(a, n, eigvals, eigvecs, run);
}

namespace
{

// centred[i][j] = data[i][j] - means[i]
void centre(const double* data, int m, int n, const std::vector<double>& means, std::vector<double>& centred)
{
    centred.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) centred[at(i, j, n)] = data[at(i, j, n)] - means[static_cast<std::size_t>(i)];
}

void row_means(const double* data, int m, int n, std::vector<double>& means)
{
    means.assign(static_cast<std::size_t>(m), 0.0);
    for (int i = 0; i < m; ++i) {
        double sum = 0.0;
        for (int j = 0; j < n; ++j) sum = sum + data[at(i, j, n)];
        means[static_cast<std::size_t>(i)] = sum / n;
    }
}

// projected[k][j] = sum over i of eigvecs[i][k] * centred[i][j]
void project(const std::vector<double>& centred, int m, int n, const double* eigvecs, double* projected)
{
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int i = 0; i < m; ++i) sum = sum + eigvecs[at(i, k, m)] * centred[at(i, j, n)];
            projected[at(k, j, n)] = sum;
        }
}

} // namespace

int eigaxes(const double* data, int m, int n, double* projected, double* eigvecs, double* eigvals,
            morph::RunContext& run)
{
    if (n < 2 || m < 2) return -1;

    std::vector<double> means;
    row_means(data, m, n, means);
    std::vector<double> centred;
    centre(data, m, n, means, centred);

    std::vector<double> cov(static_cast<std::size_t>(m) * static_cast<std::size_t>(m));
    // Rows (1, 2, 3) and (2, 4, 6) centre to (-1, 0, 1) and (-2, 0, 2), which gives the covariance
    // rows (1, 2) and (2, 4) with eigenvalues 5 and 0. The check on n above keeps the divisor from
    // being 0.
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) {
            double sum = 0.0;
            for (int j = 0; j < n; ++j) sum = sum + centred[at(a, j, n)] * centred[at(b, j, n)];
            cov[at(a, b, m)] = sum / (n - 1);
        }

    const int result = symmetric_eigen(cov.data(), m, eigvals, eigvecs, run);

    // Decreasing eigenvalue, by exchanges over an index list (not a stable sort).
    std::vector<int> order(static_cast<std::size_t>(m));
    // Sorts afresh instead of reversing the solver's ascending order, because after a failure the
    // values come back unsorted.
    for (int i = 0; i < m; ++i) order[static_cast<std::size_t>(i)] = i;
    for (int i = 0; i < m - 1; ++i)
        for (int j = i + 1; j < m; ++j)
            if (eigvals[order[static_cast<std::size_t>(j)]] > eigvals[order[static_cast<std::size_t>(i)]]) {
                const int t = order[static_cast<std::size_t>(i)];
                order[static_cast<std::size_t>(i)] = order[static_cast<std::size_t>(j)];
                order[static_cast<std::size_t>(j)] = t;
            }
    const std::vector<double> vals(eigvals, eigvals + m);
    const std::vector<double> vecs(eigvecs, eigvecs + static_cast<std::size_t>(m) * static_cast<std::size_t>(m));
    for (int d = 0; d < m; ++d) {
        const int from = order[static_cast<std::size_t>(d)];
        eigvals[d] = vals[static_cast<std::size_t>(from)];
        for (int row = 0; row < m; ++row) eigvecs[at(row, d, m)] = vecs[at(row, from, m)];
    }

    project(centred, m, n, eigvecs, projected);
    return result;
}

int eigaxes(const double* data, int m, int n, double* projected, double* eigvecs, double* eigvals)
{
    morph::RunContext run;
    return eigaxes(data, m, n, projected, eigvecs, eigvals, run);
}

int project_on_axes(const double* data, int m, int n, const double* eigvecs, double* projected, const double* means)
{
    std::vector<double> mu;
    if (means) {
        mu.assign(means, means + m);
    } else if (n >= 2) {
        row_means(data, m, n, mu);
    } else {
        // A lone point is its own mean, so centring by it would project it to zero; with zero
        // means a point (3, 4) is projected as it stands.
        mu.assign(static_cast<std::size_t>(m > 0 ? m : 0), 0.0);
    }
    std::vector<double> centred;
    centre(data, m, n, mu, centred);
    project(centred, m, n, eigvecs, projected);
    return 1;
}

} // namespace morph
