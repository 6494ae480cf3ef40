#include "hoeren/netz.hpp"

#include "hoeren/blas.hpp"
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <unistd.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace korbel_hoeren {

namespace {

constexpr float norm_epsilon = 1e-5f;

int i(std::size_t n) { return static_cast<int>(n); }

// OpenBLAS's worker threads busy-wait for work. Beside the application's other threads they spin against them: on
// a loaded machine a decoding step took twenty times longer with eight of them than on one thread. The network
// therefore computes on the calling thread, unless OPENBLAS_NUM_THREADS asks for more.
void blas_im_aufrufer() {
  static const bool einmal = [] {
    if (std::getenv("OPENBLAS_NUM_THREADS") == nullptr) blas::faeden_setzen(1);
    return true;
  }();
  (void)einmal;
}

// A few threads that share the decoder's output projection (the vocabulary rows) with the decoding thread: that
// product reads the whole embedding matrix for every token and is most of a decoding step. They sleep on a
// condition variable between steps instead of spinning. One step at a time uses them; a step on another thread
// at the same moment computes on its own. KORBEL_DIKTAT_FAEDEN sets how many threads share a step (1 turns the
// helpers off); the default is the number of cores, at most four.
class Helfer {
 public:
  static Helfer& gemeinsam() {
    static Helfer h(anzahl());
    return h;
  }

  // Runs aufgabe(0) … aufgabe(teile - 1), on the helpers and the caller when they are free, else on the caller.
  void verteilen(std::size_t teile, const std::function<void(std::size_t)>& aufgabe) {
    std::unique_lock belegt(belegt_, std::try_to_lock);
    // A forked child has none of the helper threads.
    if (faeden_.empty() || !belegt.owns_lock() || ::getpid() != prozess_) {
      for (std::size_t t = 0; t < teile; ++t) aufgabe(t);
      return;
    }
    {
      std::lock_guard l(m_);
      aufgabe_ = &aufgabe;
      teile_ = teile;
      naechster_.store(0);
      offen_ = faeden_.size();
      ++runde_;
    }
    los_.notify_all();
    abarbeiten(aufgabe, teile);
    std::unique_lock l(m_);
    fertig_.wait(l, [&] { return offen_ == 0; });
    aufgabe_ = nullptr;
  }

  std::size_t faeden() const { return faeden_.size() + 1; }

  ~Helfer() {
    {
      std::lock_guard l(m_);
      ende_ = true;
    }
    los_.notify_all();
    for (auto& f : faeden_) f.join();
  }

 private:
  static std::size_t anzahl() {
    if (const char* e = std::getenv("KORBEL_DIKTAT_FAEDEN")) {
      const long n = std::strtol(e, nullptr, 10);
      if (n >= 1 && n <= 64) return static_cast<std::size_t>(n);
    }
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  }

  explicit Helfer(std::size_t gesamt) : prozess_(::getpid()) {
    for (std::size_t i = 1; i < gesamt; ++i) faeden_.emplace_back([this] { warten(); });
  }

  void abarbeiten(const std::function<void(std::size_t)>& aufgabe, std::size_t teile) {
    for (std::size_t t = naechster_.fetch_add(1); t < teile; t = naechster_.fetch_add(1)) aufgabe(t);
  }

  void warten() {
    std::uint64_t gesehen = 0;
    for (;;) {
      const std::function<void(std::size_t)>* aufgabe = nullptr;
      std::size_t teile = 0;
      {
        std::unique_lock l(m_);
        los_.wait(l, [&] { return ende_ || runde_ != gesehen; });
        if (ende_) return;
        gesehen = runde_;
        aufgabe = aufgabe_;
        teile = teile_;
      }
      abarbeiten(*aufgabe, teile);
      std::lock_guard l(m_);
      if (--offen_ == 0) fertig_.notify_one();
    }
  }

  std::mutex belegt_, m_;
  std::condition_variable los_, fertig_;
  const std::function<void(std::size_t)>* aufgabe_ = nullptr;
  std::size_t teile_ = 0, offen_ = 0;
  std::uint64_t runde_ = 0;
  bool ende_ = false;
  std::atomic<std::size_t> naechster_{0};
  std::vector<std::thread> faeden_;
  const pid_t prozess_;
};

// One dot product of a row of 16-bit floats with x, widened to float exactly.
float punkt_halb_einfach(const std::uint16_t* w, const float* x, std::size_t n, bool bf16) {
  float summe = 0;
  for (std::size_t j = 0; j < n; ++j) summe += (bf16 ? bf16_zu_f32(w[j]) : f16_zu_f32(w[j])) * x[j];
  return summe;
}

#if defined(__x86_64__)
// The sum of the eight values.
__attribute__((target("avx2"))) inline float acht_summieren(__m256 a) {
  const __m128 v = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
  const __m128 h = _mm_add_ps(v, _mm_movehl_ps(v, v));
  return _mm_cvtss_f32(_mm_add_ss(h, _mm_shuffle_ps(h, h, 1)));
}

template <bool BF16>
__attribute__((target("avx2,fma,f16c"))) inline __m256 acht_laden(const std::uint16_t* w) {
  const __m128i roh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
  if constexpr (BF16) {
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(roh), 16));
  } else {
    return _mm256_cvtph_ps(roh);
  }
}

