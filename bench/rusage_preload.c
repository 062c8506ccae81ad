/* Preloaded into the program by the flow benchmark. At exit it appends to $ZC_RUSAGE_FILE three
 * figures of the program alone (whatever ran in the same process before the exec, the test
 * sandbox's setup, does not count):
 * - the CPU time (user + system, children excluded) it used since it started;
 * - the peak resident set of its own image (VmHWM);
 * - its own share of the wall time: the time from its start to its exit minus the time it spent
 *   with a child running (from the call of posix_spawn to the wait that reaps it) and minus the time a
 *   network exchange was open (from the socket's creation to its close, for the TCP sockets it
 *   sent data on; a bare reachability probe that sends nothing stays in the program's share) or
 *   a name was being looked up. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double started_ms = -1;
static double started_wall_ms = -1;
static double outside_ms = 0; /* in children and exchanges */

enum { kTracked = 64 };
static struct {
  pid_t pid;
} children[kTracked];
static struct {
  int fd;
  double since;
  int sent;
} sockets_[kTracked];
static int open_intervals = 0; /* children and exchanges under way */
static double outside_since = 0;

static double cpu_ms(void) {
  struct rusage self;
  if (getrusage(RUSAGE_SELF, &self) != 0) return 0;
  return (double)(self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1e3 +
         (double)(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e3;
}

static double wall_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

/* Overlapping intervals (a child run during an exchange) count once. */
static void begin_outside(void) {
  if (open_intervals++ == 0) outside_since = wall_ms();
}
static void end_outside(void) {
  if (open_intervals > 0 && --open_intervals == 0) outside_ms += wall_ms() - outside_since;
}

/* The spawn itself counts as the child's: the program waits in it until the child has exec'd. */
static void child_started(int rc, pid_t pid) {
  if (rc == 0)
    for (int i = 0; i < kTracked; ++i)
      if (children[i].pid == 0) {
        children[i].pid = pid;
        return;
      }
  end_outside();
}

static void child_reaped(pid_t pid) {
  for (int i = 0; i < kTracked; ++i)
    if (children[i].pid == pid && pid > 0) {
      children[i].pid = 0;
      end_outside();
      return;
    }
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  static int (*real)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                     const posix_spawnattr_t*, char* const[], char* const[]);
  if (real == NULL) real = dlsym(RTLD_NEXT, "posix_spawn");
  begin_outside();
  int rc = real(pid, path, actions, attributes, argv, envp);
  child_started(rc, pid != NULL ? *pid : 0);
  return rc;
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  static int (*real)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                     const posix_spawnattr_t*, char* const[], char* const[]);
  if (real == NULL) real = dlsym(RTLD_NEXT, "posix_spawnp");
  begin_outside();
  int rc = real(pid, file, actions, attributes, argv, envp);
  child_started(rc, pid != NULL ? *pid : 0);
  return rc;
}

pid_t wait4(pid_t pid, int* status, int options, struct rusage* usage) {
  static pid_t (*real)(pid_t, int*, int, struct rusage*);
  if (real == NULL) real = dlsym(RTLD_NEXT, "wait4");
  pid_t done = real(pid, status, options, usage);
  child_reaped(done);
  return done;
}

pid_t waitpid(pid_t pid, int* status, int options) { return wait4(pid, status, options, NULL); }

/* A name lookup is the first step of an exchange. It runs on a thread of its own while the
 * program waits for it. */
int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** found) {
  static int (*real)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  if (real == NULL) real = dlsym(RTLD_NEXT, "getaddrinfo");
  const int numeric = hints != NULL && (hints->ai_flags & AI_NUMERICHOST) != 0;
  if (!numeric) begin_outside();
  int rc = real(node, service, hints, found);
  if (!numeric) end_outside();
  return rc;
}

int socket(int domain, int type, int protocol) {
  static int (*real)(int, int, int);
  if (real == NULL) real = dlsym(RTLD_NEXT, "socket");
  int fd = real(domain, type, protocol);
  if (fd >= 0 && (domain == AF_INET || domain == AF_INET6) && (type & 0xf) == SOCK_STREAM)
    for (int i = 0; i < kTracked; ++i)
      if (sockets_[i].since == 0) {
        sockets_[i].fd = fd;
        sockets_[i].since = wall_ms();
        sockets_[i].sent = 0;
        break;
      }
  return fd;
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
  static ssize_t (*real)(int, const void*, size_t, int);
  if (real == NULL) real = dlsym(RTLD_NEXT, "send");
  for (int i = 0; i < kTracked; ++i)
    if (sockets_[i].since != 0 && sockets_[i].fd == fd && !sockets_[i].sent) {
      /* From here the socket is an exchange, counted from its creation. */
      sockets_[i].sent = 1;
      if (open_intervals++ == 0) outside_since = sockets_[i].since;
    }
  return real(fd, data, size, flags);
}

int close(int fd) {
  static int (*real)(int);
  if (real == NULL) real = dlsym(RTLD_NEXT, "close");
  for (int i = 0; i < kTracked; ++i)
    if (sockets_[i].since != 0 && sockets_[i].fd == fd) {
      if (sockets_[i].sent) end_outside();
      sockets_[i].since = 0;
    }
  return real(fd);
}

__attribute__((constructor)) static void start(void) {
  started_ms = cpu_ms();
  started_wall_ms = wall_ms();
}

__attribute__((destructor)) static void report(void) {
  const char* file = getenv("ZC_RUSAGE_FILE");
  if (file == NULL || started_ms < 0 ||
      strcmp(program_invocation_short_name, "zelkora-collector-start") != 0)
    return;
  const double share = wall_ms() - started_wall_ms - outside_ms;
  long hwm_kb = 0;
  FILE* status = fopen("/proc/self/status", "r");
  if (status != NULL) {
    char line[256];
    while (fgets(line, sizeof line, status) != NULL)
      if (sscanf(line, "VmHWM: %ld kB", &hwm_kb) == 1) break;
    fclose(status);
  }
  FILE* out = fopen(file, "a");
  if (out == NULL) return;
  fprintf(out, "%.3f %ld %.3f\n", cpu_ms() - started_ms, hwm_kb, share);
  fclose(out);
}
