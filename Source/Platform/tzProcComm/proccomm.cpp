// The message channel as a Unix datagram socket; the common block as a file beside it.
#include "Platform/tzProcComm/tzProcComm.h"

#include "Platform/tzOS/tzOS.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <new>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

struct proccomm_registration {
    proccomm_channel* channel = nullptr;
    sockaddr_un peer{};
    socklen_t peer_length = 0;  // 0 = no datagram with a return address yet
};

struct proccomm_channel {
    int sock = -1;
    int block = -1;
    uint32_t block_size = 0;
    std::string sock_path;
    proccomm_registration* reg = nullptr;
};

namespace {

bool is_plain_name(const char* name) {
    if (name == nullptr || *name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strchr(name, '/') == nullptr;
}

int channel_dir(std::string* out) { return os_runtime_dir(out) == 0 ? 0 : PROCCOMM_ERR_SYSTEM; }

int channel_path(const char* name, const char* suffix, std::string* out) {
    if (!is_plain_name(name)) return PROCCOMM_ERR_INVALID_ARG;
    std::string dir;
    if (const int rc = channel_dir(&dir); rc != 0) return rc;
    *out = dir + "/" + name + suffix;
    return 0;
}

int socket_address(const std::string& path, sockaddr_un* addr) {
    if (path.size() >= sizeof(addr->sun_path)) return PROCCOMM_ERR_NAME_TOO_LONG;
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return 0;
}

// A socket file nobody receives on is left over from a killed server.
int take_over_stale_socket(const sockaddr_un& addr) {
    struct stat st {};
    if (lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return PROCCOMM_ERR_SYSTEM;
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return PROCCOMM_ERR_SYSTEM;
    const int rc = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    const int err = errno;
    close(probe);
    if (rc == 0) return PROCCOMM_ERR_IN_USE;
    if (err != ECONNREFUSED) return PROCCOMM_ERR_SYSTEM;
    return unlink(addr.sun_path) == 0 ? 0 : PROCCOMM_ERR_SYSTEM;
}

// Moves `from` to `to` unless `to` exists (then EEXIST). Where the file system or the
// kernel knows no RENAME_NOREPLACE, a hard link and an unlink do the same: a link never
// replaces either. A socket is reached through its inode, so the link serves at once.
int move_no_replace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (link(from, to) != 0) return -1;
    unlink(from);
    return 0;
}

// Puts the bound socket file `from` at the channel's name; a live server keeps the name.
int move_into_place(const char* from, const sockaddr_un& addr) {
    if (move_no_replace(from, addr.sun_path) == 0) return 0;
    if (errno != EEXIST) return PROCCOMM_ERR_SYSTEM;
    if (const int rc = take_over_stale_socket(addr); rc != 0) return rc;
    return move_no_replace(from, addr.sun_path) == 0 ? 0 : PROCCOMM_ERR_SYSTEM;
}

constexpr char kScratchPrefix[] = ".pc";

// The pid in a scratch directory's name ".pc<pid>-XXXXXX"; 0 when it has none.
pid_t scratch_owner(const char* name) {
    if (std::strncmp(name, kScratchPrefix, sizeof(kScratchPrefix) - 1) != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(name + sizeof(kScratchPrefix) - 1, &end, 10);
    return (pid > 0 && end != nullptr && *end == '-') ? static_cast<pid_t>(pid) : 0;
}

// The name mkdtemp gave before scratch directories carried their pid: ".pcXXXXXX".
bool unowned_scratch_name(const char* name) {
    return std::strncmp(name, kScratchPrefix, sizeof(kScratchPrefix) - 1) == 0 &&
           std::strlen(name) == sizeof(kScratchPrefix) - 1 + 6 && std::strchr(name, '-') == nullptr;
}

// A bind takes a moment: a scratch directory without a pid older than this is left over.
constexpr time_t kUnownedScratchAge = 60;

// A kill between making a scratch directory and removing it leaves it behind: remove
// those of ours whose process is gone. A live owner may be binding right now.
void remove_stale_scratch(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    const time_t now = time(nullptr);
    while (const dirent* e = readdir(d)) {
        const pid_t owner = scratch_owner(e->d_name);
        const bool unowned = owner == 0 && unowned_scratch_name(e->d_name);
        if (owner == 0 && !unowned) continue;
        if (owner != 0 && (owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH)) continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
        if (unowned && now - st.st_mtime < kUnownedScratchAge) continue;
        unlink((path + "/s").c_str());
        rmdir(path.c_str());
    }
    closedir(d);
}

// Binds `sock` so that its file has mode 0600 from the first moment anyone can reach it: the
// file is made in a fresh directory of mode 0700, given its mode there, and only then moved
// to its name. Linux takes a socket file's mode from the umask at bind (an fchmod before
// the bind does not reach the file), and the umask is process-wide: changing it around the
// bind would race with other threads creating files.
int bind_private(int sock, const std::string& dir, const sockaddr_un& addr) {
    remove_stale_scratch(dir);
    std::string scratch = dir + "/" + kScratchPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(scratch.data()) == nullptr) return PROCCOMM_ERR_SYSTEM;
    sockaddr_un at{};
    int rc = chmod(scratch.c_str(), 0700) == 0 ? socket_address(scratch + "/s", &at) : PROCCOMM_ERR_SYSTEM;
    bool bound = false;
    if (rc == 0) {
        bound = bind(sock, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) == 0;
        if (!bound) rc = PROCCOMM_ERR_SYSTEM;
    }
    if (rc == 0 && chmod(at.sun_path, 0600) != 0) rc = PROCCOMM_ERR_SYSTEM;
    if (rc == 0) rc = move_into_place(at.sun_path, addr);
    if (rc != 0 && bound) unlink(at.sun_path);
    rmdir(scratch.c_str());
    return rc;
}

int open_block(const std::string& path, uint32_t size, int* out) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return PROCCOMM_ERR_SYSTEM;
    // Zeroed afresh: a state left by an earlier run must not show through.
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, size) != 0 || fchmod(fd, 0644) != 0) {
        close(fd);
        return PROCCOMM_ERR_SYSTEM;
    }
    *out = fd;
    return 0;
}

