#include "model/chol.h"

#include <cmath>
#include <limits>
#include <vector>

#include "base/numeric.h"
#include "model/dchex.h"

void Chol::getSummaryBF(bool useGivenL, const SumData& data, uint32_t n, double t0,
                        SummaryBF* summary) const {
  const Eigen::Index k = data.z.size();
  const double nd = static_cast<double>(n);
  Eigen::MatrixXd& L = summary->L;

  if (k == 0) {
    // The empty configuration has an empty, usable factor.
    L.resize(0, 0);
    summary->logDet = 0.0;
    summary->v.resize(0);
    summary->invalid = false;
    return;
  }

  if (k == 1) {
    const double e = 1.0 / t0 + nd;
    if (!useGivenL) {
      L.resize(1, 1);
      L(0, 0) = std::sqrt(e);
    }
    if (L.rows() != 1 || L.cols() != 1 || !(L(0, 0) > 0.0) || !isFinite(L(0, 0))) {
      summary->invalid = true;
      return;
    }
    summary->logDet = std::log(e);
    summary->v = data.z / L(0, 0);
    summary->invalid = false;
    return;
  }

  if (!useGivenL) {
    if (data.R.rows() != k || data.R.cols() != k) {
      summary->invalid = true;
      return;
    }
    // Only the lower triangle of M is formed and read.
    L.resize(k, k);
    for (Eigen::Index j = 0; j < k; ++j) {
      L(j, j) = 1.0 / t0 + nd * data.R(j, j);
      for (Eigen::Index i = j + 1; i < k; ++i) L(i, j) = nd * data.R(i, j);
    }
    Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>> llt(L);
    L.triangularView<Eigen::StrictlyUpper>().setZero();
    if (llt.info() != Eigen::Success) {
      summary->invalid = true;
      return;
    }
  } else if (L.rows() != k || L.cols() != k) {
    summary->invalid = true;
    return;
  }

  double logDet = 0.0;
  for (Eigen::Index i = 0; i < k; ++i) logDet += std::log(L(i, i));
  logDet *= 2.0;
  summary->logDet = logDet;
  // A NaN or non-positive pivot shows up here as a log-determinant that is
  // not finite; such a factor must never be used.
  if (!isFinite(logDet) || logDet <= 0.0) {
    summary->invalid = true;
    return;
  }
  summary->v = data.z;
  L.triangularView<Eigen::Lower>().solveInPlace(summary->v);
  summary->invalid = false;
}

void Chol::extract(uint32_t a, Eigen::MatrixXd& L, Eigen::MatrixXd* out,
                   std::vector<double>* rot) const {
  const Eigen::Index k = L.rows();
  if (L.cols() != k || static_cast<Eigen::Index>(a) >= k) {
    out->resize(0, 0);
    return;
  }
  L.transposeInPlace();  // the upper factor R with R'R = M
  if (static_cast<Eigen::Index>(a) < k - 1) {
    // Move variable a to the end; the rotations keep R triangular but may
    // leave negative diagonal entries, which flipping whole rows repairs.
    rot->assign(2 * static_cast<std::size_t>(k), 0.0);
    double* c = rot->data();
    double* s = c + k;
    const int order = static_cast<int>(k);
    dchex(L.data(), order, order, static_cast<int>(a) + 1, order, nullptr, order, 0, c, s, 2);
    for (Eigen::Index i = 0; i < k; ++i) {
      if (L(i, i) < 0.0) L.row(i).tail(k - i) *= -1.0;
    }
  }
  *out = L.topLeftCorner(k - 1, k - 1).triangularView<Eigen::Upper>().transpose();
}

bool Chol::admissible(const Eigen::Ref<const Eigen::MatrixXd>& R,
                      const Eigen::Ref<const Eigen::VectorXd>& z, double n) {
  const Eigen::Index k = R.rows();
  if (R.cols() != k || z.size() != k) return false;
  double inline_[kStackK * kStackK + kStackK];
  std::vector<double> heap;
  double* a = inline_;
  if (k > kStackK) {
    heap.resize(static_cast<std::size_t>(k * k + k));
    a = heap.data();
  }
  for (Eigen::Index j = 0; j < k; ++j)
    for (Eigen::Index i = j; i < k; ++i) a[i + j * k] = R(i, j);
  if (!factorLower(a, k, k)) return false;
  double* x = a + k * k;
  double q = 0.0;
  for (Eigen::Index i = 0; i < k; ++i) {
    x[i] = z(i);
    const double u = placeSolved(a, i, k, x);
    q += u * u;
  }
  return q < n;  // exactly when 1 - q/n > 0 in floating point
}
