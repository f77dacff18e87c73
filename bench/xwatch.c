// Starts one command and times what it does, as seen from outside, with as little work of
// its own as possible, so that both sides of a comparison pay the same small overhead:
//
//   xwatch [options] -- COMMAND [ARGS...]
//   xwatch --seq -- COMMAND1 [ARGS...] +++ COMMAND2 [ARGS...] +++ ...
//
// Every time is in milliseconds from just before the fork of COMMAND (CLOCK_MONOTONIC).
// Results go to standard output as key=value lines:
//
//   map_ms=T map_w=W map_h=H  the first top-level window (not override-redirect) mapped on the
//                             display, taken from the MapNotify seen on the root window
//   paint_ms=T                (--until complete) the first drawing in that window
//   complete_ms=T             (--until complete) the last drawing in that window before it
//                             stayed unchanged for --quiet MS: the complete first paint
//   complete_cpu_ms=T         CPU time of COMMAND and all its children (exited ones included)
//                             at complete_ms; from --cgroup when given, else from /proc
//   complete_cut=1            the --stop-mark line came before the window was quiet: the
//                             sample is not valid
//   windows=N                 (--until complete) the viewable windows in the tree of that window
//                             once it is quiet: every widget that is shown has one
//   mark_NAME_ms=T            the first line of COMMAND's output (standard output and error,
//                             merged) that starts with the prefix given by --mark NAME=PREFIX
//   damage_ms=T               the first drawing in the top band of the mapped window (rows
//                             above --damage-rows) once mark --damage-after has been seen,
//                             from the DAMAGE extension: the header being repainted
//   hwm_kb=K                  VmHWM of COMMAND from /proc, read once the run is over
//   cpu_ms=T                  CPU time (user and system) of COMMAND and of the children it
//                             has waited for, read at the same moment
//   exit=S                    COMMAND's exit status, or "signal" when the watcher ended it
//   total_ms=T                (--seq) the commands one after another, each one waited for
//
// Options:
//   --mark NAME=PREFIX   time the first output line starting with PREFIX (repeatable)
//   --until EVENT        what ends the run: "map", "damage", "complete", "exit" or a mark's NAME
//   --quiet MS           (--until complete) how long the window must stay unchanged (default 50)
//   --stop-mark NAME     (--until complete) a mark whose line means the start-up is over
//   --windows N          (--until complete) a quiet window is complete only once its tree has
//                        N viewable windows (every widget shown); 0 accepts any (default)
//   --cgroup DIR         run COMMAND in this (empty) cgroup and take its CPU time from there:
//                        cpuacct.usage (cgroup v1) or cpu.stat (v2), children included
//   --settle MS          wait this long after EVENT before reading VmHWM (default 0)
//   --then term|wait     afterwards, end COMMAND's process group with SIGTERM (default; SIGKILL
//                        ten seconds later) or wait for COMMAND's exit
//   --damage-after NAME  the mark after which the header drawing is timed
//   --damage-rows N      the height of the header band, in pixels (default 70)
//   --log FILE           append COMMAND's output there
//   --smaps FILE         copy /proc/PID/smaps of COMMAND to FILE when VmHWM is read
//   --timeout SEC        give up (status 2, COMMAND killed) when EVENT has not come by then
//                        (default 60)
//
// The X connection is opened before the fork and needs DISPLAY only for "map" and "damage".
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_MARKS 8

struct mark {
    const char* name;
    const char* prefix;
    double at;  // < 0 until seen
};