// Rows of 16-bit floats · x with AVX2, FMA and F16C, eight values at a time.
template <bool BF16>
__attribute__((target("avx2,fma,f16c"))) void zeilen_halb_avx2(const std::uint16_t* w, std::size_t zeilen,
                                                               std::size_t n, const float* x, float* y) {
  for (std::size_t r = 0; r < zeilen; ++r) {
    const std::uint16_t* zeile = w + r * n;
    __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
    std::size_t j = 0;
    for (; j + 16 <= n; j += 16) {
      a = _mm256_fmadd_ps(acht_laden<BF16>(zeile + j), _mm256_loadu_ps(x + j), a);
      b = _mm256_fmadd_ps(acht_laden<BF16>(zeile + j + 8), _mm256_loadu_ps(x + j + 8), b);
    }
    for (; j + 8 <= n; j += 8) a = _mm256_fmadd_ps(acht_laden<BF16>(zeile + j), _mm256_loadu_ps(x + j), a);
    a = _mm256_add_ps(a, b);
    y[r] = acht_summieren(a) + punkt_halb_einfach(zeile + j, x + j, n - j, BF16);
  }
}

bool avx2_da() {
  static const bool da =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
  return da;
}
#endif

// y[von … bis) = rows von … bis of the layer's weights · x (no bias).
void zeilen_mal(const Netz::Linear& l, std::size_t von, std::size_t bis, const float* x, float* y) {
  if (l.h.werte.empty()) {
    blas::sgemv(CblasRowMajor, CblasNoTrans, i(bis - von), i(l.ein), 1.0f, l.w.data() + von * l.ein, i(l.ein), x, 1,
                0.0f, y + von, 1);
    return;
  }
  const std::uint16_t* w = l.h.werte.data() + von * l.ein;
#if defined(__x86_64__)
  if (avx2_da()) {
    if (l.h.bf16) {
      zeilen_halb_avx2<true>(w, bis - von, l.ein, x, y + von);
    } else {
      zeilen_halb_avx2<false>(w, bis - von, l.ein, x, y + von);
    }
    return;
  }
#endif
  for (std::size_t r = von; r < bis; ++r) y[r] = punkt_halb_einfach(w + (r - von) * l.ein, x, l.ein, l.h.bf16);
}

// The weights of a layer kept as 16-bit floats, widened into a buffer of the calling thread (for products of many
// rows, which BLAS computes; the widening is small beside them).
std::span<const float> als_f32(const Netz::Linear& l) {
  if (l.h.werte.empty()) return l.w;
  thread_local std::vector<float> puffer;
  puffer.resize(l.h.werte.size());
  for (std::size_t k = 0; k < puffer.size(); ++k) {
    puffer[k] = l.h.bf16 ? bf16_zu_f32(l.h.werte[k]) : f16_zu_f32(l.h.werte[k]);
  }
  return puffer;
}

// logits (vokabular values) = W · x, the rows shared out in blocks.
void projizieren(const Netz::Linear& l, const float* x, float* logits) {
  constexpr std::size_t block = 4096;
  const std::size_t teile = (l.aus + block - 1) / block;
  Helfer::gemeinsam().verteilen(
      teile, [&](std::size_t t) { zeilen_mal(l, t * block, std::min(l.aus, (t + 1) * block), x, logits); });
}

