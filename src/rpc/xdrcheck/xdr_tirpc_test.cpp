// xdr_tirpc_test.cpp - byte-exact cross-check of this system's XDR, messages and plain
// record stream against libtirpc (an independent ONC RPC implementation).
//
// libtirpc is reached only through tirpc_side.h (a C file of its own), so none of its names
// or macros meet ours. Both directions: what libtirpc encodes we decode, and the reverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "rpc/rpc_msg.h"
#include "rpc/xdr_rec.h"
#include "rpc/xdrcheck/tirpc_side.h"
#include "util/alloc.h"

namespace vtr {
namespace {

// The same value set as tirpc_side.c, in the same order.
bool_t values(XDR* x, bool check) {
  int32_t i = -2;
  uint32_t u = 0xffffffffu;
  // A 32-bit variable here and a long on the libtirpc side; both take 4 bytes on the wire.
  int32_t l = 0x01020304;
  int64_t h = 1;
  uint64_t uh = 0x0102030405060708ull;
  int16_t s = -1;
  uint16_t us = 0xabcd;
  char c = 'A';
  // Deliberately neither 0 nor 1: it must be encoded as 1, which is what the check after decoding
  // compares with.
  bool_t b = 7;
  int32_t e = 5;
  float f = -2.5f;
  double d = 1.0;
  char op[5] = {'a', 'b', 'c', 'd', 'e'};
  char hi[] = "hi";
  const bool dec = x->x_op == XDR_DECODE;
  // Null when decoding, so that the routine provides the memory, which is released at the end.
  // byp, arrp and ptr work the same way.
  char* str = dec ? nullptr : hi;
  char by[3] = {1, 2, 3};
  char* byp = dec ? nullptr : by;
  uint32_t byn = 3;
  int32_t arr[2] = {7, -1};
  char* arrp = dec ? nullptr : reinterpret_cast<char*>(arr);
  uint32_t arrn = 2;
  int32_t nine = 9;
  char* ptr = dec ? nullptr : reinterpret_cast<char*>(&nine);
  char* nul = nullptr;
  // Cleared so that the check proves the values came from the wire and not from the initialisers
  // above.
  if (dec) {
    i = l = e = 0;
    u = 0;
    h = 0;
    uh = 0;
    s = 0;
    us = 0;
    c = 0;
    b = 0;
    f = 0;
    d = 0;
    std::memset(op, 0, sizeof op);
  }
  // The order must match the libtirpc side field by field, since XDR carries no tags: one swapped
  // pair would shift or change what follows. The first failure ends the chain.
  bool_t ok = xdr_int(x, &i) && xdr_u_int(x, &u) && xdr_long(x, &l) && xdr_hyper(x, &h) &&
              xdr_u_hyper(x, &uh) && xdr_short(x, &s) && xdr_u_short(x, &us) && xdr_char(x, &c) &&
              xdr_bool(x, &b) && xdr_enum(x, &e) && xdr_float(x, &f) && xdr_double(x, &d) &&
              xdr_opaque(x, op, 5) && xdr_string(x, &str, 10) && xdr_bytes(x, &byp, &byn, 10) &&
              xdr_array(x, &arrp, &arrn, 10, sizeof(int32_t), XdrProc<xdr_int>) &&
              xdr_pointer(x, &ptr, sizeof(int32_t), XdrProc<xdr_int>) &&
              xdr_pointer(x, &nul, sizeof(int32_t), XdrProc<xdr_int>);
  if (ok && check) {
    int32_t a1 = 0, p9 = 0;
    // Copies the second element, at byte offset 4, without reading the char buffer through an
    // int32_t pointer. If the pointer is null, a1 stays 0 and fails the comparison with -1; p9
    // works the same way against 9.
    if (arrp) std::memcpy(&a1, arrp + 4, 4);
    if (ptr) std::memcpy(&p9, ptr, 4);
    ok = i == -2 && u == 0xffffffffu && l == 0x01020304 && h == 1 && uh == 0x0102030405060708ull &&
         s == -1 && us == 0xabcd && c == 'A' && b == 1 && e == 5 && f == -2.5f && d == 1.0 &&
         std::memcmp(op, "abcde", 5) == 0 && str && std::strcmp(str, "hi") == 0 && byn == 3 &&
         byp && byp[2] == 3 && arrn == 2 && a1 == -1 && p9 == 9 && nul == nullptr;
  }
  // Done whether or not decoding and check succeeded. When encoding, the pointers refer to locals
  // and must not be freed.
  if (dec) {
    ut_Free(str);
    ut_Free(byp);
    ut_Free(arrp);
    ut_Free(ptr);
  }
  return ok;
}

TEST(XdrTirpc, ValuesEncodeIdentically) {
  std::vector<char> ours(512), theirs(512);
  XDR x;
  xdrmem_create(&x, ours.data(), 512, XDR_ENCODE);
  ASSERT_TRUE(values(&x, false));
  const int n = tp_encode_values(theirs.data(), 512);
  // Rules out -1 before n is converted to an unsigned length below.
  ASSERT_GT(n, 0);
  // Lengths are compared before contents, so the memcmp covers the whole of both encodings, 108
  // bytes.
  ASSERT_EQ(xdr_getpos(&x), static_cast<uint32_t>(n));
  EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), static_cast<size_t>(n)), 0);
  // Each side decodes the other's bytes.
  EXPECT_TRUE(tp_decode_values(ours.data(), static_cast<unsigned>(n)));
  XDR y;
  // The stream ends at n rather than at the 512 bytes of the buffer, so reading too far fails; the
  // position check below catches reading too little.
  xdrmem_create(&y, theirs.data(), static_cast<uint32_t>(n), XDR_DECODE);
  EXPECT_TRUE(values(&y, true));
  EXPECT_EQ(xdr_getpos(&y), static_cast<uint32_t>(n));
}

