// service.cpp - the service control manager stand-in: records in a folder, detached start,
// stop by SIGTERM (see service.h).
#include "broker/service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/spawn.h"
#include "util/env.h"

namespace vtr {

namespace {

std::string PathOf(const std::string& name, const char* ext) {
  return svcm_Dir() + "/" + name + ext;
}

// The name becomes part of a file name, so it takes 1 to 64 letters, digits, '_' or '-'. With no
// '/' or '.', it can neither leave the service folder nor run into the extension. The cast is
// needed because isalnum is undefined for a negative char.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

// Writes a whole file: a temporary file (O_EXCL, O_NOFOLLOW, 0600) renamed over the target.
int WriteFile(const std::string& path, const std::string& text) {
  // The process id keeps two processes from sharing a temporary file. A leftover of the same name
  // is removed first, since O_EXCL would fail on it. The file lies beside its target, so the
  // rename stays on one file system and a reader finds either the old record or the new one.
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close and unlink can change it. EIO stands in for 0, which the
      // caller would take as success.
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return e ? e : EIO;
    }
    // A short write goes on where it stopped: with 60 of 100 bytes written, the next call offers
    // the 40 from offset 60.
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return e;
  }
  return 0;
}

// Reads "key=value" lines; false when the file is missing or not a regular file.
bool ReadKeys(const std::string& path, std::map<std::string, std::string>* keys) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The checks use the open descriptor, so they hold for the very file that is read. A file above
  // 65536 bytes is refused as well.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) {
    ::close(fd);
    return false;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (n < 0) return false;
  text.resize(static_cast<size_t>(n));
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first '=' splits, so a value may hold more: "BinaryPath=/opt/a=b" gives "/opt/a=b".
    // Lines without '=' are skipped, and the last of duplicate keys wins.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    (*keys)[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return true;
}

int32_t ToInt(const std::map<std::string, std::string>& keys, const char* key, int32_t fallback) {
  auto it = keys.find(key);
  if (it == keys.end()) return fallback;
  char* end = nullptr;
  // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. Trailing text is ignored, and the
  // fallback serves when no number starts the value.
  long v = std::strtol(it->second.c_str(), &end, 0);
  if (end == it->second.c_str()) return fallback;
  return static_cast<int32_t>(v);
}

bool Exists(const std::string& name) {
  struct stat st;
  return ::lstat(PathOf(name, ".service").c_str(), &st) == 0;
}

}  // namespace

std::string svcm_Dir() {
  const char* dir = std::getenv(kServiceDirEnv);
  return dir && *dir ? dir : kServiceDirDefault;
}

int svcm_Open() {
  const std::string dir = svcm_Dir();
  struct stat st;
  // Returns 0 or an errno value. Only the last folder of the path is created, so a missing parent
  // gives ENOENT.
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (::mkdir(dir.c_str(), 0700) == 0) return 0;
  return errno;
}

int svcm_QueryConfig(const std::string& name, ServiceConfig* config) {
  if (!ValidName(name)) return SVCERR_DOES_NOT_EXIST;
  std::map<std::string, std::string> keys;
  if (!ReadKeys(PathOf(name, ".service"), &keys)) return SVCERR_DOES_NOT_EXIST;
  config->name = name;
  // operator[] yields an empty string for a missing key, so an incomplete record still loads.
  config->displayName = keys["DisplayName"];
  config->binaryPath = keys["BinaryPath"];
  config->type = static_cast<uint32_t>(ToInt(keys, "ServiceType", kServiceType));
  config->startType = ToInt(keys, "StartType", kStartDemand);
  return 0;
}

int svcm_QueryStatus(const std::string& name, ServiceStatus* status) {
  *status = ServiceStatus{};
  if (!Exists(name)) return SVCERR_DOES_NOT_EXIST;
  std::map<std::string, std::string> keys;
  if (!ReadKeys(PathOf(name, ".status"), &keys)) return 0;  // never started: stopped
  status->state = ToInt(keys, "State", SERVICE_STOPPED);
  status->pid = static_cast<pid_t>(ToInt(keys, "Pid", 0));
  status->win32ExitCode = ToInt(keys, "Win32ExitCode", 0);
  status->specificExitCode = ToInt(keys, "SpecificExitCode", 0);
  // Only the answer is corrected; the file keeps its old state. This lets a service whose process
  // died be started or created again.
  if (status->state != SERVICE_STOPPED && !svcm_IsRunning(*status)) {
    status->state = SERVICE_STOPPED;  // the process is gone without a word
  }
  return 0;
}

bool svcm_IsRunning(const ServiceStatus& status) {
  // A pid of 0 or less must not reach kill, which would address process groups.
  if (status.state == SERVICE_STOPPED || status.pid <= 0) return false;
  // Signal 0 delivers nothing and only tests for the process; EPERM means it exists under another
  // user.
  return ::kill(status.pid, 0) == 0 || errno == EPERM;
}

