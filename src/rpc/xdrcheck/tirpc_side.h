/* tirpc_side.h - the libtirpc half of the XDR cross-check, callable from C++ (prefix tp_).
 * Answers: encoders the bytes written or -1; decoders 1 or 0. */
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
int tp_encode_values(char* buf, unsigned cap);
int tp_decode_values(const char* buf, unsigned len);
int tp_encode_call(char* buf, unsigned cap, unsigned xid, unsigned prog, unsigned vers,
                   unsigned proc);
/* out: xid, program, version, procedure, credential flavour, credential length */
int tp_decode_call(const char* buf, unsigned len, unsigned out[6]);
/* kind: 0 success (int 42), 1 program mismatch 2..3, 2 garbage arguments,
 * 3 denied RPC mismatch 2..2, 4 denied authentication error (reason 2) */
int tp_encode_reply(char* buf, unsigned cap, int kind, unsigned xid);
/* out: xid, reply status, accept/reject status, low, high or reason, int result */
int tp_decode_reply(const char* buf, unsigned len, int out[6]);
int tp_rec_write(char* wire, unsigned cap, const char* data, unsigned n, unsigned sendsz);
int tp_rec_read(const char* wire, unsigned len, char* out, unsigned cap, unsigned* n);
#ifdef __cplusplus
}
#endif
