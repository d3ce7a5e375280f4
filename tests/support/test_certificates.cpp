/*
 * Generates a throwaway certificate set with OpenSSL on first use: two self-signed P-256 CAs and
 * three server identities, two issued by the first CA and one by the second, each kept as PEM
 * text. material() builds everything once in a function-local static. It writes only the first CA
 * to a file in a fresh temporary folder and deletes that folder when the static is destroyed at
 * process exit. OpenSSL objects are owned by unique_ptr with their free functions, and every
 * failed call throws through require().
 */
#include "support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace velm::testing {
namespace {

// Every name a test reaches through connect-to, so one server can stand in for
// the catalogue site, the code host, its content domain and a foreign host.
constexpr const char* production_names =
    "DNS:quor.example,DNS:github.com,DNS:*.githubusercontent.com,DNS:githubusercontent.com,"
    "DNS:evil.example,DNS:localhost,IP:127.0.0.1";

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// Turns any OpenSSL failure into an exception, so a test run stops instead of continuing with
// half-made credentials.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key make_key() {
    // EVP_EC_gen returns null on failure, and require turns that into a throw.
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    require(key != nullptr, "key generation failed");
    return key;
}

void add_extension(X509* certificate, X509V3_CTX& context, int nid, const char* value) {
    // The context supplies the issuer and subject that values such as "hash" and "keyid:always"
    // are computed from. X509_add_ext stores a copy and -1 appends it at the end, so the local
    // extension is freed here.
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "bad extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

struct Issuer {
    X509* certificate;
    EVP_PKEY* key;
};

// Issued by `issuer`, or self-signed when there is none (a CA).
Certificate make_certificate(EVP_PKEY* key, const char* common_name, const Issuer* issuer, const char* names) {
    Certificate certificate(X509_new(), X509_free);
    require(certificate != nullptr, "X509_new failed");
    X509* x = certificate.get();
    // Version value 2 means X.509 v3, which is needed to carry the extensions below.
    X509_set_version(x, 2);
    std::uint32_t serial = 0;
    require(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "RAND_bytes failed");
    // Shifting right by one keeps the random serial below 2^31, so it fits a positive long even
    // where long is 32 bits.
    ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(serial >> 1));
    // The certificate becomes valid one hour in the past, so a clock that is slightly behind still
    // accepts it, and lasts seven days.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* subject = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("velm tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    // A CA names itself as issuer. A server certificate takes its CA's subject, which is what
    // chain building matches against.
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer->certificate) : subject);

    X509V3_CTX context;
    // For a CA, the certificate itself is passed as the issuer. Its authority key identifier is
    // therefore read from its own subject key identifier, which is why that extension is added
    // first.
    X509V3_set_ctx(&context, issuer != nullptr ? issuer->certificate : x, x, nullptr, nullptr, 0);
    add_extension(x, context, NID_subject_key_identifier, "hash");
    add_extension(x, context, NID_authority_key_identifier, "keyid:always");
    // CAs get CA:TRUE and certificate-signing usage. Server certificates get CA:FALSE, serverAuth
    // and the subject alternative names that host-name checks compare against.
    if (issuer == nullptr) {
        add_extension(x, context, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(x, context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(x, context, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(x, context, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_extension(x, context, NID_ext_key_usage, "serverAuth");
        add_extension(x, context, NID_subject_alt_name, names);
    }
    // A self-signed certificate is signed with its own key, and an issued one with its issuer's
    // key.
    require(X509_sign(x, issuer != nullptr ? issuer->key : key, EVP_sha256()) > 0, "signing failed");
    return certificate;
}

std::string to_pem(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    require(PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM write failed");
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the string
    // before the BIO is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string to_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM write failed");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Each issued identity gets a fresh key of its own.
ServerCredentials issue(const Issuer& issuer, const char* common_name, const char* names) {
    Key key = make_key();
    Certificate certificate = make_certificate(key.get(), common_name, &issuer, names);
    return {to_pem(key.get()), to_pem(certificate.get())};
}

// Holds the three PEM identities and the trusted CA's file for the whole process. The CA keys and
// objects themselves live only inside the constructor.
struct Material {
    std::filesystem::path folder;
    std::filesystem::path ca_file;
    ServerCredentials trusted, wrong_host, untrusted_issuer;

    Material() {
        Key ca_key = make_key();
        Certificate ca = make_certificate(ca_key.get(), "velm test CA", nullptr, nullptr);
        Key other_ca_key = make_key();
        Certificate other_ca = make_certificate(other_ca_key.get(), "velm untrusted CA", nullptr, nullptr);
        const Issuer trusted_issuer{ca.get(), ca_key.get()};
        const Issuer stranger{other_ca.get(), other_ca_key.get()};
        // trusted and untrusted_issuer carry the same names, so a client refusing the second fails
        // on the chain alone. wrong_host has a good chain but lacks the expected names.
        trusted = issue(trusted_issuer, "quor.example", production_names);
        wrong_host = issue(trusted_issuer, "wrong.example", "DNS:wrong.example");
        untrusted_issuer = issue(stranger, "quor.example", production_names);

        std::string pattern = (std::filesystem::temp_directory_path() / "velm-test-ca-XXXXXX").string();
        require(mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
        folder = pattern;
        ca_file = folder / "ca.pem";
        // Only the trusted CA is written out. The other CA's certificate and key are freed when
        // the constructor ends, so nothing can be made to chain to it later.
        std::ofstream(ca_file, std::ios::binary) << to_pem(ca.get());
    }

    ~Material() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const Material& material() {
    // Initialising a function-local static is thread-safe in C++11 and later, so concurrent first
    // calls build the material once.
    static const Material made;
    return made;
}

}  // namespace

const std::filesystem::path& test_ca_file() { return material().ca_file; }

// Returns a copy of the stored PEM strings, so callers cannot alter the shared material.
ServerCredentials server_credentials(ServerIdentity identity) {
    switch (identity) {
        case ServerIdentity::Trusted: return material().trusted;
        case ServerIdentity::WrongHost: return material().wrong_host;
        case ServerIdentity::UntrustedIssuer: return material().untrusted_issuer;
    }
    // Reached only for a value outside the three enumerators, which falls back to the trusted
    // identity.
    return material().trusted;
}

}  // namespace velm::testing
