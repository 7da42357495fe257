// service_control.cpp - the service control manager stand-in: records in a private folder,
// detached start under the record lock, stop by SIGTERM through a checked pidfd (see
// service_control.h).
#include "platform/service_control.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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

#include "platform/deadline.h"
#include "platform/os_calls.h"
#include "platform/proc_identity.h"
#include "platform/spawn.h"
#include "util/env.h"
#include "util/log.h"
#include "util/timeout.h"

namespace vtr {

namespace {

// Milliseconds, passed through ut_TimeoutMs before use. If that leaves 5000 as it is, the 10 ms
// poll gives a blocked writer at most about 500 tries.
constexpr int64_t kRecordLockWaitMs = 5000;  // for the other writer of a service's records
constexpr int64_t kRecordLockPollMs = 10;

std::string PathOf(const std::string& name, const char* ext) {
  return svcm_Dir() + "/" + name + ext;
}

// Owned by the caller and not writable by group or others.
bool IsPrivate(const struct stat& st) {
  // Read bits do not matter: mode 0644 passes, while 0664 fails because 0664 & 0022 leaves 0020.
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// 0 when the folder is a private directory; else the errno, with a log line.
int CheckFolder(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (!IsPrivate(st)) {
    LOGMSG(LOG_ERROR, "the service folder %s is not private (owner %u, mode %03o): refused",
           dir.c_str(), static_cast<unsigned>(st.st_uid),
           static_cast<unsigned>(st.st_mode & 0777));
    return EACCES;
  }
  return 0;
}

// The exclusive lock of one service's records, held while the object lives.
class RecordLock {
 public:
  // Nothing is thrown: the outcome is kept for Error(), which a caller must find to be 0 before it
  // touches the records. After a failure the descriptor may be open without the lock being held.
  explicit RecordLock(const std::string& name) {
    const std::string path = PathOf(name, ".lock");
    // O_CLOEXEC matters for the lock as well: a flock lasts until every copy of the descriptor is
    // closed, so a started service that inherited one would keep the records locked against its
    // own first report.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || !IsPrivate(st)) {
      error_ = EACCES;
      return;
    }
    // A blocking flock has no time limit, hence LOCK_NB and a poll. The deadline is looked at only
    // after a failed try, so a free lock is taken even with a wait of 0.
    const Deadline deadline(ut_TimeoutMs(kRecordLockWaitMs));
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        error_ = errno;
        return;
      }
      if (deadline.Expired()) {
        error_ = ETIMEDOUT;
        return;
      }
      os_SleepUs(kRecordLockPollMs * 1000);
    }
    error_ = 0;
  }
  ~RecordLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  // Counts as failed until the constructor reaches its last line.
  int error_ = EIO;
};

// The name becomes part of a file name, so "/" and "." are excluded: "web-1" passes, "../x" and
// "a.b" do not.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

// Writes a whole file: a temporary file (O_EXCL, O_NOFOLLOW, 0600) renamed over the target.
int WriteFile(const std::string& path, const std::string& text) {
  // The temporary file lies beside its target because rename cannot cross file systems; a reader
  // then sees the old text or the new, never half of it. The pid keeps two writing processes
  // apart, and a leftover from an earlier process with that pid is removed first, or O_EXCL would
  // fail with EEXIST.
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close and unlink, which may change errno.
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return e ? e : EIO;
    }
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

// Reads "key=value" lines: 0, ENOENT when the file is missing or not a regular file, EACCES
// (with a log line) when it is not private.
int ReadKeys(const std::string& path, std::map<std::string, std::string>* keys) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file check
  // below then turns it away.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ENOENT;
  struct stat st;
  // Checked on the open descriptor, not the path, so the file examined is the one that is read. A
  // file over 64 KiB is treated as missing.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) {
    ::close(fd);
    return ENOENT;
  }
  if (!IsPrivate(st)) {
    ::close(fd);
    LOGMSG(LOG_ERROR, "the service record %s is not private (owner %u, mode %03o): refused",
           path.c_str(), static_cast<unsigned>(st.st_uid),
           static_cast<unsigned>(st.st_mode & 0777));
    return EACCES;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (n < 0) return ENOENT;
  text.resize(static_cast<size_t>(n));
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Split at the first "=", so a value may hold more of them: "BinaryPath=/opt/a=b" gives
    // "/opt/a=b". When a key is repeated the last line wins.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    (*keys)[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return 0;
}

