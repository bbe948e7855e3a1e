#include "platform/Files.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace trimeld::platform {
namespace {

// File names travel as UTF-16 and become the system's bytes only here. A
// name with a NUL in it cannot reach the system intact, so it counts as
// invalid, as does a lone surrogate that stands for no byte.
std::optional<std::string> NativeName(std::u16string_view name) {
    return NameToBytes(name);
}

bool Seekable(const struct stat& st) noexcept {
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

// Takes the whole-file write lock of this open file description; another
// description (another writer, in this process or another) cannot take it
// while this one is open.
TStatus LockForWriting(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EINTR)
            continue;
        return Failed(errno == EAGAIN || errno == EACCES ? EBUSY : errno);
    }
    return {};
}

TResult<TDescriptor> OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Failed(errno);
    return TDescriptor(fd);
}

// Opens without waiting: a FIFO with no process at its other end would
// otherwise block the open for good (a reader sees an empty stream, a
// writer fails with ENXIO). Reads and writes block normally afterwards.
TResult<TDescriptor> OpenNotWaiting(const char* path, int flags, mode_t mode = 0) {
    auto opened = OpenRetrying(path, flags | O_NONBLOCK, mode);
    if (opened)
        ::fcntl(opened->Get(), F_SETFL, ::fcntl(opened->Get(), F_GETFL) & ~O_NONBLOCK);
    return opened;
}

// write() until every byte is out: interrupted and short writes continue.
TStatus WriteAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, bytes, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return Failed(errno);
        }
        if (done == 0)
            return Failed(EIO);
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return {};
}

// Starts writing out to disk, while the run goes on, what a file that
// replaces old content has received. Putting such a file in place makes the
// file system write all of it first: ext4 and btrfs do so when a rename
// replaces a file or when a file emptied by truncation is closed, so that a
// crash cannot leave an empty file under the old name. Begun early, that
// writing overlaps the conversion instead of following it. A new file is
// left to the system's own writeback, which comes later and costs the run
// nothing.
class TEarlyWriteback {
public:
    explicit TEarlyWriteback(bool replacesContent) noexcept : enabled(replacesContent) {}

    /// WriteAll for the file's own descriptor (EBADF once it is closed),
    /// then the request for writeback when a step is full.
    TStatus Write(int fd, const char* bytes, std::size_t size) noexcept {
        if (fd < 0)
            return Failed(EBADF);
        const TStatus status = WriteAll(fd, bytes, size);
        if (status && enabled)
            Written(fd, size);
        return status;
    }

private:
    void Written(int fd, std::size_t size) noexcept {
        written += size;
        if (written - started < cSTEP)
            return;
        // Only asks for the writing; a refusal costs the head start, nothing
        // else.
        (void)::sync_file_range(fd, static_cast<off_t>(started),
                                static_cast<off_t>(written - started), SYNC_FILE_RANGE_WRITE);
        started = written;
    }

    static constexpr std::uint64_t cSTEP = std::uint64_t{16} << 20;
    bool enabled;
    std::uint64_t written = 0; // from the start of the file, which begins empty
    std::uint64_t started = 0;
};

// A file written in place: through a descriptor of its own, or through one
// of the process's descriptors (standard output, "/dev/fd/N"), which stays
// open.
class TPosixOutputFile final : public TOutputFile {
public:
    TPosixOutputFile(TDescriptor ownDescriptor, bool isCharDevice, bool replacesContent)
        : owned(std::move(ownDescriptor)), fd(owned.Get()), charDevice(isCharDevice),
          writeback(replacesContent) {}
    TPosixOutputFile(int processDescriptor, bool isCharDevice)
        : fd(processDescriptor), charDevice(isCharDevice), writeback(false) {}
    ~TPosixOutputFile() override { (void)Close(); }
    TPosixOutputFile(const TPosixOutputFile&) = delete;
    TPosixOutputFile& operator=(const TPosixOutputFile&) = delete;

    TStatus Write(const char* bytes, std::size_t size) override {
        return writeback.Write(fd, bytes, size);
    }
    TStatus Close() override {
        fd = -1;
        return owned.Close();
    }
    bool IsCharDevice() const override { return charDevice; }

private:
    TDescriptor owned; // none for a descriptor of the process
    int fd;            // the one written to; -1 once closed
    bool charDevice;
    TEarlyWriteback writeback;
};

