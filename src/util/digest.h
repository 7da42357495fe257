// digest.h - salted digests of secrets over the system's crypt(3) (prefix ut_).
//
// A secret that must be checked later is kept only as its digest text: crypt_r's output
// under a fresh salt of the library's preferred method, the salt bytes drawn by the library
// from the operating system's random source. The text carries its method and salt, so a
// digest made earlier by any method the library still offers ("$y$...", "$6$...") checks.
// Comparisons run over the whole text and never stop at the first differing byte. Nothing
// here ends the process: no memory or no randomness is a false answer.
#pragma once
#include <cstddef>
#include <string_view>

namespace vtr {

// The room a digest text takes, its terminating zero included.
inline constexpr size_t kUtDigestSize = 384;

// What a digest is kept for. Stored: written to a file, where a stolen copy may be attacked
// at leisure: the library's preferred, deliberately slow method (a tenth of a second).
// InMemory: held by a running process only for its lifetime, checked on a hot path (each
// connect that joins a shared database): a salted method at its lowest cost (about 1 ms).
enum class UtDigestUse { Stored, InMemory };

// Writes the digest of secret (null: the empty one) under a new salt into out (size bytes,
// at least kUtDigestSize for every method); false, with out emptied, when the library,
// the random source or memory fails.
bool ut_MakeDigest(const char* secret, char* out, size_t size,
                   UtDigestUse use = UtDigestUse::Stored);
// Whether text is a digest the library can check (a setting it accepts).
bool ut_IsDigest(const char* text);
// Whether secret (null: the empty one) has the digest text digest; false for a text that
// is no digest.
bool ut_DigestMatches(const char* digest, const char* secret);
// Whether two byte strings are equal, without stopping at the first difference.
bool ut_SameSecret(std::string_view a, std::string_view b);

}  // namespace vtr
