/* Preloaded into the program by the flow benchmark. At exit it appends to $ZC_RUSAGE_FILE the CPU
 * time (user + system, children excluded) the program used since it started, and the peak
 * resident set of its own image (VmHWM). Both are taken from the program alone: whatever ran in
 * the same process before the exec (the test sandbox's setup) does not count. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

static double started_ms = -1;

static double cpu_ms(void) {
  struct rusage self;
  if (getrusage(RUSAGE_SELF, &self) != 0) return 0;
  return (double)(self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1e3 +
         (double)(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e3;
}

__attribute__((constructor)) static void start(void) { started_ms = cpu_ms(); }

__attribute__((destructor)) static void report(void) {
  const char* file = getenv("ZC_RUSAGE_FILE");
  if (file == NULL || started_ms < 0 ||
      strcmp(program_invocation_short_name, "zelkora-collector-start") != 0)
    return;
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
  fprintf(out, "%.3f %ld\n", cpu_ms() - started_ms, hwm_kb);
  fclose(out);
}