// Names that stand for one of the process's open descriptors: the
// descriptor, or -1. Such a name is written through the descriptor, as "-"
// is: renaming a file onto it would replace whatever the descriptor leads
// to (a log opened for appending, say) and lose what it held.
int DescriptorOfName(const std::string& path) {
    if (path == "/dev/stdin")
        return STDIN_FILENO;
    if (path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.size() <= prefix.size() || path.size() > prefix.size() + 9 ||
            path.compare(0, prefix.size(), prefix) != 0)
            continue;
        int fd = 0;
        for (std::size_t i = prefix.size(); i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9')
                return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

// The temporary files that have a name, listed so that a signal handler can
// remove them. The handler may only read memory that stays where it is, so
// the list grows by chunks that live as long as the process and are never
// freed: this is state of the process, not of a run. A slot's name changes
// only inside a TPlacing step, which the handler waits out, so that it never
// reads a name half written.
struct TTempSlot {
    std::atomic<int> state{0}; // 0 free, 1 taken, 2 holds a name to remove
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};
struct TTempChunk {
    std::array<TTempSlot, 64> slots;
    std::atomic<TTempChunk*> next{nullptr};
};
TTempChunk firstChunk;
std::mutex chunkGrowth;
std::vector<std::unique_ptr<TTempChunk>> laterChunks; // owned here, walked through next

// Set by the first interrupting signal; from then on no name is linked.
std::atomic<bool> interrupted{false};
// Threads inside a step that creates or changes a name in a folder.
std::atomic<int> placing{0};

TTempSlot* TakeTempSlot() {
    for (TTempChunk* chunk = &firstChunk;;) {
        for (TTempSlot& slot : chunk->slots) {
            int expected = 0;
            if (slot.state.load() == 0 && slot.state.compare_exchange_strong(expected, 1))
                return &slot;
        }
        TTempChunk* next = chunk->next.load();
        if (next == nullptr) {
            const std::lock_guard lock(chunkGrowth);
            next = chunk->next.load();
            if (next == nullptr) {
                laterChunks.push_back(std::make_unique<TTempChunk>());
                next = laterChunks.back().get();
                chunk->next.store(next);
            }
        }
        chunk = next;
    }
}

// Keeps SIGINT, SIGTERM and SIGHUP waiting while a name is created or
// changed, and marks the thread as doing so. The handler runs on another
// thread, waits until no thread is in such a step, and only then removes the
// listed names; a step that begins after the signal does nothing (Allowed()
// is false). So no name is linked after a signal, and none is missed.
class TPlacing {
public:
    TPlacing() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &before);
        placing.fetch_add(1);
        allowed = !interrupted.load();
    }
    ~TPlacing() {
        placing.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    TPlacing(const TPlacing&) = delete;
    TPlacing& operator=(const TPlacing&) = delete;
    [[nodiscard]] bool Allowed() const noexcept { return allowed; }

private:
    sigset_t before;
    bool allowed;
};

extern "C" void RemoveTemporariesAndEnd(int signal) {
    interrupted.store(true);
    while (placing.load() != 0)
        ::sched_yield();
    for (const TTempChunk* chunk = &firstChunk; chunk != nullptr; chunk = chunk->next.load())
        for (const TTempSlot& slot : chunk->slots)
            if (slot.state.load() == 2)
                ::unlinkat(slot.folder, slot.name, 0);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

// A hidden name beside the target, unpredictable so that nobody can take it
// in advance: "." + the target's name (cut to leave room) + "." + 16 random
// hexadecimal digits.
std::string RandomTempName(const std::string& base) {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        // Without the random source, the clock and the address space still
        // vary from run to run.
        bits = static_cast<std::uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
               reinterpret_cast<std::uintptr_t>(&bits) ^
               (static_cast<std::uint64_t>(::getpid()) << 32);
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(bits));
    std::string name(1, '.');
    name.append(base, 0, 200).append(1, '.').append(digits);
    return name;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name that a name's final links lead to, read link by link. Used only
// after the kernel itself has followed the same links and allowed it, to
// find the folder entry that is replaced; a name that does not exist (or a
// dangling link's target) is kept.
TResult<std::string> FollowLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return path;
            return Failed(errno);
        }
        if (!S_ISLNK(st.st_mode))
            return path;
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) +
                                 1);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return Failed(errno);
        const std::string next(target.data(), static_cast<std::size_t>(length));
        path = next.front() == '/' ? next : FolderOf(path) + "/" + next;
    }
    return Failed(ELOOP);
}