static struct mark marks[MAX_MARKS];
static int mark_count = 0;
static double start_time;
static const char* cgroup_dir = NULL;
static double cgroup_base_ms = 0;

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void die(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("xwatch: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(2);
}

// CPU time used in the cgroup so far (cpuacct.usage in ns for v1, usage_usec of cpu.stat for
// v2), in milliseconds; -1 when it cannot be read.
static double read_cgroup_cpu_ms(void) {
    char path[4096];
    snprintf(path, sizeof path, "%s/cpuacct.usage", cgroup_dir);
    FILE* file = fopen(path, "r");
    if (file != NULL) {
        unsigned long long ns = 0;
        const int got = fscanf(file, "%llu", &ns);
        fclose(file);
        return got == 1 ? (double)ns / 1e6 : -1;
    }
    snprintf(path, sizeof path, "%s/cpu.stat", cgroup_dir);
    if ((file = fopen(path, "r")) == NULL) return -1;
    unsigned long long us = 0;
    const int got = fscanf(file, "usage_usec %llu", &us);
    fclose(file);
    return got == 1 ? (double)us / 1e3 : -1;
}

// Forks and execs argv with output into out_fd (or inherited when out_fd < 0). The start time
// is taken just before the fork, or with --cgroup once the child has moved into the cgroup
// (the move can take a while and is no part of what is measured).
static pid_t start_command(char** argv, int out_fd) {
    int ready[2] = {-1, -1};
    if (cgroup_dir != NULL && pipe2(ready, O_CLOEXEC) != 0) die("pipe: %s", strerror(errno));
    start_time = now_ms();
    const pid_t pid = fork();
    if (pid < 0) die("fork: %s", strerror(errno));
    if (pid == 0) {
        // A process group of its own, so that ending the command also ends what it started
        // (a tool wrapped around the program, such as strace, may ignore SIGTERM).
        setpgid(0, 0);
        if (cgroup_dir != NULL) {
            char path[4096];
            snprintf(path, sizeof path, "%s/cgroup.procs", cgroup_dir);
            const int fd = open(path, O_WRONLY | O_CLOEXEC);
            if (fd < 0 || write(fd, "0\n", 2) != 2) {
                fprintf(stderr, "xwatch: cannot join %s: %s\n", path, strerror(errno));
                _exit(126);
            }
            close(fd);
            if (write(ready[1], "x", 1) != 1) _exit(126);
        }
        if (out_fd >= 0) {
            dup2(out_fd, STDOUT_FILENO);
            dup2(out_fd, STDERR_FILENO);
            if (out_fd > STDERR_FILENO) close(out_fd);
        }
        execvp(argv[0], argv);
        fprintf(stderr, "xwatch: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid);
    if (cgroup_dir != NULL) {
        close(ready[1]);
        char byte;
        if (read(ready[0], &byte, 1) != 1) die("the command did not join %s", cgroup_dir);
        close(ready[0]);
        start_time = now_ms();
    }
    return pid;
}

static int wait_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) die("waitpid: %s", strerror(errno));
    }
    return status;
}

// Ends the command's process group with SIGTERM, and with SIGKILL when the command is still
// there ten seconds later; returns the command's status.
static int end_group(pid_t pid) {
    kill(-pid, SIGTERM);
    for (int waited_ms = 0; waited_ms < 10000; waited_ms += 10) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) die("waitpid: %s", strerror(errno));
        usleep(10000);
    }
    kill(-pid, SIGKILL);
    return wait_status(pid);
}

// --seq: the commands one after another, output discarded, any failure fatal.
static int run_sequence(char** argv) {
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    double total = 0;
    while (*argv != NULL) {
        char** end = argv;
        while (*end != NULL && strcmp(*end, "+++") != 0) end++;
        const int last = *end == NULL;
        *end = NULL;
        const pid_t pid = start_command(argv, null_fd);
        const int status = wait_status(pid);
        total += now_ms() - start_time;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            die("'%s' failed (status %d)", argv[0], status);
        }
        argv = last ? end : end + 1;
    }
    printf("total_ms=%.3f\n", total);
    return 0;
}

static long read_hwm_kb(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* file = fopen(path, "r");
    if (file == NULL) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, file) != NULL) {
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    }
    fclose(file);
    return kb;
}

// utime + stime + cutime + cstime of pid, in milliseconds.
static double read_cpu_ms(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* file = fopen(path, "r");
    if (file == NULL) return -1;
    char text[1024];
    const size_t size = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[size] = '\0';
    // The fields after the command name, which may hold spaces, start at its closing ')'.
    const char* after = strrchr(text, ')');
    unsigned long long utime, stime, cutime, cstime;
    if (after == NULL ||
        sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu", &utime,
               &stime, &cutime, &cstime) != 4) {
        return -1;
    }
    return (double)(utime + stime + cutime + cstime) * 1e3 / (double)sysconf(_SC_CLK_TCK);
}

// CPU time of the command and all its children: from the cgroup when there is one (exited
// children and those not waited for included), else from /proc (clock ticks).
static double read_command_cpu_ms(pid_t pid) {
    if (cgroup_dir != NULL) {
        const double total = read_cgroup_cpu_ms();
        return total < 0 ? -1 : total - cgroup_base_ms;
    }
    return read_cpu_ms(pid);
}

