/*
 * Creates a P-256 key and a certificate signed with it, and returns both as PEM text with the
 * certificate's SHA-256 fingerprint. Names, validity and key are filled in before signing, since
 * the signature covers them, and the fingerprint is taken from the signed result. Smart pointers
 * own the OpenSSL objects, so any step may return early with an error text.
 */
#include "platform/linux/webrtc/certificate.h"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

namespace tovanta::platform::webrtc::gst {

namespace {

template <class T, void (*Free)(T*)>
struct OsslDeleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OsslDeleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO, BIO_free_all>>;

// Takes the oldest error off the calling thread's OpenSSL queue; later ones stay queued.
std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// write must return 1 on success. The memory belongs to the BIO, so the text is copied before the
// BIO is freed.
Result<std::string> to_pem(auto write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return fail(openssl_error());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

Result<Certificate> generate_ecdsa_certificate() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return fail("key pair: " + openssl_error());

  X509Ptr cert(X509_new());
  if (!cert) return fail("certificate: " + openssl_error());
  unsigned char serial_bytes[8];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return fail("certificate serial: " + openssl_error());
  // Clearing the top bit turns a first byte of F3 into 73; DER integers are signed.
  serial_bytes[0] &= 0x7f;  // a positive serial number
  std::unique_ptr<BIGNUM, OsslDeleter<BIGNUM, BN_free>> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  // Versions count from zero, so 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
    return fail("certificate serial: " + openssl_error());
  // Starting a day back lets a peer whose clock is slow accept it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("WebRTC"), -1, -1, 0);
  // Issuer equals subject in a self-signed certificate.
  X509_set_issuer_name(cert.get(), name);
  if (X509_set_pubkey(cert.get(), key.get()) != 1 || X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
    return fail("certificate signature: " + openssl_error());

  auto cert_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  if (!cert_pem) return fail("certificate encoding: " + cert_pem.error());
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  auto key_pem =
      to_pem([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  if (!key_pem) return fail("key encoding: " + key_pem.error());

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1) return fail("fingerprint: " + openssl_error());
  std::string fingerprint;
  // Bytes 0A FF become "0A:FF".
  for (unsigned int i = 0; i < length; ++i) fingerprint += fmt::format("{}{:02X}", i ? ":" : "", digest[i]);
  return Certificate{std::move(*cert_pem), std::move(*key_pem), std::move(fingerprint)};
}

}  // namespace tovanta::platform::webrtc::gst
