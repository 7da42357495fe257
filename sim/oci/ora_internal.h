// ora_internal.h - the Oracle face's sessions, cursors, binds and blocks, shared by its
// modules (namespace vtr::sim::ora). Not part of the face's interface.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/session.h"
#include "engine/statement.h"
#include "oci/ora_admin.h"
#include "oci/ora_sql.h"

namespace vtr::sim::ora {

struct OraSession {
  uint32_t id = 0, serial = 0;
  std::string user, sid;
  std::unique_ptr<Session> db;
  // The text of the session's last failure where it names more than its number's text
  // (ORA-00001 names the constraint); oerhms answers it for that number.
  int messageNumber = 0;
  std::string messageText;
};

// One bind of the caller: scalar (obndrn, obndrv) or array (obndra).
struct BindSlot {
  uint8_t* buf = nullptr;
  int32_t len = 0;  // element length
  int ftype = 0;
  int16_t* ind = nullptr;
  uint16_t* alen = nullptr;
  uint16_t* arcode = nullptr;
  uint32_t maxsiz = 0;
  uint32_t* cursiz = nullptr;
  bool array = false;
};

using Binds = std::map<std::string, BindSlot>;  // by ":NAME", upper case

// Value of element row of a bind; answers an Oracle number (0 on success).
int ReadBind(const BindSlot& b, size_t row, Value& out);
// Writes value into element row (for outputs); answers an Oracle number.
int WriteBind(const BindSlot& b, size_t row, const Value& v);

bool LoadProc(OraSession& s, const std::string& name, ProcDef& out, Error& err);

// A parsed PL/SQL block: calls and plain statements in order.
struct BlockStep {
  bool call = false;
  bool describe = false;           // DBMS_DESCRIBE.DESCRIBE_PROCEDURE
  std::string resultMarker;        // ":N" of "x :=", or empty
  ProcDef proc;
  struct Actual {
    bool marker = false;
    std::string name;  // ":N"
    Value literal;
  };
  std::vector<Actual> args;
  std::string sql;                 // a plain statement
};

struct Block {
  std::vector<BlockStep> steps;
  std::vector<std::string> markers;  // every marker of the block, in order, unique
};

// Parses a block; answers an Oracle number (0 on success).
int ParseBlock(OraSession& s, const std::string& text, Block& out, std::string& detail);
// Runs it for bind rows [from, to); answers an Oracle number; rows receives rows done.
int RunBlock(OraSession& s, const Block& b, Binds& binds, size_t from, size_t to, uint32_t& rows,
             std::string& detail);

// Makes sure the dictionary tables in TEMP are current.
bool EnsureDictionary(OraSession& s, Error& err);
// The dictionary's OWNER.NAME of the unique key a write broke, from the engine's "T.A, T.B";
// empty when no key of the session's schemas has those columns.
std::string UniqueConstraintName(OraSession& s, const std::string& detail);

// Prepares client Oracle SQL in st (rewrite, dictionary, guards); answers an Oracle number,
// with the parse error offset in peo.
int PrepareRewritten(OraSession& s, const Rewritten& rw, Statement& st, size_t& peo);
int PrepareClient(OraSession& s, const std::string& sql, Rewritten& rw, Statement& st,
                  size_t& peo);

}  // namespace vtr::sim::ora
