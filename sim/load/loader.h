// loader.h - making stand-in databases from scripts, for every face (namespace vtr::sim).
//
//   vtrsimload --face <face> <root> <db> <file.sql>
// makes the face's database under the absolute folder <root> when missing (folders 0700,
// files 0600) and runs the script with the face's own statements and rewriter. The program
// knows its faces from a table, one entry per face library that is built: the face's short
// name, its rule for database names, and its load function, which makes the database
// (CreateDatabase) and runs the script (LoadScript over the statements SplitScript cuts out).
// A face that names the place its database takes is loaded into a staging folder beside it
// (a copy of the database when there is one already) and moved in place only when the whole
// script ran: a failed load leaves the root as it was. Into a database that is there, each
// file is written back through SQLite, one change per file, so that sessions that have it
// open read the old or the new content, never a file replaced under them.
#pragma once
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/root.h"
#include "engine/session.h"

namespace vtr::sim {

constexpr size_t kMaxScriptBytes = size_t{64} << 20;

struct FaceLoader {
  const char* name;  // "ora"
  // The face's rule for database names: false for a name it refuses, else the name it uses.
  bool (*dbName)(std::string_view given, std::string& out);
  // Makes the database when missing and runs the script; err says why not.
  bool (*load)(const Root& root, const std::string& db, const std::string& text, Error& err);
  // What the database argument names, for the usage line.
  const char* argument = "<db>";
  // The file or folder the database takes under root (from the name dbName gave); null: the
  // script runs in place.
  std::string (*place)(const Root& root, const std::string& db) = nullptr;
  // Lines holding only "go" end statements as ";" does (Transact-SQL scripts).
  bool goLines = false;
};

const FaceLoader* FindFace(std::span<const FaceLoader> faces, std::string_view name);

// Makes an empty private file (0600, no symbolic link followed) unless a regular one is there.
bool MakePrivateFile(const std::string& path, Error& err);
// <root>/<face>/<db>/ (0700), its main file <main>.db (0600) opened, and schemaSql run in it;
// the open session, or null with err.
std::unique_ptr<Session> CreateDatabase(const Root& root, std::string_view face,
                                        const std::string& db, const std::string& main,
                                        const std::vector<std::string>& schemaSql, Error& err);
// The statements of a script, cut at ";" outside quotes and comments; blank ones dropped.
bool SplitScript(const std::string& text, std::vector<std::string>& out, Error& err);
// The text with each line that holds only "go" (any case; outside quotes and comments) made
// a ";".
bool GoLinesToSemicolons(std::string& text, Error& err);
// Runs each statement of text through step, in order, until one fails: err then says which
// (1-based) and why. end runs last either way (the face's logoff).
using ScriptStep = std::function<bool(const std::string& statement, std::string& why)>;
bool LoadScript(const std::string& text, const ScriptStep& step, Error& err,
                const std::function<void()>& end = {});
// Reads a regular file of at most kMaxScriptBytes.
bool ReadScriptFile(const char* path, std::string& out);

// The program: answers its exit status (0 done, 1 failed, 2 bad arguments).
int LoaderMain(int argc, char** argv, std::span<const FaceLoader> faces);

}  // namespace vtr::sim
