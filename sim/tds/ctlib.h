/* ctlib.h - the Client-Library face of the T-SQL stand-in: the calls the Sybase driver makes,
 * with the numbers it relies on, over the T-SQL core (tds_conn.h). C linkage; the project's
 * own header (no product header is copied).
 *
 * A connection is one core connection (one SQLite handle) shared by its commands. A command
 * runs whole at ct_send (a language batch, a remote procedure call, a dynamic-statement or
 * cursor operation); ct_results, ct_fetch and the column calls read its results back. While a
 * command's results other than cursor rows are pending, a send of another command on the same
 * connection answers CS_FAIL with a client message. A cursor's rows are read at its open, so it
 * stays open across other commands until it is closed. Dynamic statement ids and cursor names
 * belong to the connection and are used as names only, never put into any SQL text; so are
 * the parameters of a procedure call (bound to the procedure's registered parameters).
 *
 * Results of a command, in order: per statement CS_ROW_RESULT (CS_CURSOR_RESULT for a cursor
 * open) with its rows, or CS_CMD_SUCCEED, or CS_CMD_FAIL; a procedure's CS_PARAM_RESULT
 * (output parameters, one row) and CS_STATUS_RESULT (one int) after its rows; CS_CMD_DONE after
 * each; then CS_END_RESULTS. A lock wait past the time-out (ct_config CS_TIMEOUT, seconds) is a
 * client message and CS_FAIL from ct_results.
 *
 * Callbacks run inside the call that causes them, in the order the messages arise; there they
 * may make inquiries (properties, ct_res_info, ct_describe), and every call that would change
 * or free what the causing call works on (sends, results, fetches, binds, cancels, closes,
 * drops) answers CS_FAIL.
 *
 * ct_bind writes at most maxlength bytes per row (the type's size for fixed-size types) and
 * count rows: a value that does not fit gives CS_ROW_FAIL from ct_fetch, a client message, and
 * the value's full length in the indicator. ct_get_data copies a column's native bytes
 * unconverted, in pieces, ending with CS_END_ITEM (CS_END_DATA after the last column);
 * ct_data_info then tells an empty value (a text pointer) from a NULL (none). */
#ifndef VTR_SIM_TDS_CTLIB_H
#define VTR_SIM_TDS_CTLIB_H
#include "tds/cslib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vtr_cs_connection CS_CONNECTION;
typedef struct vtr_cs_command CS_COMMAND;

enum { CS_FORCE_EXIT = 300, CS_FORCE_CLOSE = 301 };
enum { CS_SERVERMSG_CB = 2, CS_CLIENTMSG_CB = 3 };
/* ct_options. */
enum { CS_OPT_ROWCOUNT = 5005, CS_OPT_QUOTED_IDENT = 5035, CS_OPT_TEXTSIZE = 5036 };
/* ct_command types and options. */
enum { CS_LANG_CMD = 148, CS_RPC_CMD = 149 };
enum { CS_MORE = 16, CS_END = 32, CS_RECOMPILE = 188, CS_NO_RECOMPILE = 189 };
/* ct_dynamic types. */
enum {
  CS_CURSOR_DECLARE = 700,
  CS_CURSOR_OPEN = 701,
  CS_CURSOR_CLOSE = 706,
  CS_CURSOR_DEALLOC = 707,
  CS_DEALLOC = 711,
  CS_PREPARE = 717,
  CS_EXECUTE = 718,
  CS_DESCRIBE_INPUT = 720,
  CS_DESCRIBE_OUTPUT = 721
};
/* ct_cancel. */
enum { CS_CANCEL_CURRENT = 6000, CS_CANCEL_ALL = 6001 };
/* ct_res_info. */
enum { CS_ROW_COUNT = 800, CS_NUMDATA = 803 };
/* Result types. */
enum {
  CS_ROW_RESULT = 4040,
  CS_CURSOR_RESULT = 4041,
  CS_PARAM_RESULT = 4042,
  CS_STATUS_RESULT = 4043,
  CS_CMD_DONE = 4046,
  CS_CMD_SUCCEED = 4047,
  CS_CMD_FAIL = 4048,
  CS_DESCRIBE_RESULT = 4051
};

typedef struct {
  CS_INT msgnumber;
  CS_INT state;
  CS_INT severity;
  CS_CHAR text[CS_MAX_MSG];
  CS_INT textlen;
  CS_CHAR svrname[CS_MAX_NAME];
  CS_INT svrnlen;
  CS_CHAR proc[CS_MAX_NAME];
  CS_INT proclen;
  CS_INT line;
  CS_INT status;
  CS_BYTE sqlstate[8];
  CS_INT sqlstatelen;
} CS_SERVERMSG;

typedef struct {
  CS_INT iotype;
  CS_INT datatype;
  CS_LOCALE* locale;
  CS_INT usertype;
  CS_INT total_txtlen; /* the value's full length */
  CS_INT offset;
  CS_BOOL log_on_update;
  CS_CHAR name[CS_MAX_NAME];
  CS_INT namelen;
  CS_BYTE timestamp[8];
  CS_INT timestamplen;
  CS_BYTE textptr[16];
  CS_INT textptrlen;
} CS_IODESC;