// Base 0 takes decimal, hex and octal: "272" and "0x110" are the same number, and "010" is 8. A
// missing key or a value without digits gives the fallback; text after the digits is ignored.
int32_t ToInt(const std::map<std::string, std::string>& keys, const char* key, int32_t fallback) {
  auto it = keys.find(key);
  if (it == keys.end()) return fallback;
  char* end = nullptr;
  long v = std::strtol(it->second.c_str(), &end, 0);
  if (end == it->second.c_str()) return fallback;
  return static_cast<int32_t>(v);
}

// A missing or non-numeric value gives 0, which svcm_IsRunning takes as no known process.
uint64_t ToU64(const std::map<std::string, std::string>& keys, const char* key) {
  auto it = keys.find(key);
  return it == keys.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 10);
}

// The program a process runs, as the kernel names it ("... (deleted)" when the file was
// replaced since), compared with the registered path.
bool RunsProgram(pid_t pid, const std::string& binaryPath) {
  std::string exe = proc_Executable(pid);
  constexpr std::string_view kDeleted = " (deleted)";
  // "/opt/svc (deleted)" is compared as "/opt/svc", so a service whose program file was replaced
  // while it ran can still be stopped.
  if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  // The kernel's name has its symbolic links resolved, so the registered path must be resolved
  // too. When it no longer exists, realpath gives null and the answer is false.
  char* real = ::realpath(binaryPath.c_str(), nullptr);
  bool same = real != nullptr && !exe.empty() && exe == real;
  std::free(real);
  return same;
}

// Takes no lock itself; svcm_Start and svcm_SetStatus call it with the RecordLock held.
int WriteStatus(const std::string& name, const ServiceStatus& status) {
  std::ostringstream out;
  out << "State=" << status.state << "\n"
      << "Pid=" << status.pid << "\n"
      << "Started=" << status.startTime << "\n"
      << "Win32ExitCode=" << status.win32ExitCode << "\n"
      << "SpecificExitCode=" << status.specificExitCode << "\n";
  return WriteFile(PathOf(name, ".status"), out.str());
}

// lstat does not follow links, so even a dangling symbolic link counts as existing here, though
// ReadKeys will not open it.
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
  // Makes only the last folder of the path; a missing parent gives ENOENT. EEXIST goes on to
  // CheckFolder, since what is there may have another owner or be no folder.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return CheckFolder(dir);
}

int svcm_QueryConfig(const std::string& name, ServiceConfig* config) {
  if (!ValidName(name)) return SVCERR_DOES_NOT_EXIST;
  std::map<std::string, std::string> keys;
  int rc = ReadKeys(PathOf(name, ".service"), &keys);
  // Only EACCES is kept apart, so that a refused record is not mistaken for a service that was
  // never created.
  if (rc != 0) return rc == EACCES ? rc : SVCERR_DOES_NOT_EXIST;
  config->name = name;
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
  int rc = ReadKeys(PathOf(name, ".status"), &keys);
  if (rc != 0) return rc == EACCES ? rc : 0;  // never started: stopped
  status->state = ToInt(keys, "State", SERVICE_STOPPED);
  status->pid = static_cast<pid_t>(ToInt(keys, "Pid", 0));
  status->startTime = ToU64(keys, "Started");
  status->win32ExitCode = ToInt(keys, "Win32ExitCode", 0);
  status->specificExitCode = ToInt(keys, "SpecificExitCode", 0);
  // Corrects the answer only, not the file: a record saying RUNNING whose process has ended reads
  // as STOPPED, with the recorded pid and exit codes kept.
  if (status->state != SERVICE_STOPPED && !svcm_IsRunning(*status)) {
    status->state = SERVICE_STOPPED;  // the process is gone without a word
  }
  return 0;
}

bool svcm_IsRunning(const ServiceStatus& status) {
  // The zero test is needed because proc_StartTime answers 0 for an ended process: without it, an
  // unknown start time would match a dead pid.
  if (status.state == SERVICE_STOPPED || status.pid <= 0 || status.startTime == 0) return false;
  return proc_StartTime(status.pid) == status.startTime;
}

