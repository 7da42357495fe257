/* tirpc_broker_client.c - an independent client of the broker's program (300272 version 1).
 *
 * Built on libtirpc only (none of this system's code), with the libtirpc coder of the
 * broker records (src/broker/peers/tirpc_brokerrec.h). Usage:
 *   vtr_tirpc_broker_client UDPPORT
 *   vtr_tirpc_broker_client spx OWNPATH BROKERPATH
 * The second form plays a machine of the emulated SPX network: it binds its own socket
 * file OWNPATH, connects a Unix stream socket to the broker's SPX socket file and makes
 * the stream calls below over it (clnt_vc_create on that descriptor).
 * Calls the broker on 127.0.0.1 directly (no portmapper): over UDP the TCP port query
 * (procedure 5), a log line (3) and the numbers that are not served (4, 0); over TCP a
 * listing (6, kind 1), a connect (1) to the agent the fixture rulebook names, the listing
 * again, the release (2) twice, an unknown control kind and procedure 4. One line per call
 * with what it decoded ("set" for a non-zero value that varies between runs); exit status
 * 0 when every call that must be answered was, 1 otherwise. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <rpc/rpc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "broker/peers/tirpc_brokerrec.h"

/* libtirpc keeps some allocations until exit; they are not this system's to find. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) {
  return "detect_leaks=0";
}

#define PROGRAM 300272
#define VERSION 1
#define CALL_TIMEOUT_SEC 30

#include "rpc/peers/tirpc_calls.h"

/* A call that must be refused. */
static void refused(CLIENT* cl, const char* what, u_long proc) {
  if (call(cl, what, proc, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL)) {
    printf("served\n");
    g_failures++;
  }
}
static const char* set(unsigned v) { return v ? "set" : "0"; }
static const char* S(const char* s) { return s ? s : "(null)"; }

/* Procedure 6, kind 1 (agents and their connections). */
static void listing(CLIENT* tcp, const char* what) {
  struct control rq;
  struct controlreply r;
  u_int i, j;
  memset(&rq, 0, sizeof rq);
  memset(&r, 0, sizeof r);
  rq.kind = 1;
  rq.a = 0;
  rq.b = 2 | 4;
  if (!must(tcp, what, 6, (xdrproc_t)x_control, &rq, (xdrproc_t)x_controlreply, &r)) return;
  printf("kind=%d status=%d agents=%u", r.kind, r.status, r.nagents);
  for (i = 0; r.kind == 1 && i < r.nagents; i++) {
    struct agentinfo* a = &r.agents[i];
    printf(" [section=%s pid=%s tcp=%s conns=%u", S(a->section), set((unsigned)a->pid),
           set(a->tcp), a->nconn);
    for (j = 0; j < a->nconn; j++)
      printf(" (user=%s application=%s machine-as-sent=%s)", S(a->conns[j].t[3]),
             S(a->conns[j].t[5]),
             a->conns[j].t[6] && strcmp(a->conns[j].t[6], "forged") == 0 ? "yes" : "no");
    printf("]");
  }
  printf("\n");
  clnt_freeres(tcp, (xdrproc_t)x_controlreply, (caddr_t)&r);
}

/* The calls over a stream client: listing, connect, listing, release twice, control kind
 * 3, procedure 4. */
