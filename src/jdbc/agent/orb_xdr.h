// orb_xdr.h - the wire form of program 300273 version 1, the Java-side call protocol
// (prefixes orb_, xdr_): its scrambled strings, the Parameter and ColDesc records, and the
// arrays of texts, parameters and descriptions.
//
// Wire items are XDR words: a long is one signed 32-bit word; a short is one word holding a
// sign-extended 16-bit value (decoding keeps the low 16 bits); a bool is one word, sent as
// 1 for any non-zero value. A string is orb_XdrString: the scrambled text in the protocol's
// cstring form (a word n: 0 for absent, else length + 1, then the characters padded to a
// word). An empty text travels as absent and arrives as absent.
//
// The byte scramble (keyless and reversible; scrambling, not encryption): a text of n
// bytes, none of them zero, keeps its length and has its byte order reversed; with a
// running sum s (uint32_t, starting at n), plain byte i (from 0) becomes
// ((byte - 1) + (s * (i + 1)) mod 255) mod 255 + 1, and then s grows by the plain byte taken
// as a signed 8-bit value. kOrbScrambleModulus (255) is the only modulus that keeps every
// scrambled byte non-zero and maps the 255 non-zero values one to one; every client and
// server of the program uses it.
//
// Arrays: a long count, then the elements (texts, or optional records: a bool "present"
// and the record). A count above XDR_MAXARRAY (65535) fails before anything is allocated;
// storage grows as elements arrive, with the non-exiting allocator, so a count the data
// does not back costs nothing. A failed decode leaves every pointer null or owning: the
// free pass (the same routine in XDR_FREE mode, or xdr_free) releases all of it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "jdbc/capi.h"
#include "rpc/xdr.h"

namespace vtr {

inline constexpr uint32_t RPC_JDBC_PROGRAM = 300273;
inline constexpr uint32_t RPC_JDBC_VERSION = 1;
inline constexpr uint32_t RPC_JDBC_FIRST_PROC = 1;
inline constexpr uint32_t RPC_JDBC_LAST_PROC = 40;
// Accept status of a procedure number this program does not serve (its own value; the
// standard "procedure unavailable" 3 is not used by program 300273).
inline constexpr int32_t ORB_STATUS_NOPROC = 10;

inline constexpr uint32_t kOrbScrambleModulus = 255;
// Longest text one string carries (the cstring form's 16-bit count less its terminator).
inline constexpr uint32_t kOrbMaxText = 65534;

// The scramble of n plain bytes (none zero) into out (n bytes), and back. The same pointer
// may not be given for both.
void orb_Scramble(const unsigned char* plain, size_t n, unsigned char* out);
void orb_Unscramble(const unsigned char* scrambled, size_t n, unsigned char* out);
std::string orb_ScrambleText(const std::string& plain);
std::string orb_UnscrambleText(const std::string& scrambled);

// One scrambled string. Decoding allocates the plain text (ut_TryCalloc; the caller frees
// it with ut_Free); an absent or empty text decodes to null. Encoding sends null and ""
// alike as absent and fails for a text longer than kOrbMaxText. Freeing releases *text.
bool_t orb_XdrString(XDR* xdrs, char** text);

// The records, in their wire order (Parameter: 4 items; ColDesc: 19 items).
bool_t xdr_Parameter(XDR* xdrs, Parameter* record);
bool_t xdr_ColDesc(XDR* xdrs, ColDesc* record);

// Arrays as the dispatcher and the clients hold them.
struct OrbTextArray {
  uint32_t count = 0;
  char** items = nullptr;  // count texts, each owned or null
};
struct OrbParamArray {
  uint32_t count = 0;
  Parameter** items = nullptr;  // count records, each owned or null (not bound)
};
struct OrbColDescArray {
  uint32_t count = 0;
  ColDesc** items = nullptr;  // count records, each owned or null
};
bool_t orb_XdrTextArray(XDR* xdrs, OrbTextArray* array);
bool_t orb_XdrParamArray(XDR* xdrs, OrbParamArray* array);
bool_t orb_XdrColDescArray(XDR* xdrs, OrbColDescArray* array);

}  // namespace vtr
