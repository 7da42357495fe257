// service_control.h - the service control manager stand-in (prefix svcm_).
//
// A service is a record in the service folder (VTR_SERVICE_DIR, else
// /var/lib/vtrbroker/services): "<name>.service" holds its display name, program path, type
// and start type; "<name>.status" holds the state the service process reported last, its
// pid and its exit codes; "<name>.args" the arguments of its last start, one per line.
// Files are written whole through a temporary name and rename(), mode 0600, never through a
// symbolic link.
//
// - start: a detached child (new session, standard streams on /dev/null) runs the program
//   with the start arguments and the service marker (VTR_SERVICE_NAME=<name>) in its
//   environment; the program recognises service mode by that marker alone.
// - stop: SIGTERM to the process the status record names, through a pidfd, and only while
//   that pid still names the process the record started (its start time is recorded with
//   it) and runs the registered program; a pid reused by another process is never signalled.
// - A service counts as running while its status is not STOPPED and the recorded process
//   lives (same pid, same start time, not ended).
// - The folder and the records must belong to the user who runs the manager and be open to
//   no other user's writes (owner checked, no group or other write bit): a record another
//   user could write would name the program that is run. An unsafe folder or record is
//   refused with EACCES and a log line.
// - Writers of one service's records (the starter and the service reporting its state)
//   take turns through a lock file "<name>.lock": the starter holds it from the status
//   check until the pending record of the new process is written, so the service's own
//   first report always comes after it and is never overwritten.
// Errors are the Win32 numbers the broker reports; 0 is success.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vtr {

constexpr const char* kServiceMarkerEnv = "VTR_SERVICE_NAME";
constexpr const char* kServiceDirEnv = "VTR_SERVICE_DIR";
constexpr const char* kServiceDirDefault = "/var/lib/vtrbroker/services";

// Win32 error numbers of the service control manager.
enum : int32_t {
  SVCERR_ALREADY_RUNNING = 1056,
  SVCERR_DOES_NOT_EXIST = 1060,
  SVCERR_NOT_ACTIVE = 1062,
  SVCERR_CONTROLLER_CONNECT = 1063,
  SVCERR_SPECIFIC = 1066,
  SVCERR_EXISTS = 1073,
};

// Service states.
enum : int32_t {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
};
constexpr uint32_t kServiceType = 0x110;  // own process, interactive
constexpr int32_t kStartDemand = 3;

struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::string binaryPath;
  uint32_t type = kServiceType;
  int32_t startType = kStartDemand;
};

struct ServiceStatus {
  int32_t state = SERVICE_STOPPED;
  pid_t pid = 0;
  uint64_t startTime = 0;  // of the process pid (proc_StartTime); 0: none known
  int32_t win32ExitCode = 0;
  int32_t specificExitCode = 0;
};

std::string svcm_Dir();
// Opens the manager: the folder must exist or be creatable (mode 0700) and be private (see
// above). 0 or the errno.
int svcm_Open();

int svcm_Create(const ServiceConfig& config);
int svcm_Delete(const std::string& name);
int svcm_QueryConfig(const std::string& name, ServiceConfig* config);
int svcm_QueryStatus(const std::string& name, ServiceStatus* status);
bool svcm_IsRunning(const ServiceStatus& status);
int svcm_Start(const std::string& name, const std::vector<std::string>& args);
int svcm_Stop(const std::string& name);
// The running service's own report (its pid and start time added when pid is 0).
int svcm_SetStatus(const std::string& name, const ServiceStatus& status);
// The arguments of the last start.
int svcm_LastArgs(const std::string& name, std::vector<std::string>* args);

// The name of the service this process runs as, or "" when it is not a service.
std::string svcm_ServiceOfProcess();

}  // namespace vtr
