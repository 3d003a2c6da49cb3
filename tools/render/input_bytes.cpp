#include "input_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Enough for every header this renderer reads, with the chunks before the audio (metadata,
// pictures); a reader that looks past the audio for more chunks finds a short file whole
// and, in a long one, a refused seek, which ends its search.
constexpr int64_t kKeptBytes = 1 << 20;

}  // namespace

InputBytes::~InputBytes() {
    if (fd_ >= 0) close(fd_);
}

bool InputBytes::open(int fd) {
    fd_ = fd;
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    seekable_ = (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) && lseek(fd, 0, SEEK_CUR) >= 0;
    return true;
}

bool InputBytes::at(int64_t offset, void* into, size_t size) {
    if (offset < 0) return false;
    if (seekable_) return pread(fd_, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    const int64_t end = offset + static_cast<int64_t>(size);
    if (end > kKeptBytes || !consumeUntil(end) || end > static_cast<int64_t>(kept_.size())) return false;
    std::memcpy(into, kept_.data() + offset, size);
    return true;
}

bool InputBytes::consumeUntil(int64_t until) {
    uint8_t buffer[1 << 14];
    while (consumed_ < until && !ended_) {
        const auto want = static_cast<size_t>(std::min<int64_t>(until - consumed_, sizeof buffer));
        const ssize_t n = ::read(fd_, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) ended_ = true;
        const int64_t keep = std::clamp<int64_t>(kKeptBytes - consumed_, 0, n);
        kept_.insert(kept_.end(), buffer, buffer + keep);
        consumed_ += n;
    }
    return true;
}

SF_VIRTUAL_IO InputBytes::streamIo() {
    return {&InputBytes::length, &InputBytes::seek, &InputBytes::read, &InputBytes::write, &InputBytes::tell};
}

sf_count_t InputBytes::length(void*) { return SF_COUNT_MAX; }

sf_count_t InputBytes::seek(sf_count_t offset, int whence, void* self) {
    auto* in = static_cast<InputBytes*>(self);
    const int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? in->position_ + offset : -1;
    // Anywhere within the kept start, or where the stream is; nothing beyond, so that a
    // reader looking for chunks after the audio does not skip the audio itself.
    const auto kept = static_cast<int64_t>(in->kept_.size());
    if (target < 0 || !(target < kept || target == in->consumed_ || (target > in->consumed_ && target <= kKeptBytes)))
        return -1;
    in->position_ = target;
    return target;
}

sf_count_t InputBytes::read(void* into, sf_count_t count, void* self) {
    auto* in = static_cast<InputBytes*>(self);
    auto* to = static_cast<uint8_t*>(into);
    sf_count_t done = 0;
    while (done < count) {
        const auto kept = static_cast<int64_t>(in->kept_.size());
        if (in->position_ < kept) {
            const int64_t n = std::min<int64_t>(count - done, kept - in->position_);
            std::memcpy(to + done, in->kept_.data() + in->position_, static_cast<size_t>(n));
            done += n;
            in->position_ += n;
        } else if (in->position_ > in->consumed_ || in->consumed_ < kKeptBytes) {
            // Skipping to a seek's target, or taking the next bytes into the kept start.
            const int64_t before = in->consumed_;
            const int64_t until = in->position_ > in->consumed_
                                      ? in->position_
                                      : std::min<int64_t>(in->consumed_ + (count - done), kKeptBytes);
            if (!in->consumeUntil(until) || in->consumed_ == before) break;
        } else {
            const ssize_t n = ::read(in->fd_, to + done, static_cast<size_t>(count - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
            in->consumed_ += n;
            in->position_ += n;
        }
    }
    return done;
}

sf_count_t InputBytes::write(const void*, sf_count_t, void*) { return 0; }

sf_count_t InputBytes::tell(void* self) { return static_cast<InputBytes*>(self)->position_; }
