#pragma once

// A "full disk" for tests: limits the size of files this process writes, for as long as the
// object lives. Writes past the limit fail with EFBIG instead of raising SIGXFSZ, and the limit
// binds root as well, unlike a full file system.

#include <csignal>
#include <sys/resource.h>

namespace sdx::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
};

} // namespace sdx::test