TEST(XdrTirpc, CallMessagesBothWays) {
  char ours[128], theirs[128];
  // Direction, RPC version and credentials are left as rpc_msg starts them. The byte comparison
  // therefore also checks that those defaults match what libtirpc writes for an unauthenticated
  // call.
  rpc_msg m;
  m.rm_xid = 0xdeadbeef;
  m.rm_call.cb_prog = 300272;
  m.rm_call.cb_vers = 1;
  m.rm_call.cb_proc = 7;
  XDR x;
  xdrmem_create(&x, ours, sizeof ours, XDR_ENCODE);
  ASSERT_TRUE(xdr_callmsg(&x, &m));
  const int n = tp_encode_call(theirs, sizeof theirs, 0xdeadbeef, 300272, 1, 7);
  // Stops the test if libtirpc answered -1, before n is used as a size.
  ASSERT_EQ(static_cast<int>(xdr_getpos(&x)), n);
  EXPECT_EQ(std::memcmp(ours, theirs, static_cast<size_t>(n)), 0);
  unsigned out[6] = {};
  ASSERT_TRUE(tp_decode_call(ours, static_cast<unsigned>(n), out));
  EXPECT_EQ(out[0], 0xdeadbeefu);
  EXPECT_EQ(out[1], 300272u);
  EXPECT_EQ(out[3], 7u);
  // Flavour 0 and length 0: the empty credential.
  EXPECT_EQ(out[4], 0u);
  EXPECT_EQ(out[5], 0u);
}

TEST(XdrTirpc, RepliesBothWays) {
  struct Case {
    int kind;
    int32_t replyStat, stat;
    uint32_t low, high;
    int32_t why;
  };
  // The kind selects the reply libtirpc builds, and the rest is what decoding must find. Kind 1,
  // for example, is an accepted reply with PROG_MISMATCH and the range 2 to 3. Fields that a reply
  // does not carry are 0 here.
  const Case cases[] = {{0, MSG_ACCEPTED, SUCCESS, 0, 0, 0},
                        {1, MSG_ACCEPTED, PROG_MISMATCH, 2, 3, 0},
                        {2, MSG_ACCEPTED, GARBAGE_ARGS, 0, 0, 0},
                        {3, MSG_DENIED, RPC_MISMATCH, 2, 2, 0},
                        {4, MSG_DENIED, AUTH_ERROR, 0, 0, AUTH_REJECTEDCRED}};
  for (const auto& c : cases) {
    // Adds the kind to failure messages, as the five cases share the same assertions.
    SCOPED_TRACE(c.kind);
    char theirs[128];
    const int n = tp_encode_reply(theirs, sizeof theirs, c.kind, 77);
    ASSERT_GT(n, 0);
    // Ours decodes theirs.
    XDR x;
    xdrmem_create(&x, theirs, static_cast<uint32_t>(n), XDR_DECODE);
    rpc_msg m;
    int32_t result = 0;
    // The result's place and routine must be known before decoding, because the int follows
    // directly in a SUCCESS reply. They are used again when m is encoded below, which then writes
    // the decoded 42.
    m.rm_reply.rp_acpt.ar_results.where = &result;
    m.rm_reply.rp_acpt.ar_results.proc = XdrProc<xdr_int>;
    ASSERT_TRUE(xdr_replymsg(&x, &m));
    EXPECT_EQ(m.rm_xid, 77u);
    EXPECT_EQ(m.rm_reply.rp_stat, c.replyStat);
    if (c.replyStat == MSG_ACCEPTED) {
      EXPECT_EQ(m.rm_reply.rp_acpt.ar_stat, c.stat);
      // Checked for accepted replies of each kind, so the range must stay 0 when the reply has
      // none.
      EXPECT_EQ(m.rm_reply.rp_acpt.ar_vers.low, c.low);
      EXPECT_EQ(m.rm_reply.rp_acpt.ar_vers.high, c.high);
      if (c.stat == SUCCESS) {
        EXPECT_EQ(result, 42);
      }
    } else {
      EXPECT_EQ(m.rm_reply.rp_rjct.rj_stat, c.stat);
      if (c.stat == AUTH_ERROR) {
        EXPECT_EQ(m.rm_reply.rp_rjct.rj_why, c.why);
      }
    }
    // Ours re-encodes the same bytes, and theirs decodes ours.
    char ours[128];
    XDR y;
    xdrmem_create(&y, ours, sizeof ours, XDR_ENCODE);
    // Encodes the message just decoded, not a newly built one, so a field lost in decoding shows
    // up as a byte difference.
    ASSERT_TRUE(xdr_replymsg(&y, &m));
    ASSERT_EQ(static_cast<int>(xdr_getpos(&y)), n);
    EXPECT_EQ(std::memcmp(ours, theirs, static_cast<size_t>(n)), 0);
    int out[6] = {};
    ASSERT_TRUE(tp_decode_reply(ours, static_cast<unsigned>(n), out));
    EXPECT_EQ(out[2], c.stat);
    // Runs xdr_replymsg in its freeing mode, to release what decoding may have attached to m.
    xdr_free(XdrProc<xdr_replymsg>, &m);
  }
}

