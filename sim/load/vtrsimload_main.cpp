// vtrsimload_main.cpp - the loader program over the table of the faces that are built.
//
//   vtrsimload --face <face> <root> <db> <file.sql>
// (see load/loader.h; each face's header says what its scripts may hold, docs/faces.md shows
// one script per face).
#include <iterator>

#include "load/loader.h"

#ifdef VTR_SIMLOAD_FACE_ORA
#include "oci/ora_admin.h"
#endif
#ifdef VTR_SIMLOAD_FACE_IFX
#include "informix/ifx_admin.h"
#endif
#ifdef VTR_SIMLOAD_FACE_ING
#include "ingres/ing_admin.h"
#endif
#ifdef VTR_SIMLOAD_FACE_PRO
#include "progress/pro_admin.h"
#endif
#ifdef VTR_SIMLOAD_FACE_TDS
#include "tds/tds_admin.h"
#include "tds/tds_conn.h"
#endif

namespace {

using vtr::sim::FaceLoader;

#ifdef VTR_SIMLOAD_FACE_ORA
bool OraName(std::string_view given, std::string& out) {
  if (!vtr::sim::ValidName(given)) return false;
  out = vtr::sim::UpperAscii(given);
  return true;
}
#endif

#ifdef VTR_SIMLOAD_FACE_IFX
// [<server>/]<db>, each part by the product's rule (the face splits it again).
bool IfxName(std::string_view given, std::string& out) {
  std::string server, db;
  if (!vtr::sim::ifx::SplitServerDb(given, server, db)) return false;
  out = server.empty() ? db : server + "/" + db;
  return true;
}
#endif

#ifdef VTR_SIMLOAD_FACE_TDS
// The T-SQL stand-in's database argument is a server name.
bool TdsName(std::string_view given, std::string& out) {
  if (!vtr::sim::tds::ValidTdsName(given)) return false;
  out = vtr::sim::UpperAscii(given);
  return true;
}
#endif

// The places the faces' databases take under a root (a folder, or one file).
std::string FolderOf(const vtr::sim::Root& root, const char* face, const std::string& db) {
  return root.Path(face, {db});
}
#ifdef VTR_SIMLOAD_FACE_ORA
std::string OraPlace(const vtr::sim::Root& root, const std::string& sid) {
  return FolderOf(root, "ora", sid);
}
#endif
#ifdef VTR_SIMLOAD_FACE_IFX
std::string IfxPlace(const vtr::sim::Root& root, const std::string& given) {
  std::string server, db;
  if (!vtr::sim::ifx::SplitServerDb(given, server, db)) return {};
  return vtr::sim::ifx::DatabasePath(root, server, db);
}
#endif
#ifdef VTR_SIMLOAD_FACE_TDS
std::string TdsPlace(const vtr::sim::Root& root, const std::string& server) {
  return FolderOf(root, "tds", server);
}
#endif
#ifdef VTR_SIMLOAD_FACE_ING
std::string IngPlace(const vtr::sim::Root& root, const std::string& db) {
  return vtr::sim::ing::DatabasePath(root, db);
}
#endif
#ifdef VTR_SIMLOAD_FACE_PRO
std::string ProPlace(const vtr::sim::Root& root, const std::string& db) {
  return FolderOf(root, "pro", db);
}
#endif

const FaceLoader kFaces[] = {
#ifdef VTR_SIMLOAD_FACE_ORA
    {"ora", OraName, vtr::sim::ora::LoadScript, "<SID>", OraPlace},
#endif
#ifdef VTR_SIMLOAD_FACE_IFX
    {"ifx", IfxName, vtr::sim::ifx::LoadScript, "[<server>/]<db>", IfxPlace},
#endif
#ifdef VTR_SIMLOAD_FACE_TDS
    {"tds", TdsName, vtr::sim::tds::LoadScript, "<server>", TdsPlace, true},
#endif
#ifdef VTR_SIMLOAD_FACE_ING
    {"ing", vtr::sim::ing::IngName, vtr::sim::ing::LoadScript, "<db>", IngPlace},
#endif
#ifdef VTR_SIMLOAD_FACE_PRO
    {"pro", vtr::sim::pro::LoaderDbName, vtr::sim::pro::LoadScript, "<db>", ProPlace},
#endif
    {nullptr, nullptr, nullptr},  // keeps the table non-empty; never matched
};

}  // namespace

int main(int argc, char** argv) {
  return vtr::sim::LoaderMain(argc, argv, std::span<const FaceLoader>(kFaces, std::size(kFaces) - 1));
}
