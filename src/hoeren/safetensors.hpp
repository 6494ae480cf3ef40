#pragma once
// Network weights in the safetensors format: an 8-byte little-endian header length, a JSON header naming each
// tensor's number type, shape and byte range, then the raw data. The file is memory-mapped; F32, F16 and BF16
// tensors are handed out as 32-bit floats.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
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

 private:
  Gewichte(Abbildung abbildung, std::map<std::string, Tensor, std::less<>> tensoren)
      : abbildung_(std::move(abbildung)), tensoren_(std::move(tensoren)) {}
  Abbildung abbildung_;
  std::map<std::string, Tensor, std::less<>> tensoren_;
  std::vector<std::vector<float>> umgewandelt_;
};

// "[384, 80, 3]"
std::string form_text(std::span<const std::uint64_t> form);

}  // namespace korbel_hoeren
