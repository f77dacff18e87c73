#pragma once
// One root script of this installer at a time on the machine, across users. Only root can
// make a root process, so a running root script is recognised from /proc and cannot be faked
// by another user; the race of two installers that both see none is closed by a lock on
// /usr/bin/pkexec, a file that only root can replace. No user can hold others up for good:
// a lock held by anything but a root script is waited for only as long as the run's limit.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_descriptor.h"

namespace tovu {

// Who started a process, and when: the user's name ("uid N" without a name, empty when not
// known) and the local clock time ("HH:MM", empty when not known).
struct ProcessOrigin {
    std::string user;
    std::string since;
};

// The user and start time of the root script `pid`: the owner of its file `script` when that
// can be looked at, else the real user of its parent (the installer that started pkexec).
ProcessOrigin origin_of_root_script(pid_t pid, const std::string& script);

// A root script of this installer that runs on the machine.
struct RunningRootScript {
    pid_t pid = 0;
    ProcessOrigin origin;
};
std::optional<RunningRootScript> find_running_root_script();

// True once `pid` runs bash as root (pkexec has let it through), or has gone.
bool runs_bash_as_root_or_gone(pid_t pid);
// True while `pid` runs bash as root.
bool runs_bash_as_root(pid_t pid);

// The lock on /usr/bin/pkexec, when that is a root-owned plain file in a root-owned folder
// that others cannot write to; otherwise never held. Never passed to a child (close-on-exec).
class MachineLock {
  public:
    MachineLock();
    bool usable() const { return fd_.get() >= 0; }
    bool held() const { return held_; }
    // Takes the lock without waiting: true once held.
    bool try_take();
    void release();
    // The process that holds it, from /proc/locks.
    std::optional<pid_t> holder() const;

  private:
    platform::FileDescriptor fd_;
    unsigned major_ = 0, minor_ = 0;
    unsigned long long inode_ = 0;
    bool held_ = false;
};

// Waits until no root script of this installer runs on the machine and the machine lock is
// ours, polling every 250 ms; logs once, through `log`, whom it waits for. A lock held by
// anything but a root script is given up after `limit` (the run goes on without it). Throws
// ActionError when a root script still runs after `limit`, platform::Interrupted on Ctrl+C.
void wait_for_the_machine(MachineLock& lock, std::chrono::milliseconds limit,
                          const std::function<void(const std::string&)>& log);

}  // namespace tovu
