// SPDX-License-Identifier: Apache-2.0
// Checking a jar's signature: the archive read with libzip, the manifest and signature file
// with the jar format's own rules, the PKCS #7 block and the digests with OpenSSL's libcrypto
// (see the header).
#include "JarSignature.h"

#include <Linux/UniqueFd.h>

#include <glib.h>
#include <map>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <set>
#include <string_view>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace keychain {
namespace {

// Past this an entry (the manifest, a signature file or block) is not read whole.
constexpr zip_uint64_t kMaxMetaBytes = 16 << 20;

// Owns the libzip handle. zip_discard closes the archive without writing anything back. Because
// zip_fdopen took over the duplicated descriptor, discarding the archive also closes that
// descriptor.
struct Archive {
    zip_t* zip = nullptr;
    ~Archive() {
        if (zip) zip_discard(zip);
    }
};

// Reads an entry whole (at most limit bytes) or feeds it to a digest.
bool readEntry(zip_t* zip, zip_uint64_t index, std::string* whole, EVP_MD_CTX* digest,
               zip_uint64_t limit) {
    // An entry whose size libzip cannot report is refused in both modes, so whole reads always
    // have a declared size to check against the limit.
    zip_stat_t stat;
    if (zip_stat_index(zip, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return false;
    // Uses the declared size from the archive's directory, so an oversized manifest fails before
    // any byte is read. The running check in the loop still applies if the data turns out longer
    // than declared.
    if (whole && stat.size > limit) return false;
    zip_file_t* file = zip_fopen_index(zip, index, 0);
    if (!file) return false;
    // The entry is read in 64 KiB chunks. In digest mode no copy is kept, so an entry of any size
    // is hashed in constant memory and the limit is not consulted.
    char buffer[65536];
    zip_int64_t got;
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) {
        if (whole) {
            if (whole->size() + static_cast<size_t>(got) > limit) {
                zip_fclose(file);
                return false;
            }
            whole->append(buffer, static_cast<size_t>(got));
        }
        // A failed digest update sets got to -1, so the loop stops and the result is failure, the
        // same as a negative zip_fread (read error).
        if (digest && EVP_DigestUpdate(digest, buffer, static_cast<size_t>(got)) != 1) got = -1;
        if (got < 0) break;
    }
    // Success needs the loop to end on got == 0 (end of data) and the close to succeed. A read
    // error or digest failure leaves got negative.
    return zip_fclose(file) == 0 && got == 0;
}

// Folds ASCII letters only, through g_ascii_toupper. Other bytes pass unchanged, and no locale
// affects the comparison.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = g_ascii_toupper(c);
    return out;
}

// Accepts only the SHA-2 names, case aside. For example, "sha-256" gives EVP_sha256, while "SHA1"
// or "MD5" give null, so attributes using them are passed over.
const EVP_MD* digestNamed(std::string_view name) {
    std::string up = upper(name);
    if (up == "SHA-256") return EVP_sha256();
    if (up == "SHA-384") return EVP_sha384();
    if (up == "SHA-512") return EVP_sha512();
    return nullptr;
}

// A manifest or signature file: sections of "Name: value" lines (a line that starts with a
// space goes on with the one before), separated by empty lines; the first is the main one.
using Section = std::vector<std::pair<std::string, std::string>>;

// Starts with one empty main section. For example, "Manifest-Version: 1.0\r\n\r\nName:
// a.class\r\nSHA-256-Digest: x\r\n" yields two sections: the main one and one for a.class.
std::optional<std::vector<Section>> readSections(std::string_view text) {
    std::vector<Section> sections(1);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // A line ends with CR LF, LF or CR.
        at = end;
        // CR immediately followed by LF is taken as one terminator, so "a\r\nb" gives lines "a"
        // and "b" with no empty line between. A lone CR or LF also ends a line.
        if (at < text.size() && text[at] == '\r') {
            ++at;
            if (at < text.size() && text[at] == '\n') ++at;
        } else if (at < text.size()) {
            ++at;
        }
        if (line.empty()) {
            // A new section opens only when the current one has attributes. Blank lines at the
            // start, or several blank lines in a row, therefore never produce empty sections.
            if (!sections.back().empty()) sections.emplace_back();
            continue;
        }
        // A continuation line is appended to the previous value without its leading space: "Name:
        // lo" then " ng.class" gives "long.class". A continuation with nothing before it in its
        // section makes the whole text unreadable.
        if (line.front() == ' ') {
            if (sections.back().empty()) return std::nullopt;
            sections.back().back().second.append(line.substr(1));
            continue;
        }
        // Splits at the first ": ". A line without one, such as "Name:x", or with an empty name
        // fails the whole parse.
        size_t colon = line.find(": ");
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        sections.back().emplace_back(std::string(line.substr(0, colon)),
                                     std::string(line.substr(colon + 2)));
    }
    // Drops the section opened by a trailing blank line. Text with no attributes at all yields an
    // empty vector, which both callers refuse.
    if (sections.back().empty()) sections.pop_back();
    return sections;
}