bool sender_allowed(const msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) continue;
        ucred cred{};
        std::memcpy(&cred, CMSG_DATA(c), sizeof(cred));
        return cred.uid == 0 || cred.uid == geteuid();
    }
    return false;  // no credentials, no trust
}

constexpr int kNothingWaits = -1;

// One receive of the datagram at the head of the queue with its sender's address and
// credentials. A datagram longer than the buffer is cut to it; `length` is its full length.
struct Datagram {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{};
    sockaddr_un peer{};
    msghdr msg{};
    uint32_t length = 0;

    // 0, kNothingWaits, or the library's code.
    int receive(int sock, void* buffer, uint32_t capacity, int flags) {
        for (;;) {
            iov = {buffer, capacity};
            msg = {};
            msg.msg_name = &peer;
            msg.msg_namelen = sizeof(peer);
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            const ssize_t n = recvmsg(sock, &msg, flags | MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
            if (n >= 0) {
                length = static_cast<uint32_t>(n);
                return 0;
            }
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? kNothingWaits : PROCCOMM_ERR_SYSTEM;
        }
    }
};

int full_io(bool write_it, int fd, uint64_t offset, void* data, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        char* p = static_cast<char*>(data) + done;
        const ssize_t n = write_it ? pwrite(fd, p, length - done, static_cast<off_t>(offset + done))
                                   : pread(fd, p, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return PROCCOMM_ERR_SYSTEM;
        if (n == 0) return PROCCOMM_ERR_RANGE;
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

}  // namespace

int proccomm_init(const char* name, int mode, uint32_t queue_size, uint32_t block_size, proccomm_t* out) {
    if (out == nullptr || mode != PROCCOMM_MODE_SERVER) return PROCCOMM_ERR_INVALID_ARG;
    std::string dir, sock_path, block_path;
    if (const int rc = channel_dir(&dir); rc != 0) return rc;
    if (const int rc = channel_path(name, ".sock", &sock_path); rc != 0) return rc;
    if (const int rc = channel_path(name, ".block", &block_path); rc != 0) return rc;
    sockaddr_un addr{};
    if (const int rc = socket_address(sock_path, &addr); rc != 0) return rc;

    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0) return PROCCOMM_ERR_SYSTEM;
    const int on = 1;
    const int rcvbuf = static_cast<int>(queue_size);
    int rc = setsockopt(sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0 ? 0 : PROCCOMM_ERR_SYSTEM;
    if (rc == 0 && queue_size > 0) setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));  // a hint
    if (rc == 0) rc = bind_private(sock, dir, addr);
    int block = -1;
    if (rc == 0) rc = open_block(block_path, block_size, &block);
    auto* channel = rc == 0 ? new (std::nothrow) proccomm_channel : nullptr;
    if (rc == 0 && channel == nullptr) rc = PROCCOMM_ERR_SYSTEM;
    if (rc != 0) {
        if (block >= 0) close(block);
        close(sock);
        return rc;
    }
    channel->sock = sock;
    channel->block = block;
    channel->block_size = block_size;
    channel->sock_path = sock_path;
    *out = channel;
    return 0;
}

int proccomm_reg(proccomm_t channel, int /*id*/, proccomm_reg_t* out) {
    if (channel == nullptr || out == nullptr || channel->reg != nullptr) return PROCCOMM_ERR_INVALID_ARG;
    auto* reg = new (std::nothrow) proccomm_registration;
    if (reg == nullptr) return PROCCOMM_ERR_SYSTEM;
    reg->channel = channel;
    channel->reg = reg;
    *out = reg;
    return 0;
}

