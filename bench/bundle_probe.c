// Times the installer's bundle unpacking and resource copy from inside the process, for the
// resource-copy benchmark: loaded with LD_PRELOAD, it notes the clock at library calls that
// open and close the two steps, and costs a clock read per call in between.
//
//   unpack: from reading /proc/self/exe (or creating the tovu-bundle-XXXXXX folder, whichever
//           comes first) to the last futimens before the copy (each unpacked file ends
//           with one; the ZIP library is linked statically, so its calls cannot be seen)
//   copy:   from the first opendir or fdopendir after that (the copy lists the bundle's
//           folders) to the setenv of SSL_CERT_FILE that follows the copy
//
// When the copy ends it appends "unpack_ms=U copy_ms=C" to the file named by
// BENCH_BUNDLE_PROBE. A program that never reaches a step writes nothing.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static double unpack_start = -1, unpack_end = -1, copy_start = -1;
static int reported = 0;

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void* next(const char* name) {
    void* function = dlsym(RTLD_NEXT, name);
    if (function == NULL) abort();
    return function;
}

static void note_unpack_start(void) {
    if (unpack_start < 0 && !reported) unpack_start = now_ms();
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
    static ssize_t (*real)(const char*, char*, size_t);
    if (real == NULL) real = next("readlink");
    if (strcmp(path, "/proc/self/exe") == 0) note_unpack_start();
    return real(path, buffer, size);
}

char* mkdtemp(char* pattern) {
    static char* (*real)(char*);
    if (real == NULL) real = next("mkdtemp");
    if (strstr(pattern, "tovu-bundle-") != NULL) note_unpack_start();
    return real(pattern);
}

int futimens(int fd, const struct timespec times[2]) {
    static int (*real)(int, const struct timespec[2]);
    if (real == NULL) real = next("futimens");
    const int result = real(fd, times);
    if (unpack_start >= 0 && copy_start < 0) unpack_end = now_ms();
    return result;
}

DIR* opendir(const char* path) {
    static DIR* (*real)(const char*);
    if (real == NULL) real = next("opendir");
    if (unpack_end >= 0 && copy_start < 0) copy_start = now_ms();
    return real(path);
}

// The copy lists folders it opened itself, relative to folder descriptors.
DIR* fdopendir(int fd) {
    static DIR* (*real)(int);
    if (real == NULL) real = next("fdopendir");
    if (unpack_end >= 0 && copy_start < 0) copy_start = now_ms();
    return real(fd);
}

int setenv(const char* name, const char* value, int overwrite) {
    static int (*real)(const char*, const char*, int);
    if (real == NULL) real = next("setenv");
    if (strcmp(name, "SSL_CERT_FILE") == 0 && copy_start >= 0 && !reported) {
        reported = 1;
        const double copy_end = now_ms();
        const char* file = getenv("BENCH_BUNDLE_PROBE");
        if (file != NULL) {
            char line[128];
            const int length = snprintf(line, sizeof line, "unpack_ms=%.3f copy_ms=%.3f\n",
                                        unpack_end - unpack_start, copy_end - copy_start);
            const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                if (write(fd, line, (size_t)length) != length) abort();
                close(fd);
            }
        }
    }
    return real(name, value, overwrite);
}
