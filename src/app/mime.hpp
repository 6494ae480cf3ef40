#pragma once
// The MIME text of outgoing mail, written by our own code, and the two things the outbox view reads back out of
// such a text (a header value and the plain-text body). Pure functions: no state, no files; every input gives a
// text. Lines end in CRLF and never exceed 998 octets; long header lines are folded at blanks.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korbel_app::mime {

// One attachment of an outgoing mail: the file name as the user sees it, the media type the UI reported, the bytes.
struct NeuerAnhang {
  std::string name;
  std::string art;
  std::string daten;
  friend bool operator==(const NeuerAnhang&, const NeuerAnhang&) = default;
};

// One picture taken out of the HTML body: Content-ID "bild{n}-{token}@korbel", file name "bild{n}.{ext}".
struct Eingebettet {
  std::string cid;
  std::string dateiname;
  std::string art;
  std::string daten;
  friend bool operator==(const Eingebettet&, const Eingebettet&) = default;
};

// The message a reply or forward answers, as its server reported it: the Message-ID and the References header
// (either may be empty or hold anything the sender wrote).
struct Bezug {
  std::string_view internet_id;
  std::string_view verweise;
};

// The whole message. The addresses are bare addresses; `text` is the plain body, `html` the HTML body (its
// `data:` pictures become inline parts). Boundaries and the Message-ID are made from the client token. With a
// `bezug` whose Message-ID is well formed, In-Reply-To names it and References continues its chain.
std::string nachricht(std::string_view absender, std::span<const std::string> an, std::span<const std::string> cc,
                      std::span<const std::string> bcc, std::string_view betreff, std::string_view text,
                      std::span<const NeuerAnhang> anhaenge, std::optional<std::string_view> html, std::int64_t jetzt,
                      std::string_view token, const Bezug& bezug = {});

// The message ids ("<…>") of a header value in their order: printable ASCII without blanks, at most 250 octets
// each; anything else between them is skipped.
std::vector<std::string> kennungen(std::string_view text);
// The References of an answer to `bezug`: its chain (the first id and the latest ones, so the line stays bounded)
// followed by its own id; empty when that id is not well formed.
std::vector<std::string> verweiskette(const Bezug& bezug);

// The HTML with every embeddable `src="data:image/…;base64,…"` replaced by `src="cid:…"`, and the pictures.
std::pair<std::string, std::vector<Eingebettet>> bilder_ausbetten(std::string_view html, std::string_view token);

// The body: the text part alone, or multipart/related around it with the pictures.
void rumpfteil(std::string& out, std::string_view text, std::optional<std::string_view> html,
               std::span<const Eingebettet> bilder, std::string_view token);
// text/plain alone, or multipart/alternative of text/plain and text/html.
void textteil(std::string& out, std::string_view text, std::optional<std::string_view> html, std::string_view token);

// A header value: control characters become blanks; a value that is not ASCII (or holds a run without blanks too
// long for one line) becomes encoded words of at most 75 characters, separated by blanks, never splitting a
// character.
std::string kopfzeile(std::string_view text);
// A file name for a quoted parameter: `"` and `\` become `_`, then as kopfzeile.
std::string dateiname(std::string_view text);
// The media type when it is ASCII with a "/" and without control characters or `"`, else application/octet-stream.
std::string mime_art(std::string_view text);

// Appends the text line by line (split at LF, trailing CRs dropped), each line ended by CRLF.
void crlf_zeilen(std::string& out, std::string_view text);

// Base64 of RFC 4648 with padding; b64_zeilen cuts it into lines of 76 characters, each ended by CRLF.
std::string b64(std::string_view bytes);
std::string b64_zeilen(std::string_view bytes);
// Standard Base64, padding optional; nothing for any other character (white space included) or a bad length.
std::optional<std::string> b64_dekodieren(std::string_view text);

// The value of the first header `name` (ASCII case ignored) of the header block, continuation lines joined,
// encoded words decoded; nothing when there is none or the text is not UTF-8.
std::optional<std::string> kopf_feld(std::string_view mime, std::string_view name);
// The first text/plain part's body with LF line ends, at most 2000 characters, trimmed at the end.
std::string rumpf_text(std::string_view mime);

// One part split into head and body.
struct Teil {
  std::string_view kopf;
  std::string_view rumpf;
};
// The first text/plain part of a part or message, searched through multipart containers up to 32 levels deep.
std::optional<Teil> reintext_teil(std::string_view teil);
// The Content-Type line of a head, any ASCII case.
std::optional<std::string_view> inhaltsart(std::string_view kopf);
// A header value trimmed, encoded words decoded when they give UTF-8.
std::string lesbar(std::string_view wert);

}  // namespace korbel_app::mime