static void stream_calls(CLIENT* tcp) {
  uint32_t connectionId = 0;
  listing(tcp, "listing before");
  {
    struct request rq;
    struct reply r;
    memset(&rq, 0, sizeof rq);
    memset(&r, 0, sizeof r);
    rq.domain = "test";
    rq.database = "db1";
    rq.connectopts = "";
    rq.serveropts = "";
    rq.user = "peer";
    rq.password = "peer-Pw-77";
    rq.opsys = "linux";
    rq.application = "tirpc";
    rq.machine = "forged";
    rq.pid = 77;
    if (must(tcp, "connect", 1, (xdrproc_t)x_request, &rq, (xdrproc_t)x_reply, &r))
      printf("status=%d message=%s port=%s conn=%s id=%s readonly=%d\n", (int)r.status,
             S(r.message), set(r.port), set(r.conn), set(r.id), (int)r.readonly);
    connectionId = r.id;
    clnt_freeres(tcp, (xdrproc_t)x_reply, (caddr_t)&r);
  }
  listing(tcp, "listing connected");
  {
    int status = 0, k;
    for (k = 0; k < 2; k++) {
      if (must(tcp, k == 0 ? "release" : "release again", 2, (xdrproc_t)xdr_uint32_t,
               &connectionId, (xdrproc_t)xdr_int, &status))
        printf("status=%d\n", status);
    }
  }
  {
    struct control rq;
    struct controlreply r;
    memset(&rq, 0, sizeof rq);
    memset(&r, 0, sizeof r);
    rq.kind = 3;
    rq.raw[0] = 'x';
    if (must(tcp, "control kind 3", 6, (xdrproc_t)x_control, &rq, (xdrproc_t)x_controlreply,
             &r))
      printf("kind=%d raw0=%d raw511=%d\n", r.kind, r.raw[0], r.raw[511]);
  }
  refused(tcp, "procedure 4 tcp", 4);
}

/* The SPX form: a Unix stream socket bound to ownPath and connected to brokerPath. */
static int over_spx(const char* ownPath, const char* brokerPath) {
  struct sockaddr_un own, broker;
  struct netbuf raddr;
  CLIENT* cl;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  memset(&own, 0, sizeof own);
  memset(&broker, 0, sizeof broker);
  own.sun_family = broker.sun_family = AF_UNIX;
  if (strlen(ownPath) >= sizeof own.sun_path || strlen(brokerPath) >= sizeof broker.sun_path)
    return 100;
  strcpy(own.sun_path, ownPath);
  strcpy(broker.sun_path, brokerPath);
  if (fd < 0 || bind(fd, (struct sockaddr*)&own, sizeof own) != 0 ||
      connect(fd, (struct sockaddr*)&broker, sizeof broker) != 0) {
    perror("spx");
    return 103;
  }
  raddr.buf = &broker;
  raddr.len = raddr.maxlen = sizeof broker;
  cl = clnt_vc_create(fd, &raddr, PROGRAM, VERSION, 0, 0);
  if (!cl) {
    printf("%s\n", clnt_spcreateerror("spx"));
    return 104;
  }
  stream_calls(cl);
  clnt_destroy(cl);
  close(fd);
  unlink(ownPath);
  return g_failures ? 1 : 0;
}

int main(int argc, char** argv) {
  struct sockaddr_in addr;
  struct timeval retry = {1, 0};
  int udpSock = RPC_ANYSOCK, tcpSock = RPC_ANYSOCK;
  CLIENT *udp, *tcp;
  u_short tcpPort = 0;
  if (argc == 4 && strcmp(argv[1], "spx") == 0) return over_spx(argv[2], argv[3]);
  if (argc != 2) {
    fprintf(stderr, "usage: %s UDPPORT | spx OWNPATH BROKERPATH\n", argv[0]);
    return 100;
  }
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons((unsigned short)atoi(argv[1]));
  udp = clntudp_create(&addr, PROGRAM, VERSION, retry, &udpSock);
  if (!udp) {
    printf("%s\n", clnt_spcreateerror("udp"));
    return 101;
  }

  if (must(udp, "tcp port", 5, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_u_short, &tcpPort))
    printf("port=%u\n", (unsigned)tcpPort);
  {
    struct logline line;
    line.level = 5;
    line.text = "peer line 100%s\nERROR forged";
    if (must(udp, "log line", 3, (xdrproc_t)x_logline, &line, (xdrproc_t)xdr_void, NULL))
      printf("ok\n");
  }
  refused(udp, "procedure 4 udp", 4);
  refused(udp, "procedure 0 udp", 0);
  if (!tcpPort) return 1;

  addr.sin_port = htons(tcpPort);
  tcp = clnttcp_create(&addr, PROGRAM, VERSION, &tcpSock, 0, 0);
  if (!tcp) {
    printf("%s\n", clnt_spcreateerror("tcp"));
    return 102;
  }
  stream_calls(tcp);
  clnt_destroy(tcp);
  clnt_destroy(udp);
  return g_failures ? 1 : 0;
}