bool SameInode(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether an unnamed file can be given a name later: that goes through
// /proc/self/fd, which a chroot or a small sandbox may lack. Asked before
// any work, so that such a run writes a named file instead of failing at
// the end.
bool ProcLinksWork(int folder) {
    struct stat viaProc {
    }, direct{};
    const std::string self = "/proc/self/fd/" + std::to_string(folder);
    return ::stat(self.c_str(), &viaProc) == 0 && ::fstat(folder, &direct) == 0 &&
           SameInode(viaProc, direct);
}

// The ACL entry kinds of the system.posix_acl_access value: a 4-byte version,
// then 8-byte entries {16-bit tag, 16-bit permissions, 32-bit id}.
constexpr std::uint16_t cACL_GROUP_OBJ = 0x04, cACL_MASK = 0x10;

// The permission bits the owning group really has under an ACL: its own
// entry limited by the mask (the mode's group bits hold the mask). -1 when
// the value cannot be read.
int AclGroupBits(const std::vector<char>& acl) {
    int group = -1, mask = 7;
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
        const auto tag = static_cast<std::uint16_t>(static_cast<unsigned char>(acl[at]) |
                                                    static_cast<unsigned char>(acl[at + 1]) << 8);
        const int perm = static_cast<unsigned char>(acl[at + 2]) & 7;
        if (tag == cACL_GROUP_OBJ)
            group = perm;
        else if (tag == cACL_MASK)
            mask = perm;
    }
    return group < 0 ? -1 : group & mask;
}

// The extended attributes worth carrying over to a new file: the user's own
// and the ACL. Read through a path that reaches the old file itself.
std::vector<std::pair<std::string, std::vector<char>>> CarriedAttributes(const std::string& path) {
    std::vector<std::pair<std::string, std::vector<char>>> carried;
    std::vector<char> names(1024);
    ssize_t length;
    while ((length = ::llistxattr(path.c_str(), names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(names.size() * 4);
    for (std::size_t at = 0; length > 0 && at < static_cast<std::size_t>(length);) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        if (name.rfind("user.", 0) != 0 && name != "system.posix_acl_access")
            continue;
        std::vector<char> value(256);
        ssize_t size;
        while ((size = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size())) < 0 &&
               errno == ERANGE)
            value.resize(value.size() * 4);
        if (size < 0)
            continue;
        value.resize(static_cast<std::size_t>(size));
        carried.emplace_back(name, std::move(value));
    }
    return carried;
}

// Gives the new file what the old one carried besides its content: user
// attributes, owner and group (as far as the system lets this user keep
// them), permissions, and the ACL, in that order (a change of owner clears
// set-user-ID bits, a change of mode would rewrite the ACL's mask). Every
// step is best effort: a file system without extended attributes simply
// has none to carry.
void CarryOver(int fd, const struct stat& old, const std::string& oldPath) {
    const auto attributes = CarriedAttributes(oldPath);
    std::vector<char> acl;
    for (const auto& [name, value] : attributes) {
        if (name == "system.posix_acl_access")
            acl = value;
        else
            (void)::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
    }
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid &&
            ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            // Neither could be kept: the file stays this user's, as a new
            // file would be.
        }
    }
    ::fchmod(fd, old.st_mode & 07777);
    if (acl.empty())
        return;
    if (::fsetxattr(fd, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        // Without the ACL, the group bits (the old mask) would give the
        // owning group what only named users and groups had.
        const int group = AclGroupBits(acl);
        ::fchmod(fd, (old.st_mode & 07707) | static_cast<mode_t>(group < 0 ? 0 : group << 3));
    }
}

TStatus RetryInterrupted(int (*step)(int), int fd) {
    int result;
    while ((result = step(fd)) != 0 && errno == EINTR) {
    }
    return result == 0 ? TStatus() : Failed(errno);
}

// A slot taken for a named temporary file. Let go without having been
// renamed, it removes the name (through the slot's folder, which must still
// be open) and frees the slot, so that a failure anywhere on the way leaves
// no file behind.
class TTempName {
public:
    TTempName() noexcept = default;
    explicit TTempName(TTempSlot* taken) noexcept : slot(taken) {}
    ~TTempName() { Drop(); }
    TTempName(TTempName&& other) noexcept : slot(std::exchange(other.slot, nullptr)) {}
    TTempName& operator=(TTempName&& other) noexcept {
        if (this != &other) {
            Drop();
            slot = std::exchange(other.slot, nullptr);
        }
        return *this;
    }
    TTempName(const TTempName&) = delete;
    TTempName& operator=(const TTempName&) = delete;

