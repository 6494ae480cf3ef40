#include "hoeren/blas.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace korbel_hoeren::blas {

namespace {

struct Bibliothek {
  decltype(&cblas_sgemm) sgemm = nullptr;
  decltype(&cblas_sgemv) sgemv = nullptr;
  decltype(&openblas_set_num_threads) faeden = nullptr;
  std::string fehler;
};

template <class F>
void holen(void* griff, const char* name, F& ziel) {
  ziel = reinterpret_cast<F>(dlsym(griff, name));
}

// Loaded once, on the first call; the library stays loaded for the life of the process.
const Bibliothek& bibliothek() {
  static const Bibliothek geladen = [] {
    Bibliothek b;
    void* griff = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
    if (griff == nullptr) {
      const char* grund = dlerror();
      b.fehler = std::string("Die Rechenbibliothek OpenBLAS ließ sich nicht laden: ") + (grund ? grund : "unbekannt");
      return b;
    }
    holen(griff, "cblas_sgemm", b.sgemm);
    holen(griff, "cblas_sgemv", b.sgemv);
    holen(griff, "openblas_set_num_threads", b.faeden);
    if (b.sgemm == nullptr || b.sgemv == nullptr || b.faeden == nullptr)
      b.fehler =
          "Die Rechenbibliothek OpenBLAS ist unvollständig: cblas_sgemm, cblas_sgemv oder openblas_set_num_threads "
          "fehlt.";
    return b;
  }();
  if (!geladen.fehler.empty()) throw std::runtime_error(geladen.fehler);
  return geladen;
}

}  // namespace

void sgemm(CBLAS_ORDER ordnung, CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, float alpha,
           const float* a, int lda, const float* b, int ldb, float beta, float* c, int ldc) {
  bibliothek().sgemm(ordnung, ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void sgemv(CBLAS_ORDER ordnung, CBLAS_TRANSPOSE ta, int m, int n, float alpha, const float* a, int lda, const float* x,
           int incx, float beta, float* y, int incy) {
  bibliothek().sgemv(ordnung, ta, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

void faeden_setzen(int anzahl) { bibliothek().faeden(anzahl); }

}  // namespace korbel_hoeren::blas
