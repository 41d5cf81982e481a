#include "platform/net/win/CertificateCheck.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <cstdio>
#include <vector>

#include "platform/system/win/WideText.h"

namespace halvern::platform::detail {

namespace {

// SSL_EXTRA_CERT_CHAIN_POLICY_PARA's check flag that skips the name check
// (wininet.h's SECURITY_FLAG_IGNORE_CERT_CN_INVALID): addresses are matched
// here instead, against the certificate's IP entries.
constexpr DWORD kIgnoreCommonName = 0x00001000;

// Larger than any bundle of roots; a bigger file is not one.
constexpr LONGLONG kMaxPemFileSize = 64 * 1024 * 1024;

struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

struct LocalMemoryFree {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The binary form of an IP address text (4 or 16 bytes), empty for a name.
std::string AddressBytes(const std::string& host) {
  unsigned char address[16];
  if (inet_pton(AF_INET, host.c_str(), address) == 1) {
    return std::string(reinterpret_cast<char*>(address), 4);
  }
  if (inet_pton(AF_INET6, host.c_str(), address) == 1) {
    return std::string(reinterpret_cast<char*>(address), 16);
  }
  return {};
}

bool HasIpEntry(PCCERT_CONTEXT certificate, const std::string& address) {
  const CERT_INFO& info = *certificate->pCertInfo;
  const CERT_EXTENSION* names =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
  if (names == nullptr) return false;
  CERT_ALT_NAME_INFO* decoded = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, names->Value.pbData,
                           names->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                           &size)) {
    return false;
  }
  const std::unique_ptr<void, LocalMemoryFree> owned(decoded);
  for (DWORD i = 0; i < decoded->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = decoded->rgAltEntry[i];
    if (entry.dwAltNameChoice != CERT_ALT_NAME_IP_ADDRESS) continue;
    const std::string bytes(reinterpret_cast<const char*>(entry.IPAddress.pbData),
                            entry.IPAddress.cbData);
    if (bytes == address) return true;
  }
  return false;
}

// Everything the server may have sent (in the certificate's own store) and
// the extra roots, for the chain engine to find issuers in.
CertStore IssuerCandidates(PCCERT_CONTEXT certificate, HCERTSTORE extra_roots) {
  CertStore all(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!all) return nullptr;
  if (certificate->hCertStore != nullptr) {
    CertAddStoreToCollection(all.get(), certificate->hCertStore, 0, 0);
  }
  if (extra_roots != nullptr) CertAddStoreToCollection(all.get(), extra_roots, 0, 0);
  return all;
}

Chain BuildChain(PCCERT_CONTEXT certificate, HCERTSTORE extra_roots, std::string& failure) {
  const CertStore candidates = IssuerCandidates(certificate, extra_roots);
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, candidates.get(), &para, 0, nullptr,
                               &chain)) {
    failure = "cannot build the certificate chain: " + win::SystemErrorText(GetLastError());
    return nullptr;
  }
  return Chain(chain);
}

// The chain ends in a self-signed root that is one of the extra roots.
bool EndsInExtraRoot(const CERT_CHAIN_CONTEXT& chain, HCERTSTORE extra_roots) {
  if (extra_roots == nullptr || chain.cChain == 0) return false;
  const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
  if (simple.cElement == 0 || (chain.TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN)) {
    return false;
  }
  PCCERT_CONTEXT root = simple.rgpElement[simple.cElement - 1]->pCertContext;
  const CertContext found(CertFindCertificateInStore(extra_roots, X509_ASN_ENCODING, 0,
                                                     CERT_FIND_EXISTING, root, nullptr));
  return found != nullptr;
}

// Which certificate of the chain is out of its validity period, and how.
CertificateVerdict ValidityVerdict(const CERT_CHAIN_CONTEXT& chain) {
  const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
  for (DWORD i = 0; i < simple.cElement; ++i) {
    const LONG when =
        CertVerifyTimeValidity(nullptr, simple.rgpElement[i]->pCertContext->pCertInfo);
    if (when < 0) return {CertificateFault::kNotYetValid, "certificate is not yet valid"};
    if (when > 0) break;
  }
  return {CertificateFault::kExpired, "certificate has expired"};
}

CertificateVerdict NotTrusted(std::string reason) {
  return {CertificateFault::kNotTrusted, std::move(reason)};
}

std::string UntrustedRootText(const CERT_CHAIN_CONTEXT& chain) {
  return chain.cChain > 0 && chain.rgpChain[0]->cElement == 1
             ? "self-signed certificate"
             : "self-signed certificate in certificate chain";
}

