// rpc_msg_test.cpp - call and reply messages, the null authenticator, reply-status mapping.
//
// Golden byte strings are the standard ONC RPC layout written out by hand; decoding is
// checked both ways (our encoding decodes back, golden bytes decode to the fields).
#include "rpc/rpc_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "util/alloc.h"

namespace vtr {
namespace {

using Bytes = std::vector<unsigned char>;

// One XDR word, most significant byte first whatever the host order: 100000 is 0x000186a0 and
// becomes 00 01 86 a0.
Bytes word(uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs fn on an encoding stream and returns only the bytes up to the stream position, not the
// whole buffer. The check is EXPECT because the ASSERT macros need a function that returns void.
template <typename F>
Bytes encodeWith(F fn) {
  std::vector<char> buf(2048);
  XDR x;
  xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
  EXPECT_TRUE(fn(&x));
  return Bytes(buf.begin(), buf.begin() + xdr_getpos(&x));
}

// The stream reads straight from data, so a Mem must outlive each use of x. It is set up over the
// member and not over the argument, which has been moved from by then.
struct Mem {
  explicit Mem(Bytes b) : data(std::move(b)) {
    xdrmem_create(&x, reinterpret_cast<char*>(data.data()), static_cast<uint32_t>(data.size()),
                  XDR_DECODE);
  }
  Bytes data;
  XDR x;
};

// Call {xid 0x11223344, program 100000, version 2, procedure 3, null credential/verifier}.
const Bytes kNullCall = cat({word(0x11223344), word(0), word(2), word(100000), word(2), word(3),
                             word(0), word(0), word(0), word(0)});

// Sets only what differs from the defaults; the direction, the RPC version and the empty
// credential and verifier come from rpc_msg itself and have to match kNullCall too.
rpc_msg sampleCall() {
  rpc_msg m;
  m.rm_xid = 0x11223344;
  m.rm_call.cb_prog = 100000;
  m.rm_call.cb_vers = 2;
  m.rm_call.cb_proc = 3;
  return m;
}

TEST(RpcCall, EncodesGoldenBytes) {
  rpc_msg m = sampleCall();
  EXPECT_EQ(encodeWith([&](XDR* x) { return xdr_callmsg(x, &m); }), kNullCall);
  // The prepared head is the first 20 bytes, and the null authenticator the last 16.
  const Bytes head = encodeWith([&](XDR* x) { return xdr_callhdr(x, &m); });
  EXPECT_EQ(head, Bytes(kNullCall.begin(), kNullCall.begin() + 20));
  // The 16 bytes are flavor and length of the credential, then flavor and length of the verifier,
  // all zero.
  const Bytes auth = encodeWith([&](XDR* x) { return auth_marshal(authnone_create(), x); });
  EXPECT_EQ(auth, Bytes(kNullCall.end() - 16, kNullCall.end()));
}

TEST(RpcCall, DecodesGoldenAndUnixCredential) {
  // AUTH_UNIX-like credential with a 5-byte body (padded to 8).
  const Bytes wire = cat({word(7), word(0), word(2), word(300272), word(1), word(9), word(1),
                          word(5), Bytes{'a', 'b', 'c', 'd', 'e', 0, 0, 0}, word(0), word(0)});
  Mem d(wire);
  rpc_msg m;
  ASSERT_TRUE(xdr_callmsg(&d.x, &m));
  EXPECT_EQ(m.rm_xid, 7u);
  EXPECT_EQ(m.rm_call.cb_prog, 300272u);
  EXPECT_EQ(m.rm_call.cb_vers, 1u);
  EXPECT_EQ(m.rm_call.cb_proc, 9u);
  EXPECT_EQ(m.rm_call.cb_cred.oa_flavor, AUTH_UNIX);
  ASSERT_EQ(m.rm_call.cb_cred.oa_length, 5u);
  EXPECT_EQ(std::memcmp(m.rm_call.cb_cred.oa_base, "abcde", 5), 0);
  // The padding is consumed although oa_length stays 5: eight words (32 bytes), the padded body
  // (8) and the empty verifier (8) make 48.
  EXPECT_EQ(xdr_getpos(&d.x), wire.size());
  xdr_free(XdrProc<xdr_callmsg>, &m);
  // The free pass also clears the pointer, so the message no longer refers to the released body.
  EXPECT_EQ(m.rm_call.cb_cred.oa_base, nullptr);
}

TEST(RpcCall, DecodeRefusals) {
  struct Case {
    const char* name;
    Bytes wire;
    bool ok;
  };
  // Builds a call whose declared lengths match the filler behind them, rounded up to a multiple of
  // four: 401 gives 404 bytes. For 0xffffffff the sum wraps to 2 and rounds down to 0, so that
  // message claims a huge credential but carries none of it.
  auto call = [](uint32_t type, uint32_t vers, uint32_t credLen, uint32_t verfLen) {
    Bytes w =
        cat({word(1), word(type), word(vers), word(100), word(1), word(0), word(1), word(credLen)});
    w.resize(w.size() + ((credLen + 3) & ~3u), 'c');
    w = cat({w, word(0), word(verfLen)});
    w.resize(w.size() + ((verfLen + 3) & ~3u), 'v');
    return w;
  };
  // The 400 and 401 byte cases sit on both sides of the limit for an authentication body. The cut
  // case loses half of the last word, the verifier length.
  const std::vector<Case> cases = {
      {"plain", call(0, 2, 0, 0), true},
      {"RPC version 3", call(0, 3, 0, 0), false},
      {"RPC version 1", call(0, 1, 0, 0), false},
      {"reply type", call(1, 2, 0, 0), false},
      {"credential 400 bytes", call(0, 2, 400, 0), true},
      {"credential 401 bytes", call(0, 2, 401, 0), false},
      {"verifier 401 bytes", call(0, 2, 0, 401), false},
      {"credential length 2^32-1", call(0, 2, 0xffffffffu, 0), false},
      {"cut in the verifier", Bytes(kNullCall.begin(), kNullCall.end() - 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mem d(c.wire);
    rpc_msg m;
    EXPECT_EQ(xdr_callmsg(&d.x, &m) != 0, c.ok);
    // Refused calls are freed as well, since decoding may fail at the verifier when the credential
    // has already been read. This relies on a fresh rpc_msg starting with null bodies.
    xdr_free(XdrProc<xdr_callmsg>, &m);  // whatever was decoded
  }
}

TEST(RpcCall, CredentialIntoCallerBuffers) {
  const Bytes wire = cat({word(1), word(0), word(2), word(100), word(1), word(0), word(1), word(4),
                          Bytes{'w', 'x', 'y', 'z'}, word(0), word(0)});
  // Each buffer has the full MAX_AUTH_BYTES because the decoder is not told its size. There is no
  // free pass in this test, as it would hand these stack arrays to ut_Free.
  char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
  rpc_msg m;
  m.rm_call.cb_cred.oa_base = cred;
  m.rm_call.cb_verf.oa_base = verf;
  Mem d(wire);
  ASSERT_TRUE(xdr_callmsg(&d.x, &m));
  // The unchanged pointer shows that the body went into the caller's buffer and not into a new
  // allocation.
  EXPECT_EQ(m.rm_call.cb_cred.oa_base, cred);
  EXPECT_EQ(std::memcmp(cred, "wxyz", 4), 0);
}

TEST(RpcCall, CallhdrIsEncodeOnly) {
  rpc_msg m = sampleCall();
  // The bytes are a valid call, so only the decoding direction of the stream can cause the
  // refusal.
  Mem d(kNullCall);
  EXPECT_FALSE(xdr_callhdr(&d.x, &m));
}

// ---- replies ----
struct ReplyCase {
  const char* name;
  Bytes wire;
  clnt_stat status;
  // Expected re_vers; both are 0 where the status carries no versions.
  uint32_t low, high;
  // Expected re_why, which stays 0 (AUTH_OK) for all but the authentication error.
  int32_t why;
};

TEST(RpcReply, GoldenRepliesDecodeAndMap) {
  const Bytes head = cat({word(0xabcdef01), word(1)});
  const Bytes okVerf = cat({word(0), word(0)});
  // Accepted replies carry the verifier before their status; the two denied ones go straight from
  // the reply status to the reject status. Accept status 9 still decodes, and only the mapping
  // turns it into RPC_FAILED.
  const std::vector<ReplyCase> cases = {
      {"success with result", cat({head, word(0), okVerf, word(0), word(42)}), RPC_SUCCESS, 0, 0,
       0},
      {"program unavailable", cat({head, word(0), okVerf, word(1)}), RPC_PROGUNAVAIL, 0, 0, 0},
      {"program mismatch", cat({head, word(0), okVerf, word(2), word(2), word(2)}),
       RPC_PROGVERSMISMATCH, 2, 2, 0},
      {"procedure unavailable", cat({head, word(0), okVerf, word(3)}), RPC_PROCUNAVAIL, 0, 0, 0},
      {"garbage arguments", cat({head, word(0), okVerf, word(4)}), RPC_CANTDECODEARGS, 0, 0, 0},
      {"system error", cat({head, word(0), okVerf, word(5)}), RPC_SYSTEMERROR, 0, 0, 0},
      {"unknown accept status", cat({head, word(0), okVerf, word(9)}), RPC_FAILED, 0, 0, 0},
      {"denied RPC mismatch", cat({head, word(1), word(0), word(2), word(2)}), RPC_VERSMISMATCH, 2,
       2, 0},
      {"denied authentication", cat({head, word(1), word(1), word(2)}), RPC_AUTHERROR, 0, 0,
       AUTH_REJECTEDCRED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mem d(c.wire);
    rpc_msg m;
    int32_t result = 0;
    m.rm_reply.rp_acpt.ar_results.where = &result;
    m.rm_reply.rp_acpt.ar_results.proc = XdrProc<xdr_int>;
    ASSERT_TRUE(xdr_replymsg(&d.x, &m));
    // The whole message must be used up, so a reply arm that reads too few words is caught here.
    EXPECT_EQ(xdr_getpos(&d.x), c.wire.size());
    EXPECT_EQ(m.rm_xid, 0xabcdef01u);
    rpc_err e;
    EXPECT_EQ(rpc_SetErrReply(&m, &e), c.status);
    EXPECT_EQ(e.re_status, c.status);
    EXPECT_EQ(e.re_vers.low, c.low);
    EXPECT_EQ(e.re_vers.high, c.high);
    EXPECT_EQ(e.re_why, c.why);
    if (c.status == RPC_SUCCESS) {
      EXPECT_EQ(result, 42);
    }
    // Our encoding of the decoded reply is the same bytes.
    EXPECT_EQ(encodeWith([&](XDR* x) { return xdr_replymsg(x, &m); }), c.wire);
    xdr_free(XdrProc<xdr_replymsg>, &m);
  }
}

TEST(RpcReply, DecodeRefusals) {
  // Each message breaks at a different step: the type word, the reply status, the reject status,
  // the verifier length and, last, a SUCCESS with no result word for xdr_int to read.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"call type", cat({word(1), word(0), word(0), word(0), word(0), word(0)})},
      {"reply status 2", cat({word(1), word(1), word(2)})},
      {"reject status 2", cat({word(1), word(1), word(1), word(2), word(0)})},
      {"verifier of 401 bytes", cat({word(1), word(1), word(0), word(0), word(401)})},
      {"cut result", cat({word(1), word(1), word(0), word(0), word(0), word(0)})},
  };
  for (const auto& [name, wire] : cases) {
    SCOPED_TRACE(name);
    Mem d(wire);
    rpc_msg m;
    int32_t result = 0;
    m.rm_reply.rp_acpt.ar_results.where = &result;
    m.rm_reply.rp_acpt.ar_results.proc = XdrProc<xdr_int>;
    EXPECT_FALSE(xdr_replymsg(&d.x, &m));
    // ar_stat may still be the default SUCCESS here, in which case xdr_int runs in free mode over
    // result.
    xdr_free(XdrProc<xdr_replymsg>, &m);
  }
}

TEST(RpcReply, VerifierBodyIsAllocatedAndFreed) {
  // The verifier has flavor 1 and three bytes plus one of padding; the last word is the accept
  // status SUCCESS, with no results behind it.
  const Bytes wire =
      cat({word(5), word(1), word(0), word(1), word(3), Bytes{'v', 'v', 'v', 0}, word(0)});
  Mem d(wire);
  rpc_msg m;
  ASSERT_TRUE(xdr_replymsg(&d.x, &m));  // results through the default xdr_void
  EXPECT_EQ(m.rm_reply.rp_acpt.ar_verf.oa_length, 3u);
  ASSERT_NE(m.rm_reply.rp_acpt.ar_verf.oa_base, nullptr);
  xdr_free(XdrProc<xdr_replymsg>, &m);
  EXPECT_EQ(m.rm_reply.rp_acpt.ar_verf.oa_base, nullptr);
}

TEST(AuthNone, SharedAndInert) {
  AUTH* a = authnone_create();
  EXPECT_EQ(a, authnone_create());
  EXPECT_EQ(a->ah_cred.oa_flavor, AUTH_NONE);
  EXPECT_EQ(a->ah_verf.oa_length, 0u);
  // A verifier of a foreign flavor and without a body is still accepted: the null authenticator
  // checks nothing.
  opaque_auth anything{AUTH_UNIX, nullptr, 0};
  EXPECT_TRUE(auth_validate(a, &anything));
  // False means that there is no credential to renew, so a retry would send the same one.
  EXPECT_FALSE(auth_refresh(a));
  auth_nextverf(a);
  auth_destroy(a);  // does nothing to the shared instance
  // Reading through a after auth_destroy is deliberate: the instance must still be usable.
  EXPECT_EQ(authnone_create()->ah_ops, a->ah_ops);
  // Marshalling fails cleanly when the stream is full.
  char buf[12];
  // The buffer holds three of the four words that the null authenticator writes, so the last one
  // does not fit.
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  EXPECT_FALSE(auth_marshal(a, &x));
}

}  // namespace
}  // namespace vtr