// Byte store behind our record stream: write appends to wire, read consumes it from pos. The
// stream hands the object back as the void pointer h.
struct Buf {
  std::string wire;
  size_t pos = 0;
  static int32_t read(void* h, char* b, int32_t n) {
    auto* p = static_cast<Buf*>(h);
    const size_t left = p->wire.size() - p->pos;
    // The end of the data is reported as a failure, -1, not as a read of 0 bytes.
    if (left == 0) return -1;
    // May give fewer bytes than asked for. n must not be negative, as it is converted to size_t.
    const size_t k = std::min(left, static_cast<size_t>(n));
    std::memcpy(b, p->wire.data() + p->pos, k);
    p->pos += k;
    return static_cast<int32_t>(k);
  }
  static int32_t write(void* h, const char* b, int32_t n) {
    static_cast<Buf*>(h)->wire.append(b, static_cast<size_t>(n));
    return n;
  }
};

TEST(XdrTirpc, PlainRecordsBothWays) {
  std::string data(1000, '\0');
  // Steps of 13 modulo 256 give 256 different bytes before repeating (index 20 gives 260, stored
  // as 4), so a lost or misplaced fragment changes the data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  // Theirs writes in several fragments, ours reads.
  std::vector<char> wire(4096);
  const int n = tp_rec_write(wire.data(), 4096, data.data(), 1000, 100);
  // xdr_bytes puts a 4-byte length before the 1000 bytes, 1004 in all. A single fragment would add
  // one 4-byte mark and give 1008, so a larger n proves that the record was split.
  ASSERT_GT(n, 1004 + 4);  // more than one mark
  Buf in;
  in.wire.assign(wire.data(), static_cast<size_t>(n));
  XDR r;
  // The final false keeps the records plain, which libtirpc's format requires.
  ASSERT_TRUE(xdrrec_CreateEx(&r, 0, 0, &in, Buf::read, Buf::write, false));
  r.x_op = XDR_DECODE;
  // Moves to the start of the first record; decoding comes after it.
  ASSERT_TRUE(xdrrec_skiprecord(&r));
  // Null asks xdr_bytes to allocate the buffer, freed below with ut_Free. 4096 is the largest
  // length accepted.
  char* got = nullptr;
  uint32_t len = 0;
  ASSERT_TRUE(xdr_bytes(&r, &got, &len, 4096));
  ASSERT_EQ(len, 1000u);
  EXPECT_EQ(std::memcmp(got, data.data(), 1000), 0);
  ut_Free(got);
  xdr_destroy(&r);
  // Ours writes in several fragments (scrambling off), theirs reads.
  Buf out;
  XDR w;
  ASSERT_TRUE(xdrrec_CreateEx(&w, 100, 0, &out, Buf::read, Buf::write, false));
  w.x_op = XDR_ENCODE;
  char* p = data.data();
  len = 1000;
  ASSERT_TRUE(xdr_bytes(&w, &p, &len, 4096));
  // Closes the record and sends what is still buffered, so that out.wire is complete before it is
  // read.
  ASSERT_TRUE(xdrrec_endofrecord(&w, 1));
  xdr_destroy(&w);
  std::vector<char> back(1000);
  unsigned backLen = 0;
  // The limit of 1000 applies to the data alone, not to its 4-byte length or the fragment marks,
  // so it is exactly enough.
  ASSERT_TRUE(tp_rec_read(out.wire.data(), static_cast<unsigned>(out.wire.size()), back.data(),
                          1000, &backLen));
  ASSERT_EQ(backLen, 1000u);
  EXPECT_EQ(std::memcmp(back.data(), data.data(), 1000), 0);
}

}  // namespace
}  // namespace vtr
