// procedures.h - the stored procedures of a stand-in database (namespace vtr::sim).
//
// A procedure is a row of _sa_procedures (owner, name, kind; its body column stays NULL), its
// arguments are rows of _sa_arguments in their order, and its body is a list of steps in
// _sa_steps, each a kind the face defines and that kind's text (for the Oracle face: one SQL
// statement over :ARGNAME markers). The face names its step kinds when it makes its
// registry: a step of any other kind is refused when it is added and when it is read back
// (a file changed behind the face's back), so no text runs as a kind the face never made.
// Owners, names and bodies are bound, never put into the SQL text; the schema is the face's
// name for where the side tables live.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/session.h"

namespace vtr::sim {

struct ProcArgument {
  int overload = 0, position = 0, level = 0;
  std::string name;
  int datatype = 0, defsup = 0, mode = 0;  // mode 0 IN, 1 OUT, 2 IN OUT
  int length = 0, precision = 0, scale = 0, radix = 0;
};

struct ProcStep {
  std::string kind;
  std::string text;
};

struct Procedure {
  std::string owner, name, kind;    // kind: the face's word ("PROCEDURE", "FUNCTION")
  std::vector<ProcStep> steps;
  std::vector<ProcArgument> args;   // in their order
};

class ProcedureRegistry {
 public:
  explicit ProcedureRegistry(std::vector<std::string> stepKinds) : kinds_(std::move(stepKinds)) {}

  // The side tables, each created when missing.
  static const std::vector<std::string>& TableSql();

  bool KnownStep(std::string_view kind) const;
  // Adds p (replacing one of that owner and name) in one savepoint; Invalid for a step kind
  // the face does not know, or an empty owner or name.
  bool Add(Session& s, std::string_view schema, const Procedure& p, Error& err) const;
  // Reads owner.name; found false when there is none. Invalid for a stored step of a kind
  // the face does not know.
  bool Load(Session& s, std::string_view schema, const std::string& owner,
            const std::string& name, Procedure& out, bool& found, Error& err) const;

 private:
  std::vector<std::string> kinds_;
};

}  // namespace vtr::sim