// Matches the whole name case-insensitively, and the first match wins. The pointer refers into the
// section and is valid only while that section lives.
const std::string* attribute(const Section& section, std::string_view name) {
    for (const auto& [key, value] : section)
        if (key.size() == name.size() &&
            g_ascii_strncasecmp(key.c_str(), name.data(), name.size()) == 0)
            return &value;
    return nullptr;
}

// The first "ALG<suffix>: base64" attribute with an algorithm strong enough, decoded.
std::optional<std::pair<const EVP_MD*, std::string>> digestAttribute(const Section& section,
                                                                     std::string_view suffix) {
    // Keys are scanned in order. A key matches when it is longer than the suffix and ends with it,
    // case aside; the part before the suffix is the algorithm. For example, "SHA-256-Digest" with
    // suffix "-Digest" gives "SHA-256".
    for (const auto& [key, value] : section) {
        // Attribute names are case-insensitive.
        if (key.size() <= suffix.size() || !upper(key).ends_with(upper(suffix))) continue;
        const EVP_MD* md = digestNamed(std::string_view(key).substr(0, key.size() - suffix.size()));
        // An unknown or weak algorithm, such as "SHA1-Digest", is skipped, so a later SHA-2
        // attribute in the same section can still be used.
        if (!md) continue;
        gsize length = 0;
        guchar* bytes = g_base64_decode(value.c_str(), &length);
        std::string decoded(reinterpret_cast<char*>(bytes), length);
        g_free(bytes);
        // The decoded value must be exactly the digest's size (32 bytes for SHA-256, 64 for
        // SHA-512). The first SHA-2 attribute decides: if its length is wrong, the result is none
        // and later attributes are not tried.
        if (decoded.size() != static_cast<size_t>(EVP_MD_get_size(md))) return std::nullopt;
        return std::pair{md, std::move(decoded)};
    }
    return std::nullopt;
}

// One-shot digest of the bytes. On failure it returns an empty string, which cannot equal any
// decoded digest, since those always have the algorithm's nonzero size.
std::string digestOf(const EVP_MD* md, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr) != 1) return {};
    return std::string(reinterpret_cast<char*>(out), length);
}

// The signature's own files, which the manifest does not list: directly in META-INF, the
// manifest, signature files and blocks, and SIG-* files.
bool signatureFile(const std::string& name) {
    std::string up = upper(name);
    // Only names directly inside META-INF qualify. Searching for '/' from index 9, just past
    // "META-INF/", rejects "META-INF/x/a.SF". Case folding means "meta-inf/manifest.mf" also
    // counts.
    if (!up.starts_with("META-INF/") || up.find('/', 9) != std::string::npos) return false;
    return up == "META-INF/MANIFEST.MF" || up.starts_with("META-INF/SIG-") || up.ends_with(".SF") ||
           up.ends_with(".RSA") || up.ends_with(".DSA") || up.ends_with(".EC");
}