    explicit operator bool() const noexcept { return slot != nullptr; }
    [[nodiscard]] TTempSlot& Slot() const noexcept { return *slot; }
    /// Removes a name that was not renamed, and frees the slot.
    void Drop() noexcept {
        if (slot == nullptr)
            return;
        if (slot->state.load() == 2)
            ::unlinkat(slot->folder, slot->name, 0);
        slot->state.store(0);
        slot = nullptr;
    }

private:
    TTempSlot* slot = nullptr;
};

// Renames a temporary file onto its target, unless a signal came first.
TStatus RenameOnto(int folder, TTempSlot& slot, const std::string& target) {
    const TPlacing step;
    if (!step.Allowed())
        return Failed(EINTR);
    if (::renameat(folder, slot.name, folder, target.c_str()) != 0)
        return Failed(errno);
    slot.state.store(1); // the name is the target's now
    return {};
}

// Orders the files of a group by creation, to find the oldest on a disk.
std::atomic<std::uint64_t> creations{0};

} // namespace

// Declared in this order so that the temporary name is removed before the
// folder it is removed through is closed.
struct TPlacingGroup::TWaitingFile {
    TDescriptor folder; // a readable descriptor of the folder: for syncfs, rename and removal
    std::string target;
    TTempName temp;
    std::uint64_t created;
    std::size_t key;
    int (*syncFile)(int fd);
};

namespace {

// A file that takes the place of its target at Close. Unnamed while it is
// written (it then vanishes by itself when the process ends), or named with
// its name in a slot for the signal handler. In a group, Close leaves it
// named and closed in the group, which puts it in place later.
class TReplacingFile final : public TOutputFile {
public:
    TReplacingFile(TDescriptor descriptor, TDescriptor folderFd, TDescriptor syncFolderFd,
                   std::string targetName, TTempName tempName,
                   const TReplaceOptions& replaceOptions, bool writeBackEarly)
        : fd(std::move(descriptor)), folder(std::move(folderFd)),
          syncFolder(std::move(syncFolderFd)), target(std::move(targetName)),
          temp(std::move(tempName)), options(replaceOptions), created(creations.fetch_add(1)),
          writeback(writeBackEarly) {}
    ~TReplacingFile() override {
        Discard();
        (void)Close();
    }
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    TStatus Write(const char* bytes, std::size_t size) override {
        return writeback.Write(fd.Get(), bytes, size);
    }
    void Discard() override { discarded = true; }
    bool IsCharDevice() const override { return false; }

    // Everything that can fail comes before the rename: the data reach the
    // disk and the file is closed, so that a late write error (reported at
    // fdatasync, or at close by NFS and FUSE) still leaves the old file.
    TStatus Close() override {
        if (!fd)
            return {};
        const bool grouped = options.sync && options.group != nullptr && syncFolder;
        TStatus status;
        if (!discarded && options.sync && !grouped)
            status = RetryInterrupted(options.syncFile ? options.syncFile : ::fdatasync, fd.Get());
        if (!discarded && status && !temp)
            status = GiveAName();
        if (const TStatus closed = fd.Close(options.closeFile); status && !closed)
            status = closed;
        if (!discarded && status && grouped) {
            // The descriptor that stays is the one the signal handler
            // removes the temporary name through.
            bool moved = false;
            {
                const TPlacing step;
                if (step.Allowed()) {
                    temp.Slot().folder = syncFolder.Get();
                    moved = true;
                }
            }
            if (moved) {
                (void)folder.Close();
                options.group->Add({std::move(syncFolder), target, std::move(temp), created,
                                    options.groupKey, options.syncFile});
                return {};
            }
            status = Failed(EINTR);
        }
        if (!discarded && status)
            status = RenameOnto(folder.Get(), temp.Slot(), target);
        temp.Drop();
        return discarded ? TStatus() : status;
    }

private:
    // An unnamed file gets a temporary name in the folder while its
    // descriptor is still open; the rename then replaces the target in one
    // step.
    TStatus GiveAName() {
        const std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
        TTempName taken(TakeTempSlot());
        for (int attempt = 0;; ++attempt) {
            const TPlacing step;
            if (!step.Allowed())
                return Failed(EINTR);
            const std::string name = RandomTempName(target);
            TTempSlot& slot = taken.Slot();
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.folder = folder.Get();
            slot.state.store(2);
            if (::linkat(AT_FDCWD, self.c_str(), folder.Get(), slot.name, AT_SYMLINK_FOLLOW) == 0) {
                temp = std::move(taken);
                return {};
            }
            const int error = errno;
            slot.state.store(1);
            if (error != EEXIST || attempt > 100)
                return Failed(error);
        }
    }

