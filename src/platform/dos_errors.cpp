// The file services' error numbers: the run-time's numbers and the cause
// behind each failure, the one way a service fails, and the stop hook
// every retry and wait asks.
#include <cerrno>
#include <cstring>

#include "platform/dos_layer.h"
#include "platform/platform.h"

int dos_errno = 0;
int dos_host_errno = 0;
bool (*dos_stop_requested)() = nullptr;

bool dos_stopping() {
    return dos_stop_requested && dos_stop_requested();
}

int dos_errno_from_host(int host_errno) {
    switch (host_errno) {
    case 0: return 0;
    case ENOENT:
    case ENOTDIR: return kDosENOENT;
    case EMFILE:
    case ENFILE: return kDosEMFILE;
    case EACCES:
    case EPERM:
    case EROFS:
    case EWOULDBLOCK:
    case EISDIR: return kDosEACCES;
    case EBADF: return kDosEBADF;
    case ENOMEM: return kDosENOMEM;
    case EINVAL: return kDosEINVAL;
    case E2BIG: return kDosE2BIG;
    case ENOEXEC: return kDosENOEXEC;
    default: return 0; // none of the run-time's numbers fits
    }
}

const char *dos_cause() {
    switch (dos_host_errno) {
    case 0: return "no error";
    case dos::kShareConflict: return "in use by another process";
    case dos::kNotRegular: return "not a regular file";
    case dos::kDirUnlisted: return "its directory cannot be listed";
    case dos::kForeignLink: return "a link another account made, which is not followed";
    default: return std::strerror(dos_host_errno);
    }
}

bool dos_share_violation() {
    return dos_host_errno == dos::kShareConflict;
}

bool dos_not_regular() {
    return dos_host_errno == dos::kNotRegular || dos_host_errno == EISDIR;
}

bool dos_foreign_link() {
    return dos_host_errno == dos::kForeignLink;
}

namespace dos {

int fail(int cause) {
    dos_host_errno = cause;
    bool denied = cause == kShareConflict || cause == kDirUnlisted || cause == kForeignLink;
    dos_errno = denied ? kDosEACCES : dos_errno_from_host(cause);
    errno = cause == kShareConflict ? EWOULDBLOCK : denied ? EACCES : cause;
    return -1;
}

bool retry_after(int err) {
    return err == EINTR && !dos_stopping();
}

} // namespace dos
