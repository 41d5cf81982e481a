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

// Checks the server's certificate the way a TLS client must: a chain from it
// (with the intermediates the server sent, which live in its store) up to a
// root of the Windows certificate store or of `extra_roots` (may be null),
// every certificate of it valid now and fit for a TLS server, and the
// certificate issued for `host` (a DNS name, or an IPv4/IPv6 address matched
// against the certificate's IP entries; brackets allowed). Revocation is not
// checked. Returns the empty text when all holds, else the reason, in the
// words OpenSSL uses for the same failure where there is one.
std::string CheckServerCertificate(PCCERT_CONTEXT certificate, const std::string& host,
                                   HCERTSTORE extra_roots);

// The system's text for a Windows or SSPI error code, without the final
// period and line end; "error 0x…" when the system has none.
std::string SystemErrorText(DWORD code);

// UTF-8 to UTF-16 for the wide Windows calls.
std::wstring WideText(const std::string& text);

}  // namespace halvern::platform::detail