// The certificate that signed the signature file with the block; none when it did not.
std::optional<std::array<uint8_t, 32>> blockSigner(const std::string& block,
                                                   const std::string& signatureFile) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(block.data());
    // Parses the DER block. A block that is not PKCS #7 gives no signer.
    PKCS7* p7 = d2i_PKCS7(nullptr, &at, static_cast<long>(block.size()));
    if (!p7) return std::nullopt;
    std::optional<std::array<uint8_t, 32>> found;
    // The signature file's bytes are the detached content that PKCS7_verify checks the signature
    // against.
    BIO* content = BIO_new_mem_buf(signatureFile.data(), static_cast<int>(signatureFile.size()));
    // PKCS7_NOVERIFY skips chain verification, so this store stays empty. It is passed only
    // because PKCS7_verify takes one.
    X509_STORE* store = X509_STORE_new();
    STACK_OF(PKCS7_SIGNER_INFO)* infos =
        PKCS7_type_is_signed(p7) ? PKCS7_get_signer_info(p7) : nullptr;
    // Requires exactly one SignerInfo, and its digest algorithm must be SHA-256, -384 or -512. A
    // block signed with SHA-1 yields no signer even if the signature itself is valid.
    bool strong = infos && sk_PKCS7_SIGNER_INFO_num(infos) == 1;
    if (strong) {
        X509_ALGOR* digest = nullptr;
        PKCS7_SIGNER_INFO_get0_algs(sk_PKCS7_SIGNER_INFO_value(infos, 0), nullptr, &digest,
                                    nullptr);
        int nid = digest ? OBJ_obj2nid(digest->algorithm) : NID_undef;
        strong = nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
    }
    if (strong && content && store &&
        PKCS7_verify(p7, nullptr, store, content, nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) == 1) {
        // The signer certificates belong to p7. Only the stack is freed below, and exactly one
        // signer is required.
        STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
        if (signers && sk_X509_num(signers) == 1) {
            unsigned char* der = nullptr;
            // i2d_X509 allocates der because it starts null. The SHA-256 of that DER encoding is
            // the value returned as JarSigner::certificate.
            int length = i2d_X509(sk_X509_value(signers, 0), &der);
            if (length > 0) {
                std::string hash =
                    digestOf(EVP_sha256(), std::string_view(reinterpret_cast<char*>(der), length));
                // The size check guarantees that exactly 32 bytes are copied into the array.
                if (hash.size() == 32) {
                    found.emplace();
                    std::copy(hash.begin(), hash.end(), found->begin());
                }
            }
            OPENSSL_free(der);
        }
        sk_X509_free(signers);
    }
    // Reached on every path once p7 exists. The OpenSSL free functions accept null for objects
    // that failed to allocate.
    X509_STORE_free(store);
    BIO_free(content);
    PKCS7_free(p7);
    return found;
}

} // namespace