// The viewable windows in the tree of `window`, itself included. An input-only window (the
// transparent one over a busy window) draws nothing and is not counted.
static int count_viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
        return 0;
    }
    int count = attributes.class == InputOnly ? 0 : 1;
    Window root_return, parent_return, *children = NULL;
    unsigned int n = 0;
    if (XQueryTree(display, window, &root_return, &parent_return, &children, &n)) {
        for (unsigned int i = 0; i < n; i++) count += count_viewable(display, children[i]);
        if (children != NULL) XFree(children);
    }
    return count;
}

static void copy_smaps(pid_t pid, const char* target) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/smaps", (int)pid);
    FILE* in = fopen(path, "r");
    FILE* out = fopen(target, "w");
    if (in == NULL || out == NULL) die("cannot copy %s to %s", path, target);
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) fwrite(buffer, 1, n, out);
    fclose(in);
    fclose(out);
}

static struct mark* find_mark(const char* name) {
    for (int i = 0; i < mark_count; i++) {
        if (strcmp(marks[i].name, name) == 0) return &marks[i];
    }
    return NULL;
}

// Output lines of the command, split across reads.
static char line_buffer[65536];
static size_t line_length = 0;
static int line_overflowed = 0;

static void take_line(const char* line, double at) {
    for (int i = 0; i < mark_count; i++) {
        if (marks[i].at < 0 && strncmp(line, marks[i].prefix, strlen(marks[i].prefix)) == 0) {
            marks[i].at = at;
        }
    }
}

static void take_output(const char* data, size_t size, double at) {
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n') {
            line_buffer[line_length] = '\0';
            if (!line_overflowed) take_line(line_buffer, at);
            line_length = 0;
            line_overflowed = 0;
        } else if (line_length + 1 < sizeof line_buffer) {
            line_buffer[line_length++] = data[i];
        } else {
            line_overflowed = 1;
        }
    }
}