// y (zeilen × aus) = x (zeilen × ein) · Wᵀ + b
void linear(const float* x, std::size_t zeilen, const Netz::Linear& l, float* y) {
  if (zeilen == 1) {
    zeilen_mal(l, 0, l.aus, x, y);
  } else {
    const auto w = als_f32(l);
    blas::sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, i(zeilen), i(l.aus), i(l.ein), 1.0f, x, i(l.ein), w.data(),
                i(l.ein), 0.0f, y, i(l.aus));
  }
  if (l.b.empty()) return;
  for (std::size_t z = 0; z < zeilen; ++z) {
    for (std::size_t j = 0; j < l.aus; ++j) y[z * l.aus + j] += l.b[j];
  }
}

void normieren(const float* x, std::size_t zeilen, std::size_t breite, const Netz::Norm& n, float* y) {
  for (std::size_t z = 0; z < zeilen; ++z) {
    const float* zeile = x + z * breite;
    double summe = 0;
    for (std::size_t j = 0; j < breite; ++j) summe += zeile[j];
    const double mittel = summe / static_cast<double>(breite);
    double quadrate = 0;
    for (std::size_t j = 0; j < breite; ++j) quadrate += (zeile[j] - mittel) * (zeile[j] - mittel);
    const double faktor = 1.0 / std::sqrt(quadrate / static_cast<double>(breite) + norm_epsilon);
    for (std::size_t j = 0; j < breite; ++j) {
      y[z * breite + j] = static_cast<float>((zeile[j] - mittel) * faktor) * n.w[j] + n.b[j];
    }
  }
}

float gelu(float v) { return 0.5f * v * (1.0f + std::erf(v * (1.0f / std::numbers::sqrt2_v<float>))); }

void gelu(std::span<float> x) {
  for (auto& v : x) v = gelu(v);
}

void addieren(std::span<float> ziel, std::span<const float> dazu) {
  for (std::size_t j = 0; j < ziel.size(); ++j) ziel[j] += dazu[j];
}

float punkt_einfach(const float* a, const float* b, std::size_t n) {
  float summe = 0;
  for (std::size_t j = 0; j < n; ++j) summe += a[j] * b[j];
  return summe;
}

void mal_addieren_einfach(float faktor, const float* x, float* y, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) y[j] += faktor * x[j];
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) float punkt_avx2(const float* a, const float* b, std::size_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + j), _mm256_loadu_ps(b + j), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + j + 8), _mm256_loadu_ps(b + j + 8), s1);
  }
  for (; j + 8 <= n; j += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + j), _mm256_loadu_ps(b + j), s0);
  return acht_summieren(_mm256_add_ps(s0, s1)) + punkt_einfach(a + j, b + j, n - j);
}

__attribute__((target("avx2,fma"))) void mal_addieren_avx2(float faktor, const float* x, float* y, std::size_t n) {
  const __m256 f = _mm256_set1_ps(faktor);
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8)
    _mm256_storeu_ps(y + j, _mm256_fmadd_ps(f, _mm256_loadu_ps(x + j), _mm256_loadu_ps(y + j)));
  mal_addieren_einfach(faktor, x + j, y + j, n - j);
}

// The dot products of a with four rows b, b + abstand, …; each summed in the order punkt_avx2 uses.
__attribute__((target("avx2,fma"))) void punkt_vier_avx2(const float* a, const float* b, std::size_t abstand,
                                                         std::size_t n, float* aus) {
  __m256 s0[4], s1[4];
  for (std::size_t r = 0; r < 4; ++r) s0[r] = s1[r] = _mm256_setzero_ps();
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256 a0 = _mm256_loadu_ps(a + j), a1 = _mm256_loadu_ps(a + j + 8);
    for (std::size_t r = 0; r < 4; ++r) {
      s0[r] = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b + r * abstand + j), s0[r]);
      s1[r] = _mm256_fmadd_ps(a1, _mm256_loadu_ps(b + r * abstand + j + 8), s1[r]);
    }
  }
  if (j + 8 <= n) {
    const __m256 a0 = _mm256_loadu_ps(a + j);
    for (std::size_t r = 0; r < 4; ++r) s0[r] = _mm256_fmadd_ps(a0, _mm256_loadu_ps(b + r * abstand + j), s0[r]);
    j += 8;
  }
  for (std::size_t r = 0; r < 4; ++r) {
    aus[r] = acht_summieren(_mm256_add_ps(s0[r], s1[r])) + punkt_einfach(a + j, b + r * abstand + j, n - j);
  }
}

