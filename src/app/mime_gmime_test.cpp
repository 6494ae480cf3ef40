#include "app/mime_gmime_test.hpp"

#include <gmime/gmime.h>

#include <mutex>

namespace korbel_app::mime::testhilfe {

namespace {

std::vector<std::string> adressen(GMimeMessage* m, GMimeAddressType art) {
  std::vector<std::string> r;
  InternetAddressList* liste = g_mime_message_get_addresses(m, art);
  if (liste == nullptr) return r;
  for (int i = 0; i < internet_address_list_length(liste); ++i) {
    InternetAddress* a = internet_address_list_get_address(liste, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) r.emplace_back(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
  }
  return r;
}

std::string ohne_cr(std::string s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    r += s[i];
  }
  return r;
}

void teil_sammeln(GMimeObject* /*eltern*/, GMimeObject* teil, gpointer daten) {
  auto* liste = static_cast<std::vector<GelesenerTeil>*>(daten);
  if (!GMIME_IS_PART(teil)) return;
  GelesenerTeil t;
  GMimeContentType* ct = g_mime_object_get_content_type(teil);
  char* art = g_mime_content_type_get_mime_type(ct);
  t.art = art;
  g_free(art);
  if (const char* name = g_mime_part_get_filename(GMIME_PART(teil))) t.dateiname = name;
  if (const char* cid = g_mime_object_get_content_id(teil)) t.cid = cid;
  if (GMimeDataWrapper* inhalt = g_mime_part_get_content(GMIME_PART(teil))) {
    GMimeStream* aus = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(inhalt, aus);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(aus));
    t.daten.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(aus);
  }
  if (t.art.starts_with("text/")) t.daten = ohne_cr(std::move(t.daten));
  liste->push_back(std::move(t));
}

std::vector<std::string> kennungen(GMimeMessage* m, const char* kopf) {
  std::vector<std::string> liste;
  const char* wert = g_mime_object_get_header(GMIME_OBJECT(m), kopf);
  if (wert == nullptr) return liste;
  GMimeReferences* refs = g_mime_references_parse(nullptr, wert);
  if (refs == nullptr) return liste;
  for (int i = 0; i < g_mime_references_length(refs); ++i)
    liste.emplace_back(g_mime_references_get_message_id(refs, i));
  g_mime_references_free(refs);
  return liste;
}

}  // namespace

Gelesen mit_gmime_lesen(std::string_view mime) {
  static std::once_flag einmal;
  std::call_once(einmal, [] { g_mime_init(); });
  Gelesen g;
  GMimeStream* strom = g_mime_stream_mem_new_with_buffer(mime.data(), mime.size());
  GMimeParser* leser = g_mime_parser_new_with_stream(strom);
  GMimeMessage* m = g_mime_parser_construct_message(leser, nullptr);
  g_object_unref(leser);
  g_object_unref(strom);
  if (m == nullptr) return g;
  g.lesbar = true;
  g.von = adressen(m, GMIME_ADDRESS_TYPE_FROM).empty() ? "" : adressen(m, GMIME_ADDRESS_TYPE_FROM).front();
  g.an = adressen(m, GMIME_ADDRESS_TYPE_TO);
  g.cc = adressen(m, GMIME_ADDRESS_TYPE_CC);
  g.bcc = adressen(m, GMIME_ADDRESS_TYPE_BCC);
  if (const char* b = g_mime_message_get_subject(m)) g.betreff = b;
  if (const char* id = g_mime_message_get_message_id(m)) g.message_id = id;
  g.antwort_auf = kennungen(m, "In-Reply-To");
  g.verweise = kennungen(m, "References");
  g_mime_message_foreach(m, teil_sammeln, &g.teile);
  g_object_unref(m);
  return g;
}

std::string zeilenfehler(std::string_view mime) {
  std::size_t zeile = 1;
  std::size_t anfang = 0;
  for (std::size_t i = 0; i < mime.size(); ++i) {
    if (mime[i] == '\r' && (i + 1 >= mime.size() || mime[i + 1] != '\n')) {
      return "einzelnes CR in Zeile " + std::to_string(zeile);
    }
    if (mime[i] == '\n') {
      if (i == 0 || mime[i - 1] != '\r') return "einzelnes LF in Zeile " + std::to_string(zeile);
      if (i - 1 - anfang > 998) return "Zeile " + std::to_string(zeile) + " zu lang";
      anfang = i + 1;
      ++zeile;
    }
  }
  if (anfang != mime.size()) return "letzte Zeile ohne CRLF";
  return {};
}

}  // namespace korbel_app::mime::testhilfe
