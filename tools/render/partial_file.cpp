/*
 * Writes under a temporary name beside the target and renames it on commit, so the target's name
 * never stands for a half-written file. create claims a slot in a shared table and opens the
 * temporary, writeAll fills it, and commit or discard frees the slot. The signal handler unlinks
 * whatever the table lists, and SignalsHeld keeps it out while table and disk disagree.
 */
#include "partial_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSlots = 4;
// The temporaries alive now, for the signal handler: fixed storage, no allocation there.
char gTemporaries[kSlots][PATH_MAX];

void removeTemporariesAndDie(int signal) {
    for (char* name : gTemporaries)
        if (name[0]) unlink(name);
    struct sigaction restore {};
    restore.sa_handler = SIG_DFL;
    sigaction(signal, &restore, nullptr);
    raise(signal);  // blocked in the handler; ends the program as the signal would have
}

// The handler goes where the signal would end the program; one that is ignored (as under
// nohup) stays ignored.
void installHandlerOnce() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : kSignals) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler != SIG_DFL) continue;
        struct sigaction handler {};
        handler.sa_handler = removeTemporariesAndDie;
        sigemptyset(&handler.sa_mask);
        for (int other : kSignals) sigaddset(&handler.sa_mask, other);
        sigaction(signal, &handler, nullptr);
    }
}

// Holds the signals off while the list of temporaries and the files change together.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : kSignals) sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

std::string reason() { return std::strerror(errno); }

}  // namespace

PartialFile::~PartialFile() { discard(); }

bool PartialFile::create(const std::string& path, std::string* error) {
    installHandlerOnce();
    const std::string stem = path + ".partial-" + std::to_string(getpid());
    // The 8 bytes leave room for an attempt suffix, "-99" at the longest, and the closing zero, so
    // the copy into the slot fits.
    if (stem.size() + 8 >= PATH_MAX) {
        *error = path + ": the name is too long";
        return false;
    }
    SignalsHeld held;
    for (int slot = 0; slot < kSlots && slot_ < 0; ++slot)
        if (!gTemporaries[slot][0]) slot_ = slot;
    if (slot_ < 0) {
        *error = path + ": too many files open for writing";
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = attempt ? stem + "-" + std::to_string(attempt) : stem;
        // O_EXCL refuses a name already taken, so a leftover under the same process id is passed
        // over for the next suffix and not overwritten.
        fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            path_ = path;
            temporary_ = name;
            std::memcpy(gTemporaries[slot_], name.c_str(), name.size() + 1);
            return true;
        }
        if (errno != EEXIST) break;
    }
    *error = path + ": " + reason();
    slot_ = -1;
    return false;
}

bool PartialFile::commit(std::string* error) {
    SignalsHeld held;
    const int fd = fd_;
    // Given up before the result of close is known, so that discard does not close the same
    // descriptor again.
    fd_ = -1;
    if (close(fd) != 0) {
        *error = path_ + ": " + reason();
        discard();
        return false;
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        *error = path_ + ": " + reason();
        discard();
        return false;
    }
    // The temporary name is gone after the rename; freeing the slot also makes the destructor's
    // discard do nothing.
    gTemporaries[slot_][0] = 0;
    slot_ = -1;
    return true;
}

void PartialFile::discard() {
    // Without a slot there is no temporary to remove: none was created, or it has been committed
    // or discarded.
    if (slot_ < 0) return;
    SignalsHeld held;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlink(temporary_.c_str());
    gTemporaries[slot_][0] = 0;
    slot_ = -1;
}

int PartialFile::writeAll(const void* bytes, size_t count, size_t* done) {
    const char* from = static_cast<const char*>(bytes);
    // A write may take only part of the bytes, so the loop goes on from *done, which also tells
    // the caller how far a failed write got.
    for (*done = 0; *done < count;) {
        const ssize_t n = ::write(fd_, from + *done, count - *done);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing would repeat forever, so it is reported as a full disk.
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        *done += static_cast<size_t>(n);
    }
    return 0;
}
