// vtrsimload_main.cpp - the loader program over the table of the faces that are built.
//
//   vtrsimload --face <face> <root> <db> <file.sql>
// (see load/loader.h; each face's header says what its scripts may hold).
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

const FaceLoader kFaces[] = {
#ifdef VTR_SIMLOAD_FACE_ORA
    {"ora", OraName, vtr::sim::ora::LoadScript},
#endif
#ifdef VTR_SIMLOAD_FACE_IFX
    {"ifx", IfxName, vtr::sim::ifx::LoadScript},
#endif
#ifdef VTR_SIMLOAD_FACE_TDS
    {"tds", TdsName, vtr::sim::tds::LoadScript},
#endif
#ifdef VTR_SIMLOAD_FACE_ING
    {"ing", vtr::sim::ing::IngName, vtr::sim::ing::LoadScript},
#endif
#ifdef VTR_SIMLOAD_FACE_PRO
    {"pro", vtr::sim::pro::LoaderDbName, vtr::sim::pro::LoadScript},
#endif
    {nullptr, nullptr, nullptr},  // keeps the table non-empty; never matched
};

}  // namespace

int main(int argc, char** argv) {
  return vtr::sim::LoaderMain(argc, argv, std::span<const FaceLoader>(kFaces, std::size(kFaces) - 1));
}