int svcm_Create(const ServiceConfig& config) {
  if (!ValidName(config.name)) return EINVAL;
  if (Exists(config.name)) {
    ServiceStatus status;
    svcm_QueryStatus(config.name, &status);
    if (status.state != SERVICE_STOPPED) return SVCERR_ALREADY_RUNNING;
    // A stopped service of the same name is replaced, and its old status and arguments go with it.
    int rc = svcm_Delete(config.name);
    if (rc != 0) return rc;
  }
  std::ostringstream out;
  out << "DisplayName=" << config.displayName << "\n"
      << "BinaryPath=" << config.binaryPath << "\n"
      << "ServiceType=" << config.type << "\n"
      << "StartType=" << config.startType << "\n";
  return WriteFile(PathOf(config.name, ".service"), out.str());
}

int svcm_Delete(const std::string& name) {
  if (!ValidName(name) || !Exists(name)) return SVCERR_DOES_NOT_EXIST;
  // The .service file decides whether the service exists, so it goes first and only its failure is
  // reported. The other two may never have been written.
  if (::unlink(PathOf(name, ".service").c_str()) != 0) return errno;
  ::unlink(PathOf(name, ".status").c_str());
  ::unlink(PathOf(name, ".args").c_str());
  return 0;
}

int svcm_Start(const std::string& name, const std::vector<std::string>& args) {
  ServiceConfig config;
  int rc = svcm_QueryConfig(name, &config);
  if (rc != 0) return rc;
  ServiceStatus status;
  svcm_QueryStatus(name, &status);
  if (status.state != SERVICE_STOPPED) return SVCERR_ALREADY_RUNNING;
  std::string argText;
  for (const std::string& a : args) argText += a + "\n";
  // Written before the spawn, so the new process can already read them through svcm_LastArgs.
  rc = WriteFile(PathOf(name, ".args"), argText);
  if (rc != 0) return rc;

  SpawnRequest request;
  request.program = config.binaryPath;
  request.argv.push_back(config.binaryPath);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.env = ut_EnvCopy();
  // The child learns its service name from this variable, through svcm_ServiceOfProcess.
  ut_EnvSet(request.env, kServiceMarkerEnv, name.c_str());
  request.group = SpawnGroup::kSession;
  request.stdinFd = kSpawnNull;
  request.stdoutFd = kSpawnNull;
  request.stderrFd = kSpawnNull;
  ChildProcess child;
  rc = proc_Spawn(request, &child);
  if (rc != 0) return rc;
  ServiceStatus pending;
  pending.state = SERVICE_START_PENDING;
  pending.pid = child.pid;
  // The service may have reported already; only a missing or stopped status is replaced.
  ServiceStatus now;
  svcm_QueryStatus(name, &now);
  if (now.state == SERVICE_STOPPED) svcm_SetStatus(name, pending);
  return 0;  // the child is detached; it is not waited for here
}

int svcm_Stop(const std::string& name) {
  ServiceStatus status;
  int rc = svcm_QueryStatus(name, &status);
  if (rc != 0) return rc;
  if (status.state == SERVICE_STOPPED) return SVCERR_NOT_ACTIVE;
  // Only asks the process to end and does not wait. The pid is above 0 here, since
  // svcm_QueryStatus reports anything else as stopped.
  if (::kill(status.pid, SIGTERM) != 0) return SVCERR_NOT_ACTIVE;
  return 0;
}

int svcm_SetStatus(const std::string& name, const ServiceStatus& status) {
  if (!ValidName(name)) return EINVAL;
  std::ostringstream out;
  out << "State=" << status.state << "\n"
      << "Pid=" << (status.pid ? status.pid : ::getpid()) << "\n"
      << "Win32ExitCode=" << status.win32ExitCode << "\n"
      << "SpecificExitCode=" << status.specificExitCode << "\n";
  return WriteFile(PathOf(name, ".status"), out.str());
}

int svcm_LastArgs(const std::string& name, std::vector<std::string>* args) {
  // Cleared first, so a failure leaves the list empty; a start without arguments also leaves it
  // empty but returns 0.
  args->clear();
  if (!ValidName(name)) return EINVAL;
  std::ifstream in(PathOf(name, ".args"));
  if (!in) return SVCERR_DOES_NOT_EXIST;
  std::string line;
  while (std::getline(in, line)) args->push_back(line);
  return 0;
}

std::string svcm_ServiceOfProcess() {
  const char* name = std::getenv(kServiceMarkerEnv);
  return name && ValidName(name) ? name : "";
}

}  // namespace vtr