typedef CS_RETCODE (*CS_CLIENTMSG_FUNC)(CS_CONTEXT*, CS_CONNECTION*, CS_CLIENTMSG*);
typedef CS_RETCODE (*CS_SERVERMSG_FUNC)(CS_CONTEXT*, CS_CONNECTION*, CS_SERVERMSG*);

CS_RETCODE ct_init(CS_CONTEXT* ctx, CS_INT version);
CS_RETCODE ct_exit(CS_CONTEXT* ctx, CS_INT option);
/* CS_TIMEOUT: seconds a lock wait lasts (0: the core's default). */
CS_RETCODE ct_config(CS_CONTEXT* ctx, CS_INT action, CS_INT property, CS_VOID* buf, CS_INT buflen,
                     CS_INT* outlen);
/* On the context (con null) or one connection; CS_SET with func the callback, CS_GET with func
 * the address where the callback is written. */
CS_RETCODE ct_callback(CS_CONTEXT* ctx, CS_CONNECTION* con, CS_INT action, CS_INT type,
                       CS_VOID* func);

CS_RETCODE ct_con_alloc(CS_CONTEXT* ctx, CS_CONNECTION** con);
CS_RETCODE ct_con_props(CS_CONNECTION* con, CS_INT action, CS_INT property, CS_VOID* buf,
                        CS_INT buflen, CS_INT* outlen);
CS_RETCODE ct_connect(CS_CONNECTION* con, CS_CHAR* server, CS_INT len);
CS_RETCODE ct_options(CS_CONNECTION* con, CS_INT action, CS_INT option, CS_VOID* param,
                      CS_INT paramlen, CS_INT* outlen);
CS_RETCODE ct_close(CS_CONNECTION* con, CS_INT option);
CS_RETCODE ct_con_drop(CS_CONNECTION* con);

CS_RETCODE ct_cmd_alloc(CS_CONNECTION* con, CS_COMMAND** cmd);
CS_RETCODE ct_cmd_props(CS_COMMAND* cmd, CS_INT action, CS_INT property, CS_VOID* buf,
                        CS_INT buflen, CS_INT* outlen);
CS_RETCODE ct_cmd_drop(CS_COMMAND* cmd);
CS_RETCODE ct_command(CS_COMMAND* cmd, CS_INT type, CS_CHAR* buf, CS_INT buflen, CS_INT option);
CS_RETCODE ct_dynamic(CS_COMMAND* cmd, CS_INT type, CS_CHAR* id, CS_INT idlen, CS_CHAR* buf,
                      CS_INT buflen);
/* CS_CURSOR_DECLARE (name, text), CS_CURSOR_OPEN, CS_CURSOR_CLOSE, CS_CURSOR_DEALLOC. */
CS_RETCODE ct_cursor(CS_COMMAND* cmd, CS_INT type, CS_CHAR* name, CS_INT namelen, CS_CHAR* text,
                     CS_INT textlen, CS_INT option);
CS_RETCODE ct_param(CS_COMMAND* cmd, CS_DATAFMT* datafmt, CS_VOID* data, CS_INT datalen,
                    CS_SMALLINT indicator);
CS_RETCODE ct_send(CS_COMMAND* cmd);
CS_RETCODE ct_results(CS_COMMAND* cmd, CS_INT* result_type);
CS_RETCODE ct_res_info(CS_COMMAND* cmd, CS_INT type, CS_VOID* buf, CS_INT buflen, CS_INT* outlen);
CS_RETCODE ct_describe(CS_COMMAND* cmd, CS_INT item, CS_DATAFMT* datafmt);
CS_RETCODE ct_bind(CS_COMMAND* cmd, CS_INT item, CS_DATAFMT* datafmt, CS_VOID* buffer,
                   CS_INT* copied, CS_SMALLINT* indicator);
CS_RETCODE ct_fetch(CS_COMMAND* cmd, CS_INT type, CS_INT offset, CS_INT option, CS_INT* rows_read);
CS_RETCODE ct_get_data(CS_COMMAND* cmd, CS_INT item, CS_VOID* buffer, CS_INT buflen,
                       CS_INT* outlen);
CS_RETCODE ct_data_info(CS_COMMAND* cmd, CS_INT action, CS_INT colnum, CS_IODESC* iodesc);
CS_RETCODE ct_cancel(CS_CONNECTION* con, CS_COMMAND* cmd, CS_INT type);

#ifdef __cplusplus
} /* extern "C" */

#include <string>

namespace vtr::sim::tds {
// Test API: the connection's @@trancount, its login (server, user, database; never the
// password), and a kill as the server would do it (the connection is dead from then on).
int CtTrancount(CS_CONNECTION* con);
bool CtLoginRecord(CS_CONNECTION* con, std::string& server, std::string& user,
                   std::string& database);
void CtKill(CS_CONNECTION* con);
// Tests: the root the face opens servers under (empty: VTR_SIM_ROOT).
void CtSetRootForTests(const std::string& dir);
}  // namespace vtr::sim::tds
#endif

#endif /* VTR_SIM_TDS_CTLIB_H */