// y += f[0] · x + f[1] · (x + abstand) + … over four rows, y loaded and stored once for all four.
__attribute__((target("avx2,fma"))) void mal_addieren_vier_avx2(const float* f, const float* x, std::size_t abstand,
                                                                float* y, std::size_t n) {
  const __m256 f0 = _mm256_set1_ps(f[0]), f1 = _mm256_set1_ps(f[1]), f2 = _mm256_set1_ps(f[2]),
               f3 = _mm256_set1_ps(f[3]);
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m256 s = _mm256_loadu_ps(y + j);
    s = _mm256_fmadd_ps(f0, _mm256_loadu_ps(x + j), s);
    s = _mm256_fmadd_ps(f1, _mm256_loadu_ps(x + abstand + j), s);
    s = _mm256_fmadd_ps(f2, _mm256_loadu_ps(x + 2 * abstand + j), s);
    s = _mm256_fmadd_ps(f3, _mm256_loadu_ps(x + 3 * abstand + j), s);
    _mm256_storeu_ps(y + j, s);
  }
  for (std::size_t r = 0; r < 4; ++r) mal_addieren_einfach(f[r], x + r * abstand + j, y + j, n - j);
}
#endif

float punkt(const float* a, const float* b, std::size_t n) {
#if defined(__x86_64__)
  if (avx2_da()) return punkt_avx2(a, b, n);
#endif
  return punkt_einfach(a, b, n);
}

void mal_addieren(float faktor, const float* x, float* y, std::size_t n) {
#if defined(__x86_64__)
  if (avx2_da()) return mal_addieren_avx2(faktor, x, y, n);
#endif
  mal_addieren_einfach(faktor, x, y, n);
}

void punkt_vier(const float* a, const float* b, std::size_t abstand, std::size_t n, float* aus) {
#if defined(__x86_64__)
  if (avx2_da()) return punkt_vier_avx2(a, b, abstand, n, aus);
#endif
  for (std::size_t r = 0; r < 4; ++r) aus[r] = punkt_einfach(a, b + r * abstand, n);
}

void mal_addieren_vier(const float* f, const float* x, std::size_t abstand, float* y, std::size_t n) {
#if defined(__x86_64__)
  if (avx2_da()) return mal_addieren_vier_avx2(f, x, abstand, y, n);
#endif
  for (std::size_t r = 0; r < 4; ++r) mal_addieren_einfach(f[r], x + r * abstand, y, n);
}

// Turns each of `reihen` rows of n scores into weights that sum to 1.
void softmax(float* punkte, std::size_t reihen, std::size_t n) {
  for (std::size_t r = 0; r < reihen; ++r) {
    float* zeile = punkte + r * n;
    const float hoechstes = *std::max_element(zeile, zeile + n);
    float summe = 0;
    for (std::size_t j = 0; j < n; ++j) {
      zeile[j] = std::exp(zeile[j] - hoechstes);
      summe += zeile[j];
    }
    for (std::size_t j = 0; j < n; ++j) zeile[j] /= summe;
  }
}

// Attention of one query row over nk keys with every head in one pass over the rows of K and of V. A decoding step
// has a single query against the whole window's keys; a matrix product per head would copy them first, and that
// copying was most of the attention's time.
void aufmerksamkeit_zeile(const float* q, const float* k, const float* v, std::size_t nk, std::size_t koepfe,
                          std::size_t breite, float* aus, std::vector<float>& punkte) {
  const std::size_t kopfbreite = breite / koepfe;
  punkte.resize(koepfe * nk);
  // Four keys at a time: each load of the query (and of the output below) serves four rows.
  std::size_t j = 0;
  float vier[4];
  for (; j + 4 <= nk; j += 4) {
    for (std::size_t h = 0; h < koepfe; ++h) {
      punkt_vier(q + h * kopfbreite, k + j * breite + h * kopfbreite, breite, kopfbreite, vier);
      std::copy(vier, vier + 4, punkte.begin() + static_cast<std::ptrdiff_t>(h * nk + j));
    }
  }
  for (; j < nk; ++j) {
    for (std::size_t h = 0; h < koepfe; ++h) {
      punkte[h * nk + j] = punkt(q + h * kopfbreite, k + j * breite + h * kopfbreite, kopfbreite);
    }
  }
  softmax(punkte.data(), koepfe, nk);
  std::fill(aus, aus + breite, 0.0f);
  for (j = 0; j + 4 <= nk; j += 4) {
    for (std::size_t h = 0; h < koepfe; ++h) {
      for (std::size_t r = 0; r < 4; ++r) vier[r] = punkte[h * nk + j + r];
      mal_addieren_vier(vier, v + j * breite + h * kopfbreite, breite, aus + h * kopfbreite, kopfbreite);
    }
  }
  for (; j < nk; ++j) {
    for (std::size_t h = 0; h < koepfe; ++h) {
      mal_addieren(punkte[h * nk + j], v + j * breite + h * kopfbreite, aus + h * kopfbreite, kopfbreite);
    }
  }
}