int proccomm_recv(proccomm_reg_t reg, void* buffer, uint32_t* length, int /*flags*/, int /*timeout_ms*/) {
    if (reg == nullptr || buffer == nullptr || length == nullptr) return PROCCOMM_ERR_INVALID_ARG;
    const uint32_t capacity = *length;
    *length = 0;
    const int sock = reg->channel->sock;
    for (;;) {
        // The sender is looked at before the datagram is taken, so that the bytes of one
        // that is dropped never reach the caller's buffer.
        Datagram head;
        const int peeked = head.receive(sock, nullptr, 0, MSG_PEEK);
        if (peeked != 0) return peeked == kNothingWaits ? 0 : peeked;
        if (!sender_allowed(head.msg)) {
            recv(sock, nullptr, 0, MSG_DONTWAIT);  // dropped: any process may reach the socket file
            continue;
        }
        // Ours is the only registration, so the datagram looked at is the one taken.
        Datagram taken;
        const int rc = taken.receive(sock, buffer, capacity, 0);
        if (rc != 0) return rc == kNothingWaits ? 0 : rc;
        reg->peer = taken.peer;
        reg->peer_length = taken.msg.msg_namelen > sizeof(sa_family_t) ? taken.msg.msg_namelen : 0;
        *length = taken.length;
        return 0;
    }
}

int proccomm_send(proccomm_reg_t reg, const void* data, uint32_t length) {
    if (reg == nullptr || (data == nullptr && length > 0)) return PROCCOMM_ERR_INVALID_ARG;
    if (reg->peer_length == 0) return PROCCOMM_ERR_NO_PEER;
    const ssize_t n = sendto(reg->channel->sock, data, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&reg->peer), reg->peer_length);
    return n == static_cast<ssize_t>(length) ? 0 : PROCCOMM_ERR_SYSTEM;
}

int proccomm_commonblock_write(proccomm_t channel, uint32_t offset, const void* data, uint32_t length) {
    if (channel == nullptr || data == nullptr) return PROCCOMM_ERR_INVALID_ARG;
    if (uint64_t{offset} + length > channel->block_size) return PROCCOMM_ERR_RANGE;
    return full_io(true, channel->block, offset, const_cast<void*>(data), length);
}

int proccomm_commonblock_read(proccomm_t channel, uint32_t offset, void* data, uint32_t length) {
    if (channel == nullptr || data == nullptr) return PROCCOMM_ERR_INVALID_ARG;
    if (uint64_t{offset} + length > channel->block_size) return PROCCOMM_ERR_RANGE;
    return full_io(false, channel->block, offset, data, length);
}

int proccomm_unreg(proccomm_t channel, int /*id*/, proccomm_reg_t reg) {
    if (channel == nullptr || reg == nullptr || channel->reg != reg) return PROCCOMM_ERR_INVALID_ARG;
    channel->reg = nullptr;
    delete reg;
    return 0;
}

int proccomm_release(proccomm_t channel) {
    if (channel == nullptr) return PROCCOMM_ERR_INVALID_ARG;
    delete channel->reg;
    unlink(channel->sock_path.c_str());
    int rc = close(channel->sock) == 0 ? 0 : PROCCOMM_ERR_SYSTEM;
    if (close(channel->block) != 0) rc = PROCCOMM_ERR_SYSTEM;
    delete channel;
    return rc;
}

int proccomm_send_to(const char* name, const void* data, uint32_t length) {
    if (data == nullptr && length > 0) return PROCCOMM_ERR_INVALID_ARG;
    std::string path;
    if (const int rc = channel_path(name, ".sock", &path); rc != 0) return rc;
    sockaddr_un addr{};
    if (const int rc = socket_address(path, &addr); rc != 0) return rc;
    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return PROCCOMM_ERR_SYSTEM;
    // An autobound address lets the server answer.
    sa_family_t family = AF_UNIX;
    bind(sock, reinterpret_cast<const sockaddr*>(&family), sizeof(family));
    const ssize_t n = sendto(sock, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    close(sock);
    return n == static_cast<ssize_t>(length) ? 0 : PROCCOMM_ERR_SYSTEM;
}

int proccomm_read_block(const char* name, uint32_t offset, void* data, uint32_t length) {
    if (data == nullptr) return PROCCOMM_ERR_INVALID_ARG;
    std::string path;
    if (const int rc = channel_path(name, ".block", &path); rc != 0) return rc;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PROCCOMM_ERR_SYSTEM;
    const int rc = full_io(false, fd, offset, data, length);
    close(fd);
    return rc;
}