    TDescriptor fd;
    TDescriptor folder;
    TDescriptor syncFolder; // none: the folder cannot be opened for syncfs
    std::string target;     // its name in the folder
    TTempName temp;         // none while the file is unnamed
    TReplaceOptions options;
    std::uint64_t created;
    bool discarded = false;
    TEarlyWriteback writeback;
};

} // namespace

TResult<std::unique_ptr<TFileStream>> TFileStream::Open(std::u16string_view fileName) {
    const auto native = NativeName(fileName);
    if (!native)
        return Failed(EINVAL);
    auto opened = OpenNotWaiting(native->c_str(), O_RDONLY | O_CLOEXEC);
    if (!opened)
        return Failed(opened.Error());
    return FromDescriptor(std::move(*opened), fileName);
}

TResult<std::unique_ptr<TFileStream>> TFileStream::OpenStandardInput() {
    // A copy of the descriptor shares its position: reading goes on from
    // where the caller's shell or earlier reader left it, and what is read
    // is gone from standard input, as for any reader of it.
    TDescriptor fd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!fd)
        return Failed(errno);
    return FromDescriptor(std::move(fd), {});
}

TResult<std::unique_ptr<TFileStream>> TFileStream::FromDescriptor(TDescriptor fd,
                                                                  std::u16string_view fileName) {
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return Failed(errno);
    if (S_ISDIR(st.st_mode))
        return Failed(EISDIR); // a folder opens for reading here, but reading it fails
    if (S_ISFIFO(st.st_mode)) {
        // A FIFO is read from its writer, who may come later: read before
        // that, it would look empty. poll() wakes when the writer has written
        // or has come and gone, and not before; the open stays as it is, so
        // that a writer already waiting loses nothing.
        pollfd wait{fd.Get(), POLLIN, 0};
        while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
        }
    }
    const bool seekable = Seekable(st);
    const off_t at = seekable ? ::lseek(fd.Get(), 0, SEEK_CUR) : 0;
    auto stream = std::unique_ptr<TFileStream>(
        new TFileStream(std::move(fd), std::u16string(fileName), seekable));
    stream->pos = at > 0 ? at : 0;
    return stream;
}