// Scaled dot-product attention of nq queries over nk keys (q already scaled). With `kausal`, query row r sits at
// position versatz + r and sees only keys up to that position. A few rows (the decoder's) go row by row, many rows
// (the encoder's) head by head through matrix products.
void aufmerksamkeit(const float* q, std::size_t nq, const float* k, const float* v, std::size_t nk, std::size_t koepfe,
                    std::size_t breite, bool kausal, std::size_t versatz, float* aus, std::vector<float>& punkte) {
  constexpr std::size_t wenige_zeilen = 16;
  if (nq <= wenige_zeilen) {
    for (std::size_t r = 0; r < nq; ++r) {
      const std::size_t sichtbar = kausal ? std::min(nk, versatz + r + 1) : nk;
      aufmerksamkeit_zeile(q + r * breite, k, v, sichtbar, koepfe, breite, aus + r * breite, punkte);
    }
    return;
  }
  const std::size_t kopfbreite = breite / koepfe;
  punkte.resize(nq * nk);
  for (std::size_t h = 0; h < koepfe; ++h) {
    const std::size_t spalte = h * kopfbreite;
    blas::sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, i(nq), i(nk), i(kopfbreite), 1.0f, q + spalte, i(breite),
                k + spalte, i(breite), 0.0f, punkte.data(), i(nk));
    for (std::size_t r = 0; r < nq; ++r) {
      float* zeile = punkte.data() + r * nk;
      const std::size_t sichtbar = kausal ? std::min(nk, versatz + r + 1) : nk;
      softmax(zeile, 1, sichtbar);
      std::fill(zeile + sichtbar, zeile + nk, 0.0f);
    }
    blas::sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, i(nq), i(kopfbreite), i(nk), 1.0f, punkte.data(), i(nk),
                v + spalte, i(breite), 0.0f, aus + spalte, i(breite));
  }
}

// Holds the weights while the network is being built; the first failure is kept and later lookups are skipped.
class Bauplan {
 public:
  Bauplan(Gewichte& g, std::string praefix, Netz::Halbe halbe) : g_(g), praefix_(std::move(praefix)), halbe_(halbe) {}

