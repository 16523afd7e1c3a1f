// Links at the names the program writes or makes, in a directory others
// may write too: one is followed only when the running account or the
// directory's owner made it, as the kernel's protected_symlinks decides in
// a shared directory; another member's link could point at any file of
// ours. The link is read from the very entry whose owner was checked, so
// that a link swapped in meanwhile is not the one followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/dos_layer.h"

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

} // namespace

namespace dos {

int open_own_links(const std::string &host, int flags, int *err) {
    size_t slash = host.rfind('/');
    std::string dir = slash == std::string::npos ? "." : host.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
    Fd parent{open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (parent.fd < 0) return *err = errno, -1;
    int fd = openat(parent.fd, name.c_str(), flags | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != ELOOP) return fd < 0 ? (*err = errno, -1) : fd;
    // A link at the name: whose it is, and where it points, from the entry itself.
    Fd link{openat(parent.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    struct stat of_link, of_dir;
    if (link.fd < 0 || fstat(link.fd, &of_link) != 0 || fstat(parent.fd, &of_dir) != 0)
        return *err = errno, -1;
    if (!S_ISLNK(of_link.st_mode)) return *err = ELOOP, -1;
    if (of_link.st_uid != geteuid() && of_link.st_uid != of_dir.st_uid)
        return *err = kForeignLink, -1;
    char target[PATH_MAX];
    ssize_t n = readlinkat(link.fd, "", target, sizeof target - 1);
    if (n < 0) return *err = errno, -1;
    if (n == static_cast<ssize_t>(sizeof target - 1)) return *err = ENAMETOOLONG, -1;
    target[n] = '\0';
    fd = openat(parent.fd, target, flags & ~O_NOFOLLOW, 0666);
    return fd < 0 ? (*err = errno, -1) : fd;
}

} // namespace dos
