#pragma once

// Column exchange in an upper-triangular factor R (column-major, leading
// dimension ldr, order p, 1-based column numbers k < l <= p): permutes columns
// k..l circularly and restores the triangular form with Givens rotations, so
// that R'R stays the cross-product of the permuted columns.
//   job 1: right circular shift (column l moves to place k, k..l-1 one right)
//   job 2: left circular shift (column k moves to place l, k+1..l one left)
// Entries below the diagonal of R are neither read nor left meaningful. When
// nz >= 1 the same rotations are applied to rows k..l of every column of the
// ldz x nz array z (z is not referenced when nz = 0). c and s (at least p
// doubles each) receive the cosines and sines of the l-k rotations; s is also
// used as scratch space.
void dchex(double* r, int ldr, int p, int k, int l, double* z, int ldz, int nz, double* c,
           double* s, int job);