  std::span<const float> f32(const std::string& name, std::initializer_list<std::uint64_t> form) {
    return f32(name, std::vector<std::uint64_t>(form));
  }
  std::span<const float> f32(const std::string& name, const std::vector<std::uint64_t>& form) {
    return f32_voll(praefix_ + name, form);
  }
  // A weight named without the model prefix.
  std::span<const float> f32_voll(const std::string& name, const std::vector<std::uint64_t>& form) {
    if (!fehler_.empty()) return {};
    auto w = g_.f32(name, form);
    if (!w) {
      fehler_ = w.error();
      return {};
    }
    return *w;
  }
  Netz::Linear linear(const std::string& name, std::size_t ein, std::size_t aus, bool mit_bias = true) {
    Netz::Linear l = gewicht(praefix_ + name + ".weight", ein, aus);
    if (mit_bias) l.b = f32(name + ".bias", {aus});
    return l;
  }
  // A weight matrix aus × ein (named without the model prefix), kept as stored when it holds 16-bit floats.
  Netz::Linear gewicht(const std::string& name, std::size_t ein, std::size_t aus) {
    Netz::Linear l{{}, {}, ein, aus, {}};
    if (!fehler_.empty()) return l;
    if (halbe_ == Netz::Halbe::behalten) {
      auto h = g_.halb(name, std::vector<std::uint64_t>{aus, ein});
      if (!h) {
        fehler_ = h.error();
        return l;
      }
      if (*h) {
        l.h = **h;
        return l;
      }
    }
    l.w = f32_voll(name, {aus, ein});
    return l;
  }
  // A linear layer whose output width is taken from its weight (the feed-forward width).
  Netz::Linear linear_frei(const std::string& name, std::size_t ein) {
    const auto form = g_.form(praefix_ + name + ".weight");
    const std::size_t aus = form.size() == 2 && form[0] > 0 ? form[0] : 1;
    return linear(name, ein, aus);
  }
  Netz::Norm norm(const std::string& name, std::size_t breite) {
    return {f32(name + ".weight", {breite}), f32(name + ".bias", {breite})};
  }
  Netz::Aufmerksamkeit aufmerksamkeit(const std::string& name, std::size_t breite) {
    return {linear(name + ".q_proj", breite, breite), linear(name + ".k_proj", breite, breite, false),
            linear(name + ".v_proj", breite, breite), linear(name + ".out_proj", breite, breite)};
  }
  Netz::Schicht schicht(const std::string& name, std::size_t breite, bool decoder) {
    Netz::Schicht s;
    s.vor_selbst = norm(name + ".self_attn_layer_norm", breite);
    s.selbst = aufmerksamkeit(name + ".self_attn", breite);
    if (decoder) {
      s.vor_kreuz = norm(name + ".encoder_attn_layer_norm", breite);
      s.kreuz = aufmerksamkeit(name + ".encoder_attn", breite);
    }
    s.vor_ff = norm(name + ".final_layer_norm", breite);
    s.fc1 = linear_frei(name + ".fc1", breite);
    s.fc2 = linear(name + ".fc2", s.fc1.aus, breite);
    return s;
  }
  const std::string& fehler() const { return fehler_; }

 private:
  Gewichte& g_;
  std::string praefix_;
  Netz::Halbe halbe_;
  std::string fehler_;
};

std::vector<float> abfrage(const float* h, std::size_t zeilen, const Netz::Linear& q, std::size_t koepfe) {
  std::vector<float> aus(zeilen * q.aus);
  linear(h, zeilen, q, aus.data());
  const float skala = 1.0f / std::sqrt(static_cast<float>(q.aus / koepfe));
  for (auto& x : aus) x *= skala;
  return aus;
}

// x += attention of the rows h = LN(x) over the given keys and values, with `a` the layer's attention weights.
void aufmerksamkeit_addieren(std::vector<float>& x, const std::vector<float>& h, std::size_t zeilen, std::size_t breite,
                             std::size_t koepfe, const Netz::Aufmerksamkeit& a, const float* k, const float* v,
                             std::size_t nk, bool kausal, std::size_t versatz, std::vector<float>& punkte) {
  std::vector<float> mischung(zeilen * breite), o(zeilen * breite);
  const auto q = abfrage(h.data(), zeilen, a.q, koepfe);
  aufmerksamkeit(q.data(), zeilen, k, v, nk, koepfe, breite, kausal, versatz, mischung.data(), punkte);
  linear(mischung.data(), zeilen, a.o, o.data());
  addieren(x, o);
}

// x += fc2(GELU(fc1(LN(x))))
void ff_block(std::vector<float>& x, std::size_t zeilen, std::size_t breite, const Netz::Schicht& s) {
  std::vector<float> h(zeilen * breite), mitte(zeilen * s.fc1.aus), o(zeilen * breite);
  normieren(x.data(), zeilen, breite, s.vor_ff, h.data());
  linear(h.data(), zeilen, s.fc1, mitte.data());
  gelu(mitte);
  linear(mitte.data(), zeilen, s.fc2, o.data());
  addieren(x, o);
}

// Keys and values of `zeilen` rows of LN(x) for one attention layer.
void schluessel_werte(const float* h, std::size_t zeilen, const Netz::Aufmerksamkeit& a, float* k, float* v) {
  linear(h, zeilen, a.k, k);
  linear(h, zeilen, a.v, v);
}

}  // namespace

