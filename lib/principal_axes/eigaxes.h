// Symmetric eigen-decomposition (Householder reduction + shifted QL) and PCA,
// on caller-provided row-major arrays of doubles. C library only, but for
// the run context that takes the solver's one message.
//
// Element (i, j) of an r x k matrix is at position i*k + j. The caller provides
// every output array at its full size; scratch arrays are released on return.
#ifndef PRINCIPAL_AXES_EIGAXES_H
#define PRINCIPAL_AXES_EIGAXES_H

#include "support/run_context.h"

namespace morph
{

// Tolerance factor and sweep limit that symmetric_eigen passes to the QL iteration.
constexpr double kEigenTolerance = 1e-6;
constexpr int kEigenMaxSweeps = 60;

// Reduces a real symmetric matrix to tridiagonal form by Householder reflections.
// Inputs:  a  n x n symmetric matrix (read only); n >= 1
// Outputs: q  n x n orthogonal matrix of the reduction
//          b  n diagonal elements
//          c  n off-diagonal elements: c[i] lies between rows i and i+1, c[n-1] = 0
// Returns: nothing
void householder_tridiagonalize(const double* a, int n, double* q, double* b, double* c);

// Eigenvalues and eigenvectors of a symmetric tridiagonal matrix by the shifted QL
// iteration, accumulating the rotations into q, then sorted by ascending eigenvalue.
// Inputs:  n; b  the diagonal; c  the off-diagonal (destroyed); q  the reduction's matrix
//          eps  tolerance factor; l  most sweeps per eigenvalue
// Outputs: b  eigenvalues, ascending; q  eigenvectors in its columns
//          run  takes the progress line "fail"; without it, the default sink
// Returns: 1, or -1 after printing "fail" when an eigenvalue did not converge in l
//          sweeps (b and q then hold the partial, unsorted state)
int tridiagonal_ql_eigen(int n, double* b, double* c, double* q, double eps, int l, morph::RunContext& run);
int tridiagonal_ql_eigen(int n, double* b, double* c, double* q, double eps, int l);

// Eigen-decomposition of a real symmetric matrix (the two routines above).
// Inputs:  a  n x n symmetric matrix (not changed); n >= 1
// Outputs: eigvals  n eigenvalues, ascending; eigvecs  n x n, eigenvector k in column k
// Returns: the result of tridiagonal_ql_eigen (1 or -1)
int symmetric_eigen(const double* a, int n, double* eigvals, double* eigvecs, morph::RunContext& run);
int symmetric_eigen(const double* a, int n, double* eigvals, double* eigvecs);

// Principal components of n points of m dimensions: centres the data, takes the
// sample covariance (divisor n - 1), orders the axes by decreasing eigenvalue and
// projects the centred data onto them.
// Inputs:  data  m x n (column j is point j; not changed); m; n
// Outputs: projected  m x n, element (k, j) the coordinate of point j on axis k
//          eigvecs  m x m, axis k in column k; eigvals  m, decreasing
// Returns: -1 when m < 2 or n < 2 (nothing written); otherwise the solver's result
//          (on -1 the outputs are still written, from the partly converged axes)
int eigaxes(const double* data, int m, int n, double* projected, double* eigvecs, double* eigvals,
            morph::RunContext& run);
int eigaxes(const double* data, int m, int n, double* projected, double* eigvecs, double* eigvals);

// Projects data onto given axes after centring it.
// Inputs:  data  m x n (not changed); m; n; eigvecs  m x m, axes in columns
//          means  m values, or nullptr: then the data's own means (all 0 when n <= 1)
// Outputs: projected  m x n
// Returns: 1
int project_on_axes(const double* data, int m, int n, const double* eigvecs, double* projected, const double* means);

} // namespace morph

#endif
