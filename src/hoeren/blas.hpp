#pragma once
// The matrix products of dictation, computed by OpenBLAS. The library is loaded on the first product, not at
// program start: loading it starts its thread pool and fills its buffers, which every start of the program paid
// for, dictation or not. A library that cannot be loaded throws std::runtime_error with a German text.
#include <cblas.h>

namespace korbel_hoeren::blas {

void sgemm(CBLAS_ORDER ordnung, CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, float alpha,
           const float* a, int lda, const float* b, int ldb, float beta, float* c, int ldc);
void sgemv(CBLAS_ORDER ordnung, CBLAS_TRANSPOSE ta, int m, int n, float alpha, const float* a, int lda, const float* x,
           int incx, float beta, float* y, int incy);
/// OpenBLAS's own thread count (openblas_set_num_threads).
void faeden_setzen(int anzahl);

}  // namespace korbel_hoeren::blas
