#include "testing/zertifikat.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace korbel_testing {

namespace {

void pruefen(bool ok, const char* was) {
  if (!ok) {
    std::fprintf(stderr, "testzertifikat: %s fehlgeschlagen\n", was);
    std::abort();
  }
}

std::string bio_text(BIO* bio) {
  char* daten = nullptr;
  const long n = BIO_get_mem_data(bio, &daten);
  return std::string(daten, static_cast<std::size_t>(n));
}

void erweiterung(X509* zert, int nid, const char* wert) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, zert, zert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, wert);
  pruefen(ext != nullptr, "X509V3_EXT_conf_nid");
  X509_add_ext(zert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

Testzertifikat testzertifikat() {
  EVP_PKEY* schluessel = EVP_EC_gen("P-256");
  pruefen(schluessel != nullptr, "EVP_EC_gen");

  X509* zert = X509_new();
  X509_set_version(zert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(zert), 1);
  X509_gmtime_adj(X509_getm_notBefore(zert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(zert), 24 * 3600);
  X509_set_pubkey(zert, schluessel);
  X509_NAME* name = X509_get_subject_name(zert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(zert, name);
  erweiterung(zert, NID_basic_constraints, "critical,CA:TRUE");
  erweiterung(zert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  pruefen(X509_sign(zert, schluessel, EVP_sha256()) > 0, "X509_sign");

  BIO* zert_bio = BIO_new(BIO_s_mem());
  BIO* schl_bio = BIO_new(BIO_s_mem());
  pruefen(PEM_write_bio_X509(zert_bio, zert) == 1, "PEM_write_bio_X509");
  pruefen(PEM_write_bio_PrivateKey(schl_bio, schluessel, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
  Testzertifikat ergebnis{bio_text(zert_bio), bio_text(schl_bio)};
  BIO_free(zert_bio);
  BIO_free(schl_bio);
  X509_free(zert);
  EVP_PKEY_free(schluessel);
  return ergebnis;
}

}  // namespace korbel_testing
