#include "partial_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link_target.h"

namespace {

// Every signal whose default action ends the program and that can be caught.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
};

constexpr int kSlots = 4;
// The temporaries alive now, for the signal handler: fixed storage, no allocation there.
// A slot is in use while its name is not empty; it changes only with the signals held.
struct Temporary {
    int folder;
    char name[NAME_MAX + 1];
};
Temporary gTemporaries[kSlots];
sigset_t gHeld;                    // kEndingSignals and the real-time signals, filled once
struct sigaction gPrevious[NSIG];  // what each signal did before: the default, or another's handler

// Only async-signal-safe calls: unlinkat, sigaction, raise.
void removeTemporariesAndPassOn(int signal) {
    for (const Temporary& t : gTemporaries)
        if (t.name[0]) unlinkat(t.folder, t.name, 0);
    sigaction(signal, &gPrevious[signal], nullptr);
    raise(signal);  // blocked in the handler; on return it does what it did before, which ends the program
}

// The handler goes in front of whatever the signal would do (end the program, or a handler
// of the runtime's, such as a sanitizer's, which then does its own work); one that is
// ignored (as under nohup) stays ignored.
void installHandlerOnce() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    sigemptyset(&gHeld);
    for (int signal : kEndingSignals) sigaddset(&gHeld, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&gHeld, signal);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (!sigismember(&gHeld, signal)) continue;
        if (sigaction(signal, nullptr, &gPrevious[signal]) != 0 || gPrevious[signal].sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = removeTemporariesAndPassOn;
        handler.sa_mask = gHeld;
        sigaction(signal, &handler, nullptr);
    }
}

// Holds the signals off while the list of temporaries and the files change together.
class SignalsHeld {
public:
    SignalsHeld() { sigprocmask(SIG_BLOCK, &gHeld, &previous_); }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

std::string reason() { return std::strerror(errno); }

// The folder by a handle, so that the temporary and its rename stay together wherever the
// folder goes. A folder we may write in but not list is reached by path alone.
int openFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 || errno != EACCES ? fd : open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// NAME.partial-PID[-ATTEMPT], NAME shortened (at a character's start) where the whole
// would pass the folder's limit on a name's length.
std::string temporaryName(const std::string& name, int attempt, long nameMax) {
    char suffix[48];
    if (attempt) std::snprintf(suffix, sizeof suffix, ".partial-%ld-%d", static_cast<long>(getpid()), attempt);
    else std::snprintf(suffix, sizeof suffix, ".partial-%ld", static_cast<long>(getpid()));
    const size_t room = static_cast<size_t>(nameMax) - std::strlen(suffix);
    size_t keep = std::min(name.size(), room);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    std::string result(name, 0, keep);
    result.append(suffix);
    return result;
}

mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

PartialFile::~PartialFile() {
    discard();
    if (fd_ >= 0) close(fd_);
    if (folder_ >= 0) close(folder_);
}

bool PartialFile::create(const std::string& path, std::string* error) {
    installHandlerOnce();
    path_ = path;
    std::string target;
    if (!followLinks(path, &target, error)) return false;
    const std::string through = target == path ? "" : " (the link's target " + target + ")";
    struct stat old {};
    const bool replacing = stat(target.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) {
        *error = path + through + ": is a folder";
        return false;
    }
    if (replacing && !S_ISREG(old.st_mode)) {
        // A FIFO or a device: what reads it, or the device, takes the stream itself.
        fd_ = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            *error = path + through + ": " + reason();
            return false;
        }
        stream_ = true;
        return true;
    }
    // A file its owner made read-only is not replaced behind their back, whoever we are.
    if (replacing && ((old.st_mode & 0222) == 0 || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)) {
        *error = "refusing to replace " + path + through + ": it is read-only";
        return false;
    }
    const size_t slash = target.find_last_of('/');
    name_ = slash == std::string::npos ? target : target.substr(slash + 1);
    folder_ = openFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash));
    if (folder_ < 0) {
        *error = path + through + ": " + reason();
        return false;
    }
    long nameMax = fpathconf(folder_, _PC_NAME_MAX);
    if (nameMax <= 0 || nameMax > NAME_MAX) nameMax = NAME_MAX;
    if (static_cast<long>(name_.size()) > nameMax) {
        *error = path + through + ": " + std::strerror(ENAMETOOLONG);
        return false;
    }
    SignalsHeld held;
    int slot = -1;
    for (int s = 0; s < kSlots && slot < 0; ++s)
        if (!gTemporaries[s].name[0]) slot = s;
    if (slot < 0) {
        *error = path + ": too many files open for writing";
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(name_, attempt, nameMax);
        // Private until its bits are set, before anything is written.
        fd_ = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            temporary_ = name;
            slot_ = slot;
            gTemporaries[slot].folder = folder_;
            std::memcpy(gTemporaries[slot].name, name.c_str(), name.size() + 1);
            break;
        }
        if (errno != EEXIST) break;
    }
    if (fd_ < 0) {
        *error = path + through + ": " + reason();
        return false;
    }
    // Where the system lets us; elsewhere the file becomes ours, with its bits kept.
    if (replacing) (void)!fchown(fd_, old.st_uid, old.st_gid);
    if (fchmod(fd_, replacing ? old.st_mode & 07777 : newFileMode()) != 0) {
        *error = path + through + ": " + reason();
        discard();
        return false;
    }
    return true;
}

bool PartialFile::commit(std::string* error) {
    SignalsHeld held;
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        *error = path_ + ": " + reason();
        discard();
        return false;
    }
    if (stream_) return true;
    if (renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) {
        *error = path_ + ": " + reason();
        discard();
        return false;
    }
    gTemporaries[slot_].name[0] = 0;
    slot_ = -1;
    return true;
}

void PartialFile::discard() {
    if (slot_ < 0) return;
    SignalsHeld held;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlinkat(folder_, temporary_.c_str(), 0);
    gTemporaries[slot_].name[0] = 0;
    slot_ = -1;
}

int writeAll(int fd, const void* bytes, size_t count, size_t* done) {
    const char* from = static_cast<const char*>(bytes);
    for (*done = 0; *done < count;) {
        const ssize_t n = ::write(fd, from + *done, count - *done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        *done += static_cast<size_t>(n);
    }
    return 0;
}
