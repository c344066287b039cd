#pragma once

// A "full disk" for tests: limits the size of files this process writes, for as long as the
// object lives. Writes past the limit fail with EFBIG instead of raising SIGXFSZ, and the limit
// binds root as well, unlike a full file system.

#include <csignal>
#include <sys/resource.h>

namespace sdx::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : savedSignal_(std::signal(SIGXFSZ, SIG_IGN))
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
        std::signal(SIGXFSZ, savedSignal_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // Whether the limit was read and set: writes past it fail.
    bool inForce() const { return inForce_; }

private:
    rlimit saved_{};
    void (*savedSignal_)(int) = SIG_DFL;
    bool inForce_ = false;
};

} // namespace sdx::test