int main(int argc, char** argv) {
    const char* until = "exit";
    const char* then = "term";
    const char* damage_after = NULL;
    const char* log_path = NULL;
    const char* smaps_path = NULL;
    const char* stop_mark = NULL;
    int quiet_ms = 50;
    int windows_wanted = 0;
    int damage_rows = 70;
    int settle_ms = 0;
    double timeout_s = 60;
    int sequence = 0;

    int i = 1;
    for (; i < argc; i++) {
        const char* option = argv[i];
        if (strcmp(option, "--") == 0) {
            i++;
            break;
        }
        if (strcmp(option, "--seq") == 0) {
            sequence = 1;
            continue;
        }
        if (i + 1 >= argc) die("%s needs a value", option);
        const char* value = argv[++i];
        if (strcmp(option, "--mark") == 0) {
            const char* equals = strchr(value, '=');
            if (equals == NULL || mark_count == MAX_MARKS) die("bad --mark '%s'", value);
            marks[mark_count].name = strndup(value, (size_t)(equals - value));
            marks[mark_count].prefix = equals + 1;
            marks[mark_count].at = -1;
            mark_count++;
        } else if (strcmp(option, "--until") == 0) {
            until = value;
        } else if (strcmp(option, "--then") == 0) {
            then = value;
        } else if (strcmp(option, "--settle") == 0) {
            settle_ms = atoi(value);
        } else if (strcmp(option, "--damage-after") == 0) {
            damage_after = value;
        } else if (strcmp(option, "--damage-rows") == 0) {
            damage_rows = atoi(value);
        } else if (strcmp(option, "--smaps") == 0) {
            smaps_path = value;
        } else if (strcmp(option, "--log") == 0) {
            log_path = value;
        } else if (strcmp(option, "--quiet") == 0) {
            quiet_ms = atoi(value);
        } else if (strcmp(option, "--windows") == 0) {
            windows_wanted = atoi(value);
        } else if (strcmp(option, "--stop-mark") == 0) {
            stop_mark = value;
        } else if (strcmp(option, "--cgroup") == 0) {
            cgroup_dir = value;
        } else if (strcmp(option, "--timeout") == 0) {
            timeout_s = atof(value);
        } else {
            die("unknown option '%s'", option);
        }
    }
    if (i >= argc) die("no command given after --");
    if (sequence) return run_sequence(argv + i);

    const int want_complete = strcmp(until, "complete") == 0;
    const int want_map = strcmp(until, "map") == 0 || strcmp(until, "damage") == 0 || want_complete;
    const int want_damage = damage_after != NULL;
    if (want_complete && want_damage) die("--until complete and --damage-after do not mix");
    if (stop_mark != NULL && find_mark(stop_mark) == NULL) die("no mark '%s'", stop_mark);
    if (strcmp(until, "damage") == 0 && !want_damage) die("--until damage needs --damage-after");
    if (want_damage && find_mark(damage_after) == NULL) die("no mark '%s'", damage_after);
    const int until_mark = !want_map && strcmp(until, "exit") != 0;
    if (cgroup_dir != NULL && (cgroup_base_ms = read_cgroup_cpu_ms()) < 0) {
        die("cannot read the CPU time of cgroup %s", cgroup_dir);
    }
    if (until_mark && find_mark(until) == NULL) die("no mark '%s' to wait for", until);

    Display* display = NULL;
    Window root = 0;
    int damage_event_base = 0;
    if (want_map || want_damage) {
        display = XOpenDisplay(NULL);
        if (display == NULL) die("cannot open display '%s'", getenv("DISPLAY"));
        fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
        int damage_error_base;
        if ((want_damage || want_complete) &&
            !XDamageQueryExtension(display, &damage_event_base, &damage_error_base)) {
            die("the display has no DAMAGE extension");
        }
        root = DefaultRootWindow(display);
        XSelectInput(display, root, SubstructureNotifyMask);
        XSync(display, False);
    }

    FILE* log_file = NULL;
    if (log_path != NULL && (log_file = fopen(log_path, "a")) == NULL) {
        die("cannot open %s: %s", log_path, strerror(errno));
    }
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) die("pipe: %s", strerror(errno));
    const pid_t pid = start_command(argv + i, out_pipe[1]);
    close(out_pipe[1]);
    int out_fd = out_pipe[0];

    double map_at = -1, damage_at = -1, event_at = -1;
    double paint_at = -1, drawn_at = -1, drawn_cpu = -1, recheck_at = -1;
    int complete_cut = 0;
    int map_w = 0, map_h = 0;
    Window mapped = 0;
    Damage drawing = 0;
    int exited = 0, status = 0;
    const double deadline = start_time + timeout_s * 1e3;

    while (event_at < 0 || now_ms() < event_at + settle_ms) {
        double wait_ms = event_at < 0 ? deadline - now_ms() : event_at + settle_ms - now_ms();
        if (want_complete && event_at < 0 && map_at >= 0) {
            double quiet_end = (drawn_at >= 0 ? drawn_at : map_at) + quiet_ms;
            if (recheck_at > quiet_end) quiet_end = recheck_at;
            if (quiet_end - now_ms() < wait_ms) wait_ms = quiet_end - now_ms();
        }
        if (event_at < 0 && wait_ms <= 0 && now_ms() >= deadline) {
            kill(-pid, SIGKILL);
            wait_status(pid);
            die("timed out waiting for '%s'", until);
        }
        if (wait_ms < 0) wait_ms = 0;
        struct pollfd fds[2];
        int n = 0;
        if (out_fd >= 0) fds[n++] = (struct pollfd){.fd = out_fd, .events = POLLIN};
        if (display != NULL)
            fds[n++] = (struct pollfd){.fd = ConnectionNumber(display), .events = POLLIN};
        if (display != NULL && XPending(display) > 0) {
            wait_ms = 0;
        } else if (n == 0) {
            // Nothing left to watch: the command's output is closed and there is no display.
            break;
        }
        if (poll(fds, (nfds_t)n, (int)(wait_ms + 0.999)) < 0 && errno != EINTR) {
            die("poll: %s", strerror(errno));
        }
        const double at = now_ms();

        if (out_fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char data[16384];
            const ssize_t got = read(out_fd, data, sizeof data);
            if (got > 0) {
                take_output(data, (size_t)got, at);
                if (log_file != NULL) fwrite(data, 1, (size_t)got, log_file);
            } else if (got == 0 || errno != EINTR) {
                close(out_fd);
                out_fd = -1;
            }
        }
        while (display != NULL && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && mapped == 0 && event.xmap.event == root &&
                !event.xmap.override_redirect) {
                map_at = at;
                mapped = event.xmap.window;
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display, mapped, &attributes)) {
                    map_w = attributes.width;
                    map_h = attributes.height;
                }
                if (want_damage) XDamageCreate(display, mapped, XDamageReportRawRectangles);
                // One event per burst of drawing: the damage is emptied at each event, so
                // the next drawing reports again.
                if (want_complete) drawing = XDamageCreate(display, mapped, XDamageReportNonEmpty);
            } else if (want_complete && event.type == damage_event_base + XDamageNotify) {
                XDamageSubtract(display, drawing, None, None);
                if (event_at < 0) {
                    if (paint_at < 0) paint_at = at;
                    drawn_at = at;
                    drawn_cpu = read_command_cpu_ms(pid);
                }
            } else if (want_damage && event.type == damage_event_base + XDamageNotify) {
                const XDamageNotifyEvent* damage = (const XDamageNotifyEvent*)&event;
                const struct mark* after = find_mark(damage_after);
                if (damage_at < 0 && after->at >= 0 && damage->area.y < damage_rows) {
                    damage_at = at;
                }
            }
        }

        if (event_at < 0) {
            if (strcmp(until, "map") == 0 && map_at >= 0) event_at = at;
            if (strcmp(until, "damage") == 0 && damage_at >= 0) event_at = at;
            if (until_mark && find_mark(until)->at >= 0) event_at = at;
            if (want_complete && map_at >= 0) {
                if (stop_mark != NULL && find_mark(stop_mark)->at >= 0) {
                    complete_cut = 1;
                    event_at = at;
                } else if (now_ms() >= (drawn_at >= 0 ? drawn_at : map_at) + quiet_ms &&
                           now_ms() >= recheck_at) {
                    // Quiet, but a widget still to come would draw again: wait for it.
                    if (windows_wanted <= 0 || count_viewable(display, mapped) >= windows_wanted) {
                        event_at = at;
                    } else {
                        recheck_at = now_ms() + 5;
                    }
                }
            }
        }
        if (out_fd < 0 && event_at < 0) {
            // The command closed its output: it has ended or is about to.
            status = wait_status(pid);
            exited = 1;
            if (strcmp(until, "exit") == 0) {
                event_at = now_ms();
            } else {
                die("'%s' ended (status %d) before '%s'", argv[i], status, until);
            }
        }
    }

    const long hwm = exited ? -1 : read_hwm_kb(pid);
    const double cpu = exited ? -1 : read_command_cpu_ms(pid);
    const int windows = want_complete && mapped != 0 ? count_viewable(display, mapped) : -1;
    if (smaps_path != NULL && !exited) copy_smaps(pid, smaps_path);
    if (!exited) {
        if (strcmp(then, "wait") == 0) {
            // Drain the rest of the output so the command is never blocked on a full pipe.
            char data[16384];
            ssize_t got;
            while (out_fd >= 0 && (got = read(out_fd, data, sizeof data)) != 0) {
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) break;
                if (log_file != NULL) fwrite(data, 1, (size_t)got, log_file);
            }
            status = wait_status(pid);
        } else {
            status = end_group(pid);
        }
    }

    if (map_at >= 0) printf("map_ms=%.3f\nmap_w=%d\nmap_h=%d\n", map_at - start_time, map_w, map_h);
    for (int m = 0; m < mark_count; m++) {
        if (marks[m].at >= 0) printf("mark_%s_ms=%.3f\n", marks[m].name, marks[m].at - start_time);
    }
    if (damage_at >= 0) printf("damage_ms=%.3f\n", damage_at - start_time);
    if (want_complete && map_at >= 0) {
        if (paint_at >= 0) printf("paint_ms=%.3f\n", paint_at - start_time);
        printf("complete_ms=%.3f\n", (drawn_at >= 0 ? drawn_at : map_at) - start_time);
        if (drawn_cpu >= 0) printf("complete_cpu_ms=%.3f\n", drawn_cpu);
        if (complete_cut) printf("complete_cut=1\n");
        printf("windows=%d\n", windows);
    }
    if (hwm >= 0) printf("hwm_kb=%ld\n", hwm);
    if (cpu >= 0) printf("cpu_ms=%.3f\n", cpu);
    if (WIFEXITED(status)) {
        printf("exit=%d\n", WEXITSTATUS(status));
    } else {
        printf("exit=signal\n");
    }
    if (log_file != NULL) fclose(log_file);
    if (display != NULL) XCloseDisplay(display);
    return 0;
}
