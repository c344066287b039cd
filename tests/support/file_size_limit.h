#pragma once

// A "full disk" for tests: limits the size of files this process writes, for as long as the
// object lives, and of those of every child started meanwhile. The limit binds root as well,
// unlike a full file system. A write past it raises SIGXFSZ, which ends a process by default: a
// test of a writer in its own process ignores the signal first, as both programs do
// (IgnoreWriteSignals), and then sees the write fail with EFBIG; a child such as sdx starts with
// the signal's default disposition (SdxProcess), so that the program itself has to ignore it.

#include <sys/resource.h>

namespace sdx::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (getrlimit(RLIMIT_FSIZE, &saved_) != 0)
            return;
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        inForce_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        if (inForce_)
            setrlimit(RLIMIT_FSIZE, &saved_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // Whether the limit was read and set: writes past it fail.
    bool inForce() const { return inForce_; }

private:
    rlimit saved_{};
    bool inForce_ = false;
};

} // namespace sdx::test