std::expected<Netz, std::string> Netz::bauen(Gewichte gewichte, const Aufbau& a, Halbe halbe) {
  if (a.d_model == 0 || a.encoder_attention_heads == 0 || a.decoder_attention_heads == 0 ||
      a.d_model % a.encoder_attention_heads != 0 || a.d_model % a.decoder_attention_heads != 0) {
    return std::unexpected(fmt::format("d_model {} lässt sich nicht auf {} und {} Köpfe verteilen", a.d_model,
                                       a.encoder_attention_heads, a.decoder_attention_heads));
  }
  if (a.max_source_positions == 0 || a.max_source_positions > hoechste_quellpositionen) {
    return std::unexpected(fmt::format("max_source_positions ist {}, möglich sind 1 bis {}", a.max_source_positions,
                                       hoechste_quellpositionen));
  }
  if (a.num_mel_bins == 0 || a.vocab_size == 0 || a.max_target_positions == 0) {
    return std::unexpected("num_mel_bins, vocab_size und max_target_positions müssen größer als 0 sein");
  }
  blas_im_aufrufer();
  Netz n(std::move(gewichte));
  n.baender_ = a.num_mel_bins;
  n.breite_ = a.d_model;
  n.quellpositionen_ = a.max_source_positions;
  n.zielpositionen_ = a.max_target_positions;
  n.vokabular_ = a.vocab_size;
  n.encoder_koepfe_ = a.encoder_attention_heads;
  n.decoder_koepfe_ = a.decoder_attention_heads;
  const std::size_t d = n.breite_;

  const std::string praefix = n.gewichte_.hat("model.encoder.conv1.weight") ? "model." : "";
  Bauplan b(n.gewichte_, praefix, halbe);
  n.conv1_ = {
      b.f32("encoder.conv1.weight", {d, n.baender_, 3}), b.f32("encoder.conv1.bias", {d}), n.baender_ * 3, d, {}};
  n.conv2_ = {b.f32("encoder.conv2.weight", {d, d, 3}), b.f32("encoder.conv2.bias", {d}), d * 3, d, {}};
  n.encoder_positionen_ = b.f32("encoder.embed_positions.weight", {n.quellpositionen_, d});
  // Layer counts come from the file: stop at the first missing weight rather than count on.
  for (std::size_t l = 0; l < a.encoder_layers && b.fehler().empty(); ++l) {
    n.encoder_.push_back(b.schicht(fmt::format("encoder.layers.{}", l), d, false));
  }
  n.encoder_ende_ = b.norm("encoder.layer_norm", d);
  n.token_einbettung_ = b.gewicht(praefix + "decoder.embed_tokens.weight", d, n.vokabular_);
  n.decoder_positionen_ = b.f32("decoder.embed_positions.weight", {n.zielpositionen_, d});
  for (std::size_t l = 0; l < a.decoder_layers && b.fehler().empty(); ++l) {
    n.decoder_.push_back(b.schicht(fmt::format("decoder.layers.{}", l), d, true));
  }
  n.decoder_ende_ = b.norm("decoder.layer_norm", d);
  // The output projection is usually tied to the token embedding and then not stored.
  n.ausgabe_ = n.gewichte_.hat("proj_out.weight") ? b.gewicht("proj_out.weight", d, n.vokabular_) : n.token_einbettung_;
  if (!b.fehler().empty()) return std::unexpected(b.fehler());
  return n;
}

std::vector<float> Netz::kodieren(const float* mel, std::size_t zeilenabstand) const {
  const std::size_t d = breite_, t = fensterlaenge(), s = quellpositionen_;
  // First convolution (kernel 3, padding 1) as one matrix product over the unfolded input.
  std::vector<float> spalten(baender_ * 3 * t, 0.0f);
  for (std::size_t b = 0; b < baender_; ++b) {
    for (std::size_t k = 0; k < 3; ++k) {
      float* ziel = spalten.data() + (b * 3 + k) * t;
      for (std::size_t j = 0; j < t; ++j) {
        if (j + k >= 1 && j + k - 1 < t) ziel[j] = mel[b * zeilenabstand + j + k - 1];
      }
    }
  }
  std::vector<float> h1(d * t);
  blas::sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, i(d), i(t), i(baender_ * 3), 1.0f, conv1_.w.data(),
              i(baender_ * 3), spalten.data(), i(t), 0.0f, h1.data(), i(t));
  for (std::size_t c = 0; c < d; ++c) {
    for (std::size_t j = 0; j < t; ++j) h1[c * t + j] += conv1_.b[c];
  }
  gelu(h1);
  // Second convolution (kernel 3, stride 2, padding 1).
  spalten.assign(d * 3 * s, 0.0f);
  for (std::size_t c = 0; c < d; ++c) {
    for (std::size_t k = 0; k < 3; ++k) {
      float* ziel = spalten.data() + (c * 3 + k) * s;
      for (std::size_t j = 0; j < s; ++j) {
        const std::size_t quelle = 2 * j + k;  // + 1 for the padding
        if (quelle >= 1 && quelle - 1 < t) ziel[j] = h1[c * t + quelle - 1];
      }
    }
  }
  std::vector<float> h2(d * s);
  blas::sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, i(d), i(s), i(d * 3), 1.0f, conv2_.w.data(), i(d * 3),
              spalten.data(), i(s), 0.0f, h2.data(), i(s));
  std::vector<float> x(s * d);
  for (std::size_t c = 0; c < d; ++c) {
    for (std::size_t j = 0; j < s; ++j) {
      x[j * d + c] = gelu(h2[c * s + j] + conv2_.b[c]) + encoder_positionen_[j * d + c];
    }
  }
  std::vector<float> punkte, h(s * d), k(s * d), v(s * d);
  for (const auto& schicht : encoder_) {
    normieren(x.data(), s, d, schicht.vor_selbst, h.data());
    schluessel_werte(h.data(), s, schicht.selbst, k.data(), v.data());
    aufmerksamkeit_addieren(x, h, s, d, encoder_koepfe_, schicht.selbst, k.data(), v.data(), s, false, 0, punkte);
    ff_block(x, s, d, schicht);
  }
  std::vector<float> aus(s * d);
  normieren(x.data(), s, d, encoder_ende_, aus.data());
  return aus;
}

