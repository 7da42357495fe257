// tds_face.h - what the faces of the T-SQL core share around it (namespace vtr::sim::tds):
// the tokens they hand out for their records (an id and a serial packed into a pointer-sized
// value, never dereferenced), the quoting of texts in their call trace, and the root they open
// servers under.
#pragma once
#include <cstdint>
#include <string>

#include "engine/handles.h"
#include "engine/root.h"
#include "engine/trace.h"

namespace vtr::sim::tds {

inline uint64_t PackHandle(const Handle& h) {
  return (static_cast<uint64_t>(h.id) << 32) | h.serial;
}
inline Handle UnpackHandle(const void* p) {
  uint64_t v = reinterpret_cast<uintptr_t>(p);
  return Handle{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}
template <class T>
T* HandleToken(const Handle& h) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(PackHandle(h)));
}

// A text argument of a trace line: quoted, or null.
inline std::string TraceArg(const char* s) {
  return s ? "\"" + Trace::Quote(s) + "\"" : "null";
}

// The root servers are opened under: the tests' folder when set, else VTR_SIM_ROOT.
// err says why not (ErrorKind::NoAccess: the system refuses this process the root).
inline bool FaceRoot(const std::string& testDir, Root& out, Error& err) {
  out = Root(testDir);
  return !out.dir().empty() || Root::FromEnvironment(out, err);
}

}  // namespace vtr::sim::tds
