#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <memory>
#include <string>

namespace halvern::platform::detail {

struct CertStoreClose {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using CertStore = std::unique_ptr<void, CertStoreClose>;

struct CertContextFree {
  void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
using CertContext = std::unique_ptr<const CERT_CONTEXT, CertContextFree>;

// Reads the certificates of a PEM file (UTF-8 path) into a memory store: the
// roots a user trusts besides the system's. Null with `failure` set when the
// file cannot be read or holds no certificate.
CertStore LoadPemCertificates(const std::string& path, std::string& failure);

// A certificate's subject or issuer as "CN=..., O=..." (UTF-8, the most
// specific part first, as OpenSSL prints it); "" when Windows cannot print it.
std::string CertificateNameText(const CERT_NAME_BLOB& name);

// Checks the server's certificate the way a TLS client must: a chain from it
// (with the intermediates the server sent, which live in its store) up to a
// root of the Windows certificate store or of `extra_roots` (may be null),
// every certificate of it valid now and fit for a TLS server, and the
// certificate issued for `name` (a DNS name, or an IPv4/IPv6 address without
// brackets, matched against the certificate's IP entries). Revocation is not
// checked. Returns the empty text when all holds, else the reason, in the
// words OpenSSL uses for the same failure where there is one.
std::string CheckServerCertificate(PCCERT_CONTEXT certificate, const std::string& name,
                                   HCERTSTORE extra_roots);

// What a failed check of CheckServerCertificate found wrong.
enum class CertificateFault {
  kNone,
  kNotTrusted,    // no chain to a trusted root, or a certificate of it unfit
  kNameMismatch,  // not issued for the name
  kExpired,       // a certificate of the chain is past its end date
  kNotYetValid,   // a certificate of the chain is before its start date
};

struct CertificateVerdict {
  CertificateFault fault = CertificateFault::kNone;
  std::string reason;  // as CheckServerCertificate words it; empty when all holds
};

// CheckServerCertificate with what failed told apart. With
// `only_extra_roots` the chain must end in one of `extra_roots`: a root of
// the Windows store does not count then.
CertificateVerdict JudgeServerCertificate(PCCERT_CONTEXT certificate, const std::string& name,
                                          HCERTSTORE extra_roots, bool only_extra_roots);

}  // namespace halvern::platform::detail
