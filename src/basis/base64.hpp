#pragma once
// Base64 (RFC 4648, standard and URL-safe alphabets) and hexadecimal coding of byte strings.
// Bytes are carried in std::string; decoders answer std::nullopt for anything that is not valid input.
#include <optional>
#include <string>
#include <string_view>

namespace korbel_basis::base64 {

enum class Alphabet { standard, url };  // "+/" or "-_" for the last two digits

struct Kodieroptionen {
  Alphabet alphabet = Alphabet::standard;
  bool auffuellen = true;  // pad with "=" to a multiple of four characters
};

enum class Auffuellung {
  pflicht,   // length must be a multiple of four, "=" exactly as needed
  verboten,  // no "=" at all (base64url as in JWT and PKCE)
  beliebig,  // either form
};

struct Dekodieroptionen {
  Alphabet alphabet = Alphabet::standard;
  Auffuellung auffuellung = Auffuellung::pflicht;
  bool leerraum_ignorieren = false;  // skip ASCII space, tab, CR, LF, FF, VT anywhere (e.g. line-broken content)
  bool restbits_pruefen = true;      // the unused bits of the last digit must be zero
};

std::string kodieren(std::string_view bytes, Kodieroptionen optionen = {});
// The same text appended to `aus`.
void anhaengen(std::string& aus, std::string_view bytes, Kodieroptionen optionen = {});

// Strict: characters outside the alphabet, "=" anywhere but at the end, a dangling single character and non-zero
// unused bits in the last digit (unless `restbits_pruefen` is off) all make the text invalid.
std::optional<std::string> dekodieren(std::string_view text, Dekodieroptionen optionen = {});

}  // namespace korbel_basis::base64

namespace korbel_basis::hex {

// Lower-case hexadecimal, two digits per byte.
std::string kodieren(std::string_view bytes);

// Accepts upper- and lower-case digits; an odd length or any other character is invalid.
std::optional<std::string> dekodieren(std::string_view text);

}  // namespace korbel_basis::hex
