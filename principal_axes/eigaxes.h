// Symmetric eigen-decomposition (Householder reduction + shifted QL) and PCA,
// on caller-provided row-major arrays of doubles. C library only.
#ifndef PRINCIPAL_AXES_EIGAXES_H
#define PRINCIPAL_AXES_EIGAXES_H

void Householder_Tri_Symetry_Diagonal(const double* a, int n, double* q, double* b, double* c);
int Tri_Symmetry_Diagonal_Eigenvector(int n, double* b, double* c, double* q, double eps, int l);
int SymmetricRealMatrix_Eigen(const double* a, int n, double* eigvals, double* eigvecs);
int eigaxes(const double* data, int m, int n, double* projected, double* eigvecs, double* eigvals);
int project2PCA(const double* data, int m, int n, const double* eigvecs, double* projected, const double* means);

#endif
