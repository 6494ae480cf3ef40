#pragma once
// Network weights in the safetensors format: an 8-byte little-endian header length, a JSON header naming each
// tensor's number type, shape and byte range, then the raw data. The file is memory-mapped; F32, F16 and BF16
// tensors are handed out as 32-bit floats, or F16 and BF16 tensors as they are stored.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_hoeren {

struct Tensor {
  std::string zahltyp;                  // "F32", "F16", "BF16", … as written in the header
  std::vector<std::uint64_t> form;      // shape, outermost first
  std::span<const std::uint8_t> daten;  // the tensor's bytes, inside the file
};

// Reads the header of a whole safetensors file held in `datei`; the tensors' data point into `datei`. Checks
// that every byte range lies inside the file and, for the float types, fits the shape. Errors are German
// details ("der Kopf ist unlesbar: …").
std::expected<std::map<std::string, Tensor, std::less<>>, std::string> safetensors_kopf(
    std::span<const std::uint8_t> datei);

// The values of an F32, F16 or BF16 tensor converted to 32-bit floats.
std::expected<std::vector<float>, std::string> als_f32(std::string_view name, const Tensor& t);

// An F16 or BF16 tensor's values as stored (16-bit little-endian words).
struct Halbwerte {
  std::span<const std::uint16_t> werte;
  bool bf16 = false;
};

// One 16-bit float as a 32-bit float (exact).
float f16_zu_f32(std::uint16_t h);
inline float bf16_zu_f32(std::uint16_t h) { return std::bit_cast<float>(static_cast<std::uint32_t>(h) << 16); }

// A read-only memory mapping of a whole file; unmapped when dropped.
class Abbildung {
 public:
  static std::expected<Abbildung, std::string> oeffnen(const std::filesystem::path& pfad);
  Abbildung(Abbildung&& o) noexcept;
  Abbildung& operator=(Abbildung&& o) noexcept;
  Abbildung(const Abbildung&) = delete;
  Abbildung& operator=(const Abbildung&) = delete;
  ~Abbildung();
  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(adresse_), laenge_}; }

 private:
  Abbildung(void* adresse, std::size_t laenge) : adresse_(adresse), laenge_(laenge) {}
  void* adresse_ = nullptr;
  std::size_t laenge_ = 0;
};

// A mapped weights file with its tensor table. Float views stay valid as long as the Gewichte live: aligned
// F32 tensors are read straight from the mapping, others are converted once into owned buffers.
class Gewichte {
 public:
  static std::expected<Gewichte, std::string> oeffnen(const std::filesystem::path& pfad);

  bool hat(std::string_view name) const { return tensoren_.find(name) != tensoren_.end(); }
  // The shape of a tensor; empty when there is no such tensor.
  std::span<const std::uint64_t> form(std::string_view name) const {
    const auto it = tensoren_.find(name);
    return it == tensoren_.end() ? std::span<const std::uint64_t>{} : std::span<const std::uint64_t>(it->second.form);
  }
  // The tensor as floats, checked against the expected shape. Errors are German details naming the tensor.
  std::expected<std::span<const float>, std::string> f32(std::string_view name, std::span<const std::uint64_t> form);
  // An F16 or BF16 tensor as stored, read from the mapping, checked against the shape; none when the tensor has
  // another number type (or its data are not aligned to two bytes).
  std::expected<std::optional<Halbwerte>, std::string> halb(std::string_view name,
                                                            std::span<const std::uint64_t> form) const;

 private:
  Gewichte(Abbildung abbildung, std::map<std::string, Tensor, std::less<>> tensoren)
      : abbildung_(std::move(abbildung)), tensoren_(std::move(tensoren)) {}
  std::expected<const Tensor*, std::string> suchen(std::string_view name, std::span<const std::uint64_t> form) const;

  Abbildung abbildung_;
  std::map<std::string, Tensor, std::less<>> tensoren_;
  std::vector<std::vector<float>> umgewandelt_;
};

// "[384, 80, 3]"
std::string form_text(std::span<const std::uint64_t> form);

}  // namespace korbel_hoeren
