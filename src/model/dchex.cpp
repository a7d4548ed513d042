#include "model/dchex.h"

#include <algorithm>

// Givens rotation generator of the installed BLAS.
extern "C" void drotg_(double* a, double* b, double* c, double* s);

namespace {

// Applies rotation (c, s) to the pair (x, y) as the factor update does:
// x' = c x + s y, y' = c y - s x.
inline void rotate(double c, double s, double& x, double& y) {
  const double t = c * x + s * y;
  y = c * y - s * x;
  x = t;
}

}  // namespace

void dchex(double* r, int ldr, int p, int k, int l, double* z, int ldz, int nz, double* c,
           double* s, int job) {
  // 1-based access, as the column numbers are given.
  auto R = [r, ldr](int i, int j) -> double& {
    return r[(i - 1) + static_cast<long>(j - 1) * ldr];
  };
  auto C = [c](int m) -> double& { return c[m - 1]; };
  auto S = [s](int m) -> double& { return s[m - 1]; };
  if (k < 1 || l > p || k >= l) return;
  const int lmk = l - k;

  if (job == 2) {
    // Left circular shift: save column k, move k+1..l one place left keeping
    // each new subdiagonal entry in s, put the saved column last.
    for (int i = 1; i <= k; ++i) S(lmk + i) = R(i, k);
    for (int j = k; j <= l - 1; ++j) {
      for (int i = 1; i <= j; ++i) R(i, j) = R(i, j + 1);
      S(j - k + 1) = R(j + 1, j + 1);
    }
    for (int i = 1; i <= k; ++i) R(i, l) = S(lmk + i);
    for (int i = k + 1; i <= l; ++i) R(i, l) = 0.0;
    // Sweep the subdiagonal away column by column, applying each rotation to
    // the columns on its right.
    for (int j = k; j <= p; ++j) {
      if (j > k) {
        const int last = std::min(j - 1, l - 1);
        for (int i = k; i <= last; ++i) {
          const int m = i - k + 1;
          rotate(C(m), S(m), R(i, j), R(i + 1, j));
        }
      }
      if (j < l) {
        const int m = j - k + 1;
        double b = S(m);
        drotg_(&R(j, j), &b, &C(m), &S(m));
      }
    }
    if (nz >= 1) {
      for (int jj = 0; jj < nz; ++jj) {
        double* col = z + static_cast<long>(jj) * ldz;
        for (int i = k; i <= l - 1; ++i) {
          const int m = i - k + 1;
          rotate(C(m), S(m), col[i - 1], col[i]);
        }
      }
    }
  } else if (job == 1) {
    // Right circular shift: save column l, move k..l-1 one place right, put
    // the saved column at k. Column k then reaches down to row l; rotations
    // in planes (l-1, l), ..., (k, k+1) remove that spike from the bottom up.
    for (int i = 1; i <= l; ++i) S(i) = R(i, l);
    for (int j = l; j >= k + 1; --j) {
      for (int i = 1; i <= j - 1; ++i) R(i, j) = R(i, j - 1);
      R(j, j) = 0.0;
    }
    for (int i = 1; i <= l; ++i) R(i, k) = S(i);
    for (int i = l - 1; i >= k; --i) {
      const int m = l - i;
      double b = R(i + 1, k);
      drotg_(&R(i, k), &b, &C(m), &S(m));
      R(i + 1, k) = 0.0;
      for (int j = i + 1; j <= p; ++j) rotate(C(m), S(m), R(i, j), R(i + 1, j));
    }
    if (nz >= 1) {
      for (int jj = 0; jj < nz; ++jj) {
        double* col = z + static_cast<long>(jj) * ldz;
        for (int i = l - 1; i >= k; --i) {
          const int m = l - i;
          rotate(C(m), S(m), col[i - 1], col[i]);
        }
      }
    }
  }
}