TResult<std::size_t> TFileStream::Read(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t done = ::read(fd.Get(), buffer, size);
        if (done >= 0) {
            pos += done;
            return static_cast<std::size_t>(done);
        }
        if (errno == EAGAIN) {
            // Standard input may come non-blocking from whoever shares it:
            // wait for data as a blocking read would.
            pollfd wait{fd.Get(), POLLIN, 0};
            if (::poll(&wait, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (errno != EINTR)
            return Failed(errno);
    }
}

bool TFileStream::Seek(std::int64_t position) {
    if (!seekable || ::lseek(fd.Get(), static_cast<off_t>(position), SEEK_SET) < 0)
        return false;
    pos = position;
    return true;
}

std::int64_t TFileStream::Size() const {
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

TCreatedFile CreateOutputFile(std::u16string_view fileName) {
    if (fileName.empty()) {
        // Standard output belongs to the process; it stays open.
        struct stat st {};
        if (::fstat(STDOUT_FILENO, &st) != 0)
            return Failed(errno);
        return std::make_unique<TPosixOutputFile>(STDOUT_FILENO, S_ISCHR(st.st_mode));
    }
    const auto native = NativeName(fileName);
    if (!native)
        return Failed(EINVAL);
    // Not truncated at the open: the lock comes first, so that a writer
    // that loses the race leaves the other writer's file alone.
    auto opened = OpenNotWaiting(native->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (!opened)
        return Failed(opened.Error());
    TDescriptor& fd = *opened;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return Failed(errno);
    if (S_ISREG(st.st_mode)) {
        if (const TStatus locked = LockForWriting(fd.Get()); !locked)
            return Failed(locked.Error());
        if (::ftruncate(fd.Get(), 0) != 0)
            return Failed(errno);
    }
    // Old content emptied here is replaced by what is written.
    const bool replacesContent = S_ISREG(st.st_mode) && st.st_size > 0;
    return std::make_unique<TPosixOutputFile>(std::move(fd), S_ISCHR(st.st_mode), replacesContent);
}

// Writes in place through one of the process's descriptors, which stays
// open.
TCreatedFile CreateDescriptorFile(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    struct stat st {};
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(fd, &st) != 0)
        return Failed(EBADF);
    return std::make_unique<TPosixOutputFile>(fd, S_ISCHR(st.st_mode));
}

TCreatedFile CreateReplacingFile(std::u16string_view fileName, const TReplaceOptions& options) {
    if (fileName.empty())
        return CreateOutputFile(fileName);
    const auto native = NativeName(fileName);
    if (!native)
        return Failed(EINVAL);
    if (const int descriptor = DescriptorOfName(*native); descriptor >= 0)
        return CreateDescriptorFile(descriptor);

    // The kernel follows the name's links, so that its checks on them apply
    // (fs.protected_symlinks refuses a link planted in a sticky folder).
    struct stat old {};
    bool exists = false;
    if (const auto reached = OpenRetrying(native->c_str(), O_PATH | O_CLOEXEC); reached) {
        if (::fstat(reached->Get(), &old) != 0)
            return Failed(errno);
        exists = true;
    } else if (reached.Error() != ENOENT) {
        return Failed(reached.Error());
    }
    if (exists && S_ISDIR(old.st_mode))
        return Failed(EISDIR);
    if (exists && !S_ISREG(old.st_mode))
        return CreateOutputFile(fileName);

    // The folder entry that is replaced: where the links lead, read again
    // here, and taken only when it is the very file the kernel reached.
    const auto path = FollowLinks(*native);
    if (!path)
        return Failed(path.Error());
    const std::string base = BaseOf(*path);
    auto openedFolder = OpenRetrying(FolderOf(*path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!openedFolder)
        return Failed(openedFolder.Error());
    TDescriptor folder = std::move(*openedFolder);
    struct stat entry {
    }, folderStat{};
    const bool entryThere = ::fstatat(folder.Get(), base.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists != entryThere || (exists && !SameInode(entry, old))) {
        // The name changed under us, or leads somewhere no folder entry
        // names (a link of /proc): not renamed over, written in place.
        (void)folder.Close();
        return CreateOutputFile(fileName);
    }
    // What may not be written in place may not be replaced either; and what
    // the rename would be refused must be refused before the work, not after.
    if (exists && ::faccessat(folder.Get(), base.c_str(), W_OK, AT_EACCESS) != 0)
        return Failed(errno);
    if (::faccessat(folder.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return Failed(errno);
    const uid_t me = ::geteuid();
    if (exists && ::fstat(folder.Get(), &folderStat) == 0 && (folderStat.st_mode & S_ISVTX) != 0 &&
        me != 0 && old.st_uid != me && folderStat.st_uid != me)
        return Failed(EPERM); // the sticky folder's rule: only the owner removes a file

    TDescriptor fd;
    if (!options.namedTemporary && ProcLinksWork(folder.Get())) {
        fd = TDescriptor(::openat(folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (!fd && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return Failed(errno);
    }
    TTempName temp;
    if (!fd) {
        // No unnamed file here: a named one, listed for the signal handler
        // from before it exists.
        temp = TTempName(TakeTempSlot());
        TTempSlot& slot = temp.Slot();
        for (int attempt = 0; !fd; ++attempt) {
            const TPlacing step;
            if (!step.Allowed())
                return Failed(EINTR);
            const std::string name = RandomTempName(base);
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.folder = folder.Get();
            slot.state.store(2);
            fd = TDescriptor(
                ::openat(folder.Get(), slot.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!fd) {
                const int code = errno;
                slot.state.store(1);
                if (code != EEXIST || attempt > 100)
                    return Failed(code);
            }
        }
    }
    if (exists)
        CarryOver(fd.Get(), old, *path);
    // Opened now, before any data are written, so that syncfs through it
    // reports every write-back error of the file.
    TDescriptor syncFolder(options.sync && options.group != nullptr
                               ? ::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                               : -1);
    return std::make_unique<TReplacingFile>(std::move(fd), std::move(folder), std::move(syncFolder),
                                            base, std::move(temp), options, exists || options.sync);
}

TPlacingGroup::TPlacingGroup() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        capacity = std::clamp<std::size_t>(static_cast<std::size_t>(files.rlim_cur / 4), 8, 256);
}

// What still waits is removed by its own members, and replaces nothing.
TPlacingGroup::~TPlacingGroup() = default;

void TPlacingGroup::Add(TWaitingFile file) {
    std::unique_lock lock(mutex);
    waiting.push_back(std::move(file));
    // Each file here holds descriptors: beyond the limit, the file that
    // comes puts the waiting ones in place, or waits while others do.
    while (waiting.size() + placing.size() >= capacity) {
        if (waiting.empty()) {
            placed.wait(lock);
            continue;
        }
        lock.unlock();
        PlaceWaiting();
        lock.lock();
    }
}

std::optional<TStatus> TPlacingGroup::Place(std::size_t key) {
    const auto hasKey = [key](const TWaitingFile& file) { return file.key == key; };
    std::unique_lock lock(mutex);
    for (;;) {
        const auto outcome =
            std::find_if(told.begin(), told.end(), [key](const auto& t) { return t.first == key; });
        if (outcome != told.end()) {
            const TStatus status = outcome->second;
            told.erase(outcome);
            return status;
        }
        if (std::any_of(waiting.begin(), waiting.end(), hasKey)) {
            lock.unlock();
            PlaceWaiting();
            lock.lock();
        } else if (std::find(placing.begin(), placing.end(), key) != placing.end()) {
            placed.wait(lock);
        } else {
            return std::nullopt;
        }
    }
}

void TPlacingGroup::PlaceWaiting() {
    std::vector<TWaitingFile> files;
    {
        const std::lock_guard lock(mutex);
        files.swap(waiting);
        for (const TWaitingFile& file : files)
            placing.push_back(file.key);
    }
    if (files.empty())
        return;
    // One sync for each disk, through the descriptor opened first: a
    // write-back error since then, of any of the files, is reported to it.
    const auto diskOf = [](const TWaitingFile& file) {
        struct stat st {};
        return ::fstat(file.folder.Get(), &st) == 0 ? st.st_dev : dev_t{0};
    };
    std::vector<std::pair<dev_t, TStatus>> synced; // disk, outcome of its sync
    for (const TWaitingFile& file : files) {
        const dev_t disk = diskOf(file);
        if (std::any_of(synced.begin(), synced.end(),
                        [&](const auto& d) { return d.first == disk; }))
            continue;
        const TWaitingFile* oldest = &file;
        for (const TWaitingFile& other : files)
            if (other.created < oldest->created && diskOf(other) == disk)
                oldest = &other;
        synced.emplace_back(disk, RetryInterrupted(oldest->syncFile ? oldest->syncFile : ::syncfs,
                                                   oldest->folder.Get()));
    }
    std::vector<std::pair<std::size_t, TStatus>> outcomes;
    for (TWaitingFile& file : files) {
        const dev_t disk = diskOf(file);
        TStatus status;
        for (const auto& [d, s] : synced)
            if (d == disk)
                status = s;
        if (status)
            status = RenameOnto(file.folder.Get(), file.temp.Slot(), file.target);
        file.temp.Drop();
        (void)file.folder.Close();
        outcomes.emplace_back(file.key, status);
    }
    {
        const std::lock_guard lock(mutex);
        for (const auto& outcome : outcomes) {
            told.push_back(outcome);
            placing.erase(std::find(placing.begin(), placing.end(), outcome.first));
        }
    }
    placed.notify_all();
}

void RemoveTemporaryFilesOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        // A signal the caller's parent set to be ignored stays ignored.
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

std::u16string ExpandFileName(std::u16string_view fileName) {
    std::u16string path;
    if (fileName.empty() || fileName.front() != u'/') {
        std::vector<char> cwd(4096);
        while (::getcwd(cwd.data(), cwd.size()) == nullptr && errno == ERANGE)
            cwd.resize(cwd.size() * 2);
        path = NameFromBytes(cwd.data());
        path += u'/';
    }
    path += fileName;

    // Rebuild the path step by step; ".." never climbs above the root.
    std::vector<std::u16string_view> steps;
    const std::u16string_view whole(path);
    std::size_t start = 0;
    while (start <= whole.size()) {
        std::size_t end = whole.find(u'/', start);
        if (end == std::u16string_view::npos)
            end = whole.size();
        const auto step = whole.substr(start, end - start);
        if (step == u"..") {
            if (!steps.empty())
                steps.pop_back();
        } else if (!step.empty() && step != u".") {
            steps.push_back(step);
        }
        start = end + 1;
    }
    std::u16string result;
    for (const auto step : steps) {
        result += u'/';
        result += step;
    }
    const bool trailingSlash = !fileName.empty() && fileName.back() == u'/';
    if (result.empty() || trailingSlash)
        result += u'/';
    return result;
}

int ErrorCode(TCommonError error) noexcept {
    switch (error) {
    case TCommonError::OutOfMemory:
        return ENOMEM;
    case TCommonError::NameTooLong:
        return ENAMETOOLONG;
    case TCommonError::NotOpen:
        break;
    }
    return EBADF;
}

std::u16string_view PathSeparators() noexcept {
    return u"/";
}

TErrorMeaning MeaningOfError(int error) noexcept {
    switch (error) {
    case ENOENT:
        return TErrorMeaning::FileNotFound;
    case EMFILE:
        return TErrorMeaning::TooManyOpenFiles;
    case EACCES:
        return TErrorMeaning::AccessDenied;
    default:
        return TErrorMeaning::Other;
    }
}

std::u16string SystemErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return std::u16string(detail::TrimErrorText(FromUtf8(text)));
}

bool FileExists(std::u16string_view fileName) {
    const auto native = NativeName(fileName);
    if (!native || native->empty())
        return false;
    struct stat st {};
    if (::lstat(native->c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == EINVAL)
            return false;
        // Any other failure (a folder we may not search, say): look the name up
        // in its folder's listing instead.
        const std::size_t slash = native->rfind('/');
        const std::string folder = slash == std::string::npos ? "." : native->substr(0, slash + 1);
        const std::string entry = slash == std::string::npos ? *native : native->substr(slash + 1);
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr)
            return false;
        bool found = false;
        while (const dirent* item = ::readdir(dir)) {
            if (entry == item->d_name) {
                found = item->d_type != DT_DIR;
                break;
            }
        }
        ::closedir(dir);
        return found;
    }
    if (!S_ISLNK(st.st_mode))
        return !S_ISDIR(st.st_mode);
    // A link: one to a folder or to nothing does not count; any other target
    // must be readable. The target is asked, never opened: opening and
    // closing a FIFO would hand its waiting writer a reader that is gone at
    // once, and the writer would lose what it writes.
    struct stat target {};
    if (::stat(native->c_str(), &target) != 0 || S_ISDIR(target.st_mode))
        return false;
    return ::faccessat(AT_FDCWD, native->c_str(), R_OK, AT_EACCESS) == 0;
}

TStatus CheckReadAccess(std::u16string_view fileName) {
    const auto native = NativeName(fileName);
    if (!native)
        return Failed(EINVAL);
    if (::faccessat(AT_FDCWD, native->c_str(), R_OK, AT_EACCESS) != 0)
        return Failed(errno);
    return {};
}

bool SameFile(std::u16string_view first, std::u16string_view second) {
    const auto a = NativeName(first);
    const auto b = NativeName(second);
    if (!a || !b)
        return false;
    struct stat sa {
    }, sb{};
    if (a->empty() ? ::fstat(STDIN_FILENO, &sa) != 0 : ::stat(a->c_str(), &sa) != 0)
        return false;
    if (b->empty() ? ::fstat(STDOUT_FILENO, &sb) != 0 : ::stat(b->c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

TFileIdentity IdentifyFile(std::u16string_view fileName) {
    const auto native = NativeName(fileName);
    if (native && !native->empty()) {
        struct stat st {};
        if (::stat(native->c_str(), &st) == 0)
            return {
                static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), {}};
        if (errno == ENOENT) {
            const auto path = FollowLinks(*native);
            if (path && ::stat(FolderOf(*path).c_str(), &st) == 0)
                return {static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino), BaseOf(*path)};
        }
    }
    return {0, 0, NativeName(ExpandFileName(fileName)).value_or(std::string())};
}

std::u16string ProgramFileName() {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return {};
    const std::string path(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return NameFromBytes(slash == std::string::npos ? path : path.substr(slash + 1));
}

TResult<TFileKind> ExamineFile(std::u16string_view fileName) {
    const auto native = NativeName(fileName);
    if (!native)
        return Failed(EINVAL);
    struct stat st {};
    if (::stat(native->c_str(), &st) != 0)
        return Failed(errno);
    if (S_ISDIR(st.st_mode))
        return TFileKind{TFileKind::Folder, -1};
    if (S_ISREG(st.st_mode))
        return TFileKind{TFileKind::Regular, st.st_size};
    return TFileKind{TFileKind::Other, -1};
}

} // namespace trimeld::platform