Netz::Zustand Netz::anfangen(std::span<const float> merkmale) const {
  Zustand z;
  const std::size_t s = merkmale.size() / breite_;
  for (const auto& schicht : decoder_) {
    z.kreuz_k.emplace_back(s * breite_);
    z.kreuz_v.emplace_back(s * breite_);
    schluessel_werte(merkmale.data(), s, schicht.kreuz, z.kreuz_k.back().data(), z.kreuz_v.back().data());
    z.selbst_k.emplace_back(zielpositionen_ * breite_);
    z.selbst_v.emplace_back(zielpositionen_ * breite_);
  }
  return z;
}

void Netz::weiter(Zustand& z, std::span<const std::uint32_t> tokens, std::vector<float>& logits) const {
  const std::size_t n = tokens.size(), d = breite_, anfang = z.laenge;
  if (n == 0 || anfang + n > zielpositionen_) throw std::out_of_range("mehr Token als Positionen");
  std::vector<float> x(n * d);
  for (std::size_t r = 0; r < n; ++r) {
    if (tokens[r] >= vokabular_) throw std::out_of_range(fmt::format("Token {} liegt außerhalb des Netzes", tokens[r]));
    for (std::size_t j = 0; j < d; ++j) {
      const std::size_t k = tokens[r] * d + j;
      const float e = token_einbettung_.h.werte.empty() ? token_einbettung_.w[k]
                      : token_einbettung_.h.bf16        ? bf16_zu_f32(token_einbettung_.h.werte[k])
                                                        : f16_zu_f32(token_einbettung_.h.werte[k]);
      x[r * d + j] = e + decoder_positionen_[(anfang + r) * d + j];
    }
  }
  std::vector<float> punkte, h(n * d);
  for (std::size_t l = 0; l < decoder_.size(); ++l) {
    const auto& schicht = decoder_[l];
    normieren(x.data(), n, d, schicht.vor_selbst, h.data());
    float* k = z.selbst_k[l].data();
    float* v = z.selbst_v[l].data();
    schluessel_werte(h.data(), n, schicht.selbst, k + anfang * d, v + anfang * d);
    aufmerksamkeit_addieren(x, h, n, d, decoder_koepfe_, schicht.selbst, k, v, anfang + n, true, anfang, punkte);
    normieren(x.data(), n, d, schicht.vor_kreuz, h.data());
    const std::size_t s = z.kreuz_k[l].size() / d;
    aufmerksamkeit_addieren(x, h, n, d, decoder_koepfe_, schicht.kreuz, z.kreuz_k[l].data(), z.kreuz_v[l].data(), s,
                            false, 0, punkte);
    ff_block(x, n, d, schicht);
  }
  z.laenge += n;
  std::vector<float> letzte(d);
  normieren(x.data() + (n - 1) * d, 1, d, decoder_ende_, letzte.data());
  logits.resize(vokabular_);
  projizieren(ausgabe_, letzte.data(), logits.data());
}

}  // namespace korbel_hoeren
