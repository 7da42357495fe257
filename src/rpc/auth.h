// auth.h - RPC authenticators, credentials and the null authenticator (prefix auth, xdr_).
//
// A credential or verifier is an opaque_auth: a flavour word and a body of at most
// MAX_AUTH_BYTES bytes. The client side holds an AUTH: its credential, its verifier and the
// operations that put them into a call and check the verifier of a reply. Only the null
// authenticator is built here: one shared instance, both flavour 0 with an empty body,
// encoded once (16 bytes) and copied into every call; it validates every verifier and can
// never be refreshed. It is never changed after its first use, so threads may share it.
#pragma once
#include <cstdint>

#include "rpc/xdr.h"

namespace vtr {

constexpr uint32_t MAX_AUTH_BYTES = 400;

// Authentication flavours.
enum auth_flavor : int32_t { AUTH_NONE = 0, AUTH_UNIX = 1, AUTH_SHORT = 2, AUTH_DES = 3 };

// Why authentication failed (the reason word of a denied reply).
enum auth_stat : int32_t {
  AUTH_OK = 0,
  AUTH_BADCRED = 1,       // bad credential (seal broken)
  AUTH_REJECTEDCRED = 2,  // client must begin a new session
  AUTH_BADVERF = 3,       // bad verifier
  AUTH_REJECTEDVERF = 4,  // verifier expired or replayed
  AUTH_TOOWEAK = 5,       // rejected for security reasons
  AUTH_INVALIDRESP = 6,   // bogus response verifier
  AUTH_FAILED = 7,        // reason unknown
};

// Flavour and body. On decoding, a null oa_base gets an allocated body (ut_TryCalloc, release
// with ut_Free or the free pass); a non-null oa_base must hold MAX_AUTH_BYTES bytes.
struct opaque_auth {
  int32_t oa_flavor = AUTH_NONE;
  char* oa_base = nullptr;
  uint32_t oa_length = 0;
};

// Flavour word, then the body as counted bytes of at most MAX_AUTH_BYTES.
bool_t xdr_opaque_auth(XDR* xdrs, opaque_auth* auth);

struct AUTH;
struct auth_ops {
  void (*ah_nextverf)(AUTH* auth);
  bool_t (*ah_marshal)(AUTH* auth, XDR* xdrs);               // encode credential and verifier
  bool_t (*ah_validate)(AUTH* auth, opaque_auth* verifier);  // check a reply's verifier
  bool_t (*ah_refresh)(AUTH* auth);
  void (*ah_destroy)(AUTH* auth);
};

struct AUTH {
  opaque_auth ah_cred;
  opaque_auth ah_verf;
  const auth_ops* ah_ops = nullptr;
  void* ah_private = nullptr;
};

inline void auth_nextverf(AUTH* a) {
  a->ah_ops->ah_nextverf(a);
}
inline bool_t auth_marshal(AUTH* a, XDR* x) {
  return a->ah_ops->ah_marshal(a, x);
}
inline bool_t auth_validate(AUTH* a, opaque_auth* v) {
  return a->ah_ops->ah_validate(a, v);
}
inline bool_t auth_refresh(AUTH* a) {
  return a->ah_ops->ah_refresh(a);
}
inline void auth_destroy(AUTH* a) {
  a->ah_ops->ah_destroy(a);
}

// The shared null authenticator (never null; destroying it does nothing).
AUTH* authnone_create();

// The null credential / verifier {AUTH_NONE, empty} as a value (servers answer it).
extern const opaque_auth g_nullAuth;

}  // namespace vtr