int svcm_Create(const ServiceConfig& config) {
  if (!ValidName(config.name)) return EINVAL;
  if (Exists(config.name)) {
    ServiceStatus status;
    svcm_QueryStatus(config.name, &status);
    if (status.state != SERVICE_STOPPED) return SVCERR_ALREADY_RUNNING;
    // A stopped service is replaced, not refused; deleting it first also drops the old status and
    // arguments.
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
  // The ".service" file goes first, since Exists looks at it alone. The results of the other
  // removals are ignored: a service never started has no such files.
  if (::unlink(PathOf(name, ".service").c_str()) != 0) return errno;
  ::unlink(PathOf(name, ".status").c_str());
  ::unlink(PathOf(name, ".args").c_str());
  ::unlink(PathOf(name, ".lock").c_str());
  return 0;
}

int svcm_Start(const std::string& name, const std::vector<std::string>& args) {
  if (int rc = CheckFolder(svcm_Dir())) return rc;
  ServiceConfig config;
  int rc = svcm_QueryConfig(name, &config);
  if (rc != 0) return rc;
  // Held until the pending record names the new process: the service's own first report
  // waits for it, so it can never be overwritten by the pending one.
  RecordLock lock(name);
  if (lock.Error() != 0) return lock.Error();
  ServiceStatus status;
  // Read under the lock, so of two starters the second waits and then finds START_PENDING instead
  // of starting a second process.
  rc = svcm_QueryStatus(name, &status);
  if (rc != 0) return rc;
  if (status.state != SERVICE_STOPPED) return SVCERR_ALREADY_RUNNING;
  std::string argText;
  for (const std::string& a : args) argText += a + "\n";
  rc = WriteFile(PathOf(name, ".args"), argText);
  if (rc != 0) return rc;

  SpawnRequest request;
  request.program = config.binaryPath;
  request.argv.push_back(config.binaryPath);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  // The marker goes into a copy of the environment; set in the starter's own, it would make
  // svcm_ServiceOfProcess take the starter for the service.
  request.env = ut_EnvCopy();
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
  // With 0 recorded, the next svcm_QueryStatus reports the service as STOPPED.
  pending.startTime = proc_StartTime(child.pid);  // 0 when it has ended already
  return WriteStatus(name, pending);  // the child is detached; it is not waited for here
}

// Returns once the signal is sent, without waiting for the process to end or writing a status.
int svcm_Stop(const std::string& name) {
  ServiceConfig config;
  int rc = svcm_QueryConfig(name, &config);
  if (rc != 0) return rc;
  ServiceStatus status;
  rc = svcm_QueryStatus(name, &status);
  if (rc != 0) return rc;
  if (status.state == SERVICE_STOPPED) return SVCERR_NOT_ACTIVE;
  // Only the process the record started, and only while it runs the registered program.
  UniqueFd process = proc_OpenSame(status.pid, status.startTime);
  if (!process.Valid() || !RunsProgram(status.pid, config.binaryPath)) {
    LOGMSG(LOG_WARNING, "process %d is not the %s service: not signalled",
           static_cast<int>(status.pid), name.c_str());
    return SVCERR_NOT_ACTIVE;
  }
  // The process may end between the checks and the signal, so a failure here also means not
  // active.
  if (proc_Signal(process.Get(), SIGTERM) != 0) return SVCERR_NOT_ACTIVE;
  return 0;
}

int svcm_SetStatus(const std::string& name, const ServiceStatus& status) {
  if (!ValidName(name)) return EINVAL;
  RecordLock lock(name);
  if (lock.Error() != 0) return lock.Error();
  ServiceStatus report = status;
  // A caller that gives a pid must give its start time too: with 0 there, svcm_IsRunning is false
  // and the service reads as stopped.
  if (report.pid == 0) {
    report.pid = ::getpid();
    report.startTime = proc_StartTime(report.pid);
  }
  return WriteStatus(name, report);
}

int svcm_LastArgs(const std::string& name, std::vector<std::string>* args) {
  args->clear();
  if (!ValidName(name)) return EINVAL;
  std::ifstream in(PathOf(name, ".args"));
  // A service started without arguments has an empty file and gives 0 with an empty list; one
  // never started has no file and ends here.
  if (!in) return SVCERR_DOES_NOT_EXIST;
  std::string line;
  while (std::getline(in, line)) args->push_back(line);
  return 0;
}

std::string svcm_ServiceOfProcess() {
  const char* name = std::getenv(kServiceMarkerEnv);
  // A marker that is no valid name counts as none, as the result is meant to serve as a service
  // name in record paths.
  return name && ValidName(name) ? name : "";
}

}  // namespace vtr