std::optional<JarSigner> jarSigner(int fd) {
    // Duplicates the descriptor so libzip can own and close its own copy while the caller's
    // descriptor stays open.
    linuxsys::UniqueFd copy(::dup(fd));
    if (!copy.valid()) return std::nullopt;
    Archive archive;
    int error = 0;
    // ZIP_CHECKCONS asks libzip for extra consistency checks of the archive's structure, so an
    // inconsistent archive fails to open.
    archive.zip = zip_fdopen(copy.get(), ZIP_CHECKCONS, &error);
    if (!archive.zip) return std::nullopt;
    copy.release(); // the archive's now, closed with it
    zip_t* zip = archive.zip;

    // The entries by name (none twice), the manifest, and the one signature file and block.
    zip_int64_t count = zip_get_num_entries(zip, 0);
    std::map<std::string, zip_uint64_t> entries;
    std::optional<zip_uint64_t> manifest;
    std::vector<std::pair<std::string, zip_uint64_t>> signatureFiles, blocks;
    for (zip_int64_t i = 0; i < count; ++i) {
        // ZIP_FL_ENC_RAW returns the name bytes as stored, with no encoding conversion, so they
        // are compared byte for byte with the manifest's Name values.
        const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw) return std::nullopt;
        std::string name(raw);
        // A name that appears twice makes the jar count as unsigned, so each listed name maps to
        // exactly one entry to check.
        if (!entries.emplace(name, i).second) return std::nullopt;
        if (!signatureFile(name)) continue;
        std::string up = upper(name);
        // Base name for pairing a signature file with its block. For example, "META-INF/CERT.SF"
        // and "META-INF/CERT.RSA" both give "META-INF/CERT".
        std::string base = up.substr(0, up.rfind('.'));
        if (up == "META-INF/MANIFEST.MF")
            manifest = i;
        else if (up.ends_with(".SF"))
            signatureFiles.emplace_back(base, i);
        else if (!up.starts_with("META-INF/SIG-"))
            blocks.emplace_back(base, i);
    }
    // Needs the manifest plus exactly one .SF and one block with the same base name. A second
    // signer's files, or CERT.SF paired with OTHER.RSA, fail.
    if (!manifest || signatureFiles.size() != 1 || blocks.size() != 1 ||
        blocks[0].first != signatureFiles[0].first)
        return std::nullopt;

    std::string manifestText, signatureText, blockBytes;
    // All three entries are read whole, each under the 16 MiB bound, before any verification
    // begins.
    if (!readEntry(zip, *manifest, &manifestText, nullptr, kMaxMetaBytes) ||
        !readEntry(zip, signatureFiles[0].second, &signatureText, nullptr, kMaxMetaBytes) ||
        !readEntry(zip, blocks[0].second, &blockBytes, nullptr, kMaxMetaBytes))
        return std::nullopt;

    // The block signs the signature file; the signature file, the whole manifest.
    auto certificate = blockSigner(blockBytes, signatureText);
    if (!certificate) return std::nullopt;
    auto signature = readSections(signatureText);
    if (!signature || signature->empty()) return std::nullopt;
    // Taken from the signature file's main section, for example "SHA-256-Digest-Manifest:
    // <base64>". It is compared with the digest of the manifest's exact bytes.
    auto manifestDigest = digestAttribute(signature->front(), "-Digest-Manifest");
    if (!manifestDigest || digestOf(manifestDigest->first, manifestText) != manifestDigest->second)
        return std::nullopt;

    // The manifest, each entry's digest.
    auto sections = readSections(manifestText);
    if (!sections || sections->empty()) return std::nullopt;
    std::map<std::string, std::pair<const EVP_MD*, std::string>> digests;
    // Starts at index 1 to skip the manifest's main section. A section without a Name or a usable
    // digest is ignored. A later section with the same Name replaces an earlier one.
    for (size_t s = 1; s < sections->size(); ++s) {
        const std::string* name = attribute((*sections)[s], "Name");
        auto digest = digestAttribute((*sections)[s], "-Digest");
        if (name && digest) digests[*name] = std::move(*digest);
    }
    // Every archive entry except directories (names ending in '/') and the signature's own files
    // must be listed. Names the manifest lists that are not in the archive are not looked at.
    for (const auto& [name, index] : entries) {
        if (name.ends_with("/") || signatureFile(name)) continue;
        auto listed = digests.find(name);
        if (listed == digests.end()) return std::nullopt;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        bool read = context && EVP_DigestInit_ex(context, listed->second.first, nullptr) == 1 &&
                    readEntry(zip, index, nullptr, context, 0);
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Finishing runs only if everything before it succeeded. EVP_MD_CTX_free is reached on
        // every path, including when the context failed to allocate.
        read = read && EVP_DigestFinal_ex(context, out, &length) == 1;
        EVP_MD_CTX_free(context);
        if (!read ||
            std::string_view(reinterpret_cast<char*>(out), length) != listed->second.second)
            return std::nullopt;
    }
    // The name comes from the manifest's main section, whose bytes were covered by the signed
    // manifest digest. It is empty when there is no Main-Class.
    const std::string* mainClass = attribute(sections->front(), "Main-Class");
    return JarSigner{*certificate, mainClass ? *mainClass : std::string()};
}

} // namespace keychain