// The chain's own faults, in OpenSSL's words; no fault when it has none.
// The chain is judged here and not by the policy check alone: Wine's SSL
// policy passes a chain that ends below any root.
CertificateVerdict ChainVerdict(const CERT_CHAIN_CONTEXT& chain, bool root_is_extra) {
  DWORD faults = chain.TrustStatus.dwErrorStatus;
  // Revocation is not asked for, so its status is unknown by design.
  faults &= ~(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (root_is_extra) faults &= ~CERT_TRUST_IS_UNTRUSTED_ROOT;
  if (faults == 0) return {};
  if (faults & CERT_TRUST_IS_PARTIAL_CHAIN) {
    return NotTrusted("unable to get local issuer certificate");
  }
  if (faults & CERT_TRUST_IS_UNTRUSTED_ROOT) return NotTrusted(UntrustedRootText(chain));
  if (faults & CERT_TRUST_IS_NOT_TIME_VALID) return ValidityVerdict(chain);
  if (faults & CERT_TRUST_IS_REVOKED) return NotTrusted("certificate revoked");
  if (faults & CERT_TRUST_IS_NOT_SIGNATURE_VALID) {
    return NotTrusted("certificate signature failure");
  }
  if (faults & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) {
    return NotTrusted("unsupported certificate purpose");
  }
  if (faults & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) return NotTrusted("invalid CA certificate");
  char text[64];
  std::snprintf(text, sizeof text, "certificate verify failed (chain status 0x%08lX)",
                static_cast<unsigned long>(faults));
  return NotTrusted(text);
}

// The reason for a failed policy check, in OpenSSL's words where they exist.
CertificateVerdict PolicyVerdict(DWORD error, const CERT_CHAIN_CONTEXT& chain, bool by_address) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return {CertificateFault::kNameMismatch,
              by_address ? "IP address mismatch" : "hostname mismatch"};
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return NotTrusted(UntrustedRootText(chain));
    case static_cast<DWORD>(CERT_E_CHAINING):
      return NotTrusted("unable to get local issuer certificate");
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return ValidityVerdict(chain);
    case static_cast<DWORD>(CERT_E_REVOKED):
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return NotTrusted("certificate revoked");
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return NotTrusted("unsupported certificate purpose");
    default:
      return NotTrusted(win::SystemErrorText(error));
  }
}

// The whole file (UTF-8 path); false with `failure` set when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& failure) {
  const HANDLE file = CreateFileW(win::Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    failure = win::SystemErrorText(GetLastError());
    return false;
  }
  const std::unique_ptr<void, decltype(&CloseHandle)> owned(file, &CloseHandle);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart > kMaxPemFileSize) {
    failure = "not a PEM file of certificates";
    return false;
  }
  content.resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  if (!content.empty() &&
      (!ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr) ||
       got != content.size())) {
    failure = win::SystemErrorText(GetLastError());
    return false;
  }
  return true;
}

}  // namespace

CertStore LoadPemCertificates(const std::string& path, std::string& failure) {
  std::string pem;
  if (!ReadWholeFile(path, pem, failure)) return nullptr;
  CertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) {
    failure = win::SystemErrorText(GetLastError());
    return nullptr;
  }
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  int loaded = 0;
  for (size_t begin = pem.find(kBegin); begin != std::string::npos;
       begin = pem.find(kBegin, begin)) {
    const size_t end = pem.find(kEnd, begin);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(begin, end + kEnd.size() - begin);
    begin = end + kEnd.size();
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      ++loaded;
    }
  }
  if (loaded == 0) {
    failure = "no certificate in it";
    return nullptr;
  }
  return store;
}

std::string CertificateNameText(const CERT_NAME_BLOB& name) {
  constexpr DWORD kForm = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  auto* blob = const_cast<CERT_NAME_BLOB*>(&name);
  const DWORD size = CertNameToStrW(X509_ASN_ENCODING, blob, kForm, nullptr, 0);
  if (size <= 1) return {};
  std::wstring text(size, L'\0');
  CertNameToStrW(X509_ASN_ENCODING, blob, kForm, text.data(), size);
  text.resize(size - 1);
  return win::WideToUtf8(text);
}

std::string CheckServerCertificate(PCCERT_CONTEXT certificate, const std::string& name,
                                   HCERTSTORE extra_roots) {
  return JudgeServerCertificate(certificate, name, extra_roots, false).reason;
}

CertificateVerdict JudgeServerCertificate(PCCERT_CONTEXT certificate, const std::string& name,
                                          HCERTSTORE extra_roots, bool only_extra_roots) {
  std::string failure;
  const Chain chain = BuildChain(certificate, extra_roots, failure);
  if (!chain) return NotTrusted(failure);
  const std::string address = AddressBytes(name);
  std::wstring wide_name = win::Utf8ToWide(name);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = address.empty() ? 0 : kIgnoreCommonName;
  ssl.pwszServerName = wide_name.data();
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  para.pvExtraPolicyPara = &ssl;
  const bool root_is_extra = EndsInExtraRoot(*chain, extra_roots);
  CertificateVerdict verdict = ChainVerdict(*chain, root_is_extra);
  if (verdict.fault != CertificateFault::kNone) return verdict;
  if (only_extra_roots && !root_is_extra) return NotTrusted(UntrustedRootText(*chain));
  if (root_is_extra) para.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &para, &status)) {
    return NotTrusted("cannot check the certificate chain: " +
                      win::SystemErrorText(GetLastError()));
  }
  if (status.dwError != 0) return PolicyVerdict(status.dwError, *chain, !address.empty());
  if (!address.empty() && !HasIpEntry(certificate, address)) {
    return {CertificateFault::kNameMismatch, "IP address mismatch"};
  }
  return {};
}

}  // namespace halvern::platform::detail
