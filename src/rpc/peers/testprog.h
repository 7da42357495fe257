/* testprog.h - the test program that the RPC peer tests serve and call, in C and C++.
 *
 * Procedures of TESTPROG, versions TESTVERS_LOW..TESTVERS_HIGH, served alike by the libtirpc
 * peer server and by this system's test server:
 *   0 null: void -> void
 *   1 echo: string -> the same string
 *   2 add: two ints -> their sum (int)
 *   3 blob: unsigned n -> opaque<> of n bytes, byte i = i * 7 mod 251
 *   4 sleep: unsigned milliseconds -> void, answered after the pause (this system's server)
 *   5 peer: void -> int: request kind * 10 + 1 when the caller is on this host (ditto)
 */
#ifndef VTR_RPC_PEERS_TESTPROG_H
#define VTR_RPC_PEERS_TESTPROG_H

#define TESTPROG 0x2000F00Du
#define TESTVERS_LOW 1u
#define TESTVERS_HIGH 2u
#define TESTPROC_NULL 0u
#define TESTPROC_ECHO 1u
#define TESTPROC_ADD 2u
#define TESTPROC_BLOB 3u
#define TESTPROC_SLEEP 4u
#define TESTPROC_PEER 5u
#define TESTPROC_MAXTEXT 65536u
#define TESTPROC_MAXBLOB (1024u * 1024u)

#endif
