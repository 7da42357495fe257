// auth_none.cpp - the null authenticator and the opaque_auth routine (prefix authnone_, xdr_).
//
// One shared AUTH with flavour 0 credential and verifier; its 16-byte encoding (flavour and
// zero length, twice) is built at compile time and copied into every call. It holds no
// mutable state, so sharing it between threads needs no lock.
#include <cstring>

#include "rpc/auth.h"

namespace vtr {

const opaque_auth g_nullAuth{};

bool_t xdr_opaque_auth(XDR* x, opaque_auth* a) {
  if (!xdr_enum(x, &a->oa_flavor)) return 0;
  return xdr_bytes(x, &a->oa_base, &a->oa_length, MAX_AUTH_BYTES);
}

namespace {

// {AUTH_NONE, 0} {AUTH_NONE, 0}: all zero bytes.
constexpr char kNoneMarshalled[16] = {};

void noneNextVerf(AUTH*) {}

bool_t noneMarshal(AUTH*, XDR* x) {
  return x->x_ops->x_putbytes(x, kNoneMarshalled, sizeof kNoneMarshalled);
}

bool_t noneValidate(AUTH*, opaque_auth*) {
  return 1;
}
bool_t noneRefresh(AUTH*) {
  return 0;
}
void noneDestroy(AUTH*) {}

constexpr auth_ops kNoneOps = {noneNextVerf, noneMarshal, noneValidate, noneRefresh, noneDestroy};

AUTH g_none{{}, {}, &kNoneOps, nullptr};

}  // namespace

AUTH* authnone_create() {
  return &g_none;
}

}  // namespace vtr
