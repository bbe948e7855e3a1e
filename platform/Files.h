#pragma once

#include "platform/Descriptor.h"
#include "platform/Result.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The file-system layer: the only place that speaks to the operating system.
// Calls that can fail return a TResult (a value, or the system's error code
// of the failure); they build no user texts and throw nothing but
// std::bad_alloc. File names are UTF-16 here. On POSIX systems they become
// the system's bytes without loss (NameToBytes), and a name that stands for
// no byte string fails as EINVAL; Windows takes them as they are. The errno
// names below are the POSIX codes; Windows reports its own (ERROR_...).
namespace trimeld::platform {

/// A readable byte stream with a position.
class TStream {
public:
    virtual ~TStream() = default;
    /// Reads up to size bytes at the position and advances it. Returns the
    /// count read (0 at the end), or the failure of the read.
    [[nodiscard]] virtual TResult<std::size_t> Read(void* buffer, std::size_t size) = 0;
    [[nodiscard]] virtual std::int64_t Position() const = 0;
    /// Moves to an absolute position; false when the stream cannot seek.
    virtual bool Seek(std::int64_t position) = 0;
    /// Whether Seek really goes back and forth: false for a pipe, a FIFO, a
    /// terminal or another device that only streams.
    [[nodiscard]] virtual bool CanSeek() const = 0;
    /// The total size in bytes, or -1 when the stream cannot tell.
    [[nodiscard]] virtual std::int64_t Size() const = 0;
    /// The file name the stream was opened with, which a failure to read it
    /// names; empty for bytes of no file and for standard input.
    [[nodiscard]] virtual std::u16string_view Name() const { return {}; }
};

/// A stream over bytes held in memory (tests, fuzzing).
class TMemoryStream final : public TStream {
public:
    explicit TMemoryStream(std::string bytes) : data(std::move(bytes)) {}
    TResult<std::size_t> Read(void* buffer, std::size_t size) override;
    std::int64_t Position() const override { return static_cast<std::int64_t>(pos); }
    bool Seek(std::int64_t position) override;
    bool CanSeek() const override { return true; }
    std::int64_t Size() const override { return static_cast<std::int64_t>(data.size()); }

private:
    std::string data;
    std::size_t pos = 0;
};

/// An open file read through its descriptor; closed by the destructor.
class TFileStream final : public TStream {
public:
    /// Opens an existing file read-only; a folder fails with EISDIR. The
    /// stream's Name is fileName as given.
    [[nodiscard]] static TResult<std::unique_ptr<TFileStream>> Open(std::u16string_view fileName);
    /// The process's standard input (descriptor 0 itself, not a file opened
    /// anew), read from its current position; Position counts from the
    /// file's start. Fails as Open does; its Name is empty.
    [[nodiscard]] static TResult<std::unique_ptr<TFileStream>> OpenStandardInput();

    TResult<std::size_t> Read(void* buffer, std::size_t size) override;
    std::int64_t Position() const override { return pos; }
    bool Seek(std::int64_t position) override;
    bool CanSeek() const override { return seekable; }
    std::int64_t Size() const override;
    std::u16string_view Name() const override { return name; }

private:
    TFileStream(TDescriptor descriptor, std::u16string fileName, bool canSeek)
        : fd(std::move(descriptor)), name(std::move(fileName)), seekable(canSeek) {}
    static TResult<std::unique_ptr<TFileStream>> FromDescriptor(TDescriptor fd,
                                                                std::u16string_view fileName);
    TDescriptor fd;
    std::u16string name;
    bool seekable;
    std::int64_t pos = 0;
};

/// A file open for writing. Write hands a block to the system in one piece
/// (retrying interrupted and short writes); Close closes it.
class TOutputFile {
public:
    virtual ~TOutputFile() = default;
    virtual TStatus Write(const char* bytes, std::size_t size) = 0;
    virtual TStatus Close() = 0;
    /// What was written must not take the place of anything: for a file that
    /// replaces another one only at Close, the old one then stays. Files
    /// written in place ignore it.
    virtual void Discard() {}
    /// True for a character device (a terminal, /dev/null, /dev/full), which
    /// receives every piece of text at once instead of whole blocks.
    [[nodiscard]] virtual bool IsCharDevice() const = 0;
};

/// A file created for writing, or the failure to create it.
using TCreatedFile = TResult<std::unique_ptr<TOutputFile>>;

/// Creates a file for writing, or empties an existing one (mode 0666 less
/// the umask). A regular file is locked for writing (an open-file-description
/// lock) before it is emptied, and stays locked while it is open; when
/// another writer holds it, creation fails with EBUSY and the file is left as
/// it was. An empty name gives the process's standard output, which is never
/// closed; it and devices take no lock.
TCreatedFile CreateOutputFile(std::u16string_view fileName);

class TPlacingGroup;

/// How CreateReplacingFile puts a file in place. The step that writes the
/// data out to disk is the system's fdatasync (syncfs for a group), the
/// closing step close; tests substitute ones that fail. On Windows they are
/// FlushFileBuffers and CloseHandle, a substitute gets the handle's value
/// and reports a failure as -1 with the code in GetLastError, and no file
/// waits in a group.
struct TReplaceOptions {
    bool sync = true;                   ///< the data reach the disk before the file takes its place
    int (*syncFile)(int fd) = nullptr;  ///< null: fdatasync, or syncfs in a group
    int (*closeFile)(int fd) = nullptr; ///< null: close
    /// Where the file, once closed, waits to be synced and put in place
    /// together with others; null: each file on its own, at Close. Used only
    /// with sync.
    TPlacingGroup* group = nullptr;
    std::size_t groupKey = 0; ///< the file's key in the group's results
    /// A named temporary file even where an unnamed one would do, as on a
    /// file system without unnamed files (tests).
    bool namedTemporary = false;
};

/// Replacing files that are closed at about the same time, put in place
/// together: one sync of their file system writes all of them out, then each
/// is renamed onto its name. One sync per file costs a small file far more
/// than its conversion; a group keeps the same promise for the price of one.
/// Close of a file in a group checks its writing and its closing, gives it a
/// hidden temporary name (which a signal removes) and leaves it waiting
/// here, holding one descriptor; a Close that finds Capacity() files
/// waiting or being placed puts the waiting ones in place, or waits until
/// fewer are held. Thread-safe. What still waits when the group
/// ends is removed, and replaces nothing.
class TPlacingGroup {
public:
    struct TWaitingFile;
    TPlacingGroup();
    ~TPlacingGroup();
    TPlacingGroup(const TPlacingGroup&) = delete;
    TPlacingGroup& operator=(const TPlacingGroup&) = delete;

    /// Syncs the file systems of all waiting files (through the file that
    /// waits longest on each, so that a write-back error since its creation
    /// shows) and renames each onto its name, unless the sync failed.
    void PlaceWaiting();
    /// The outcome of the file of that key, put in place first if it still
    /// waits (waiting for another thread that is putting it in place): a
    /// success when it took its place, or the failure of the step that
    /// failed (the old file then stays); nothing when no file of that key
    /// came here. Each outcome is told once.
    [[nodiscard]] std::optional<TStatus> Place(std::size_t key);
    /// For CreateReplacingFile's files.
    void Add(TWaitingFile file);
    /// How many files may wait or be placed at once: a quarter of the
    /// process's limit on open files, from 8 to 256.
    [[nodiscard]] std::size_t Capacity() const noexcept { return capacity; }

private:
    std::size_t capacity = 256;
    std::mutex mutex;
    std::condition_variable placed;
    std::vector<TWaitingFile> waiting;
    std::vector<std::size_t> placing;                  // keys another thread is placing
    std::vector<std::pair<std::size_t, TStatus>> told; // outcomes not yet asked for
};

/// Creates a file that takes the place of the named one only when it is
/// closed without having been discarded, so that until then, and for good
/// when anything fails, an existing file of that name stays exactly as it
/// was. The new content goes to an unnamed file in the same folder (a named
/// one with a random hidden name where the file system has no unnamed files
/// or /proc is missing, which SIGINT, SIGTERM and SIGHUP remove). Close
/// writes it out to disk (unless options.sync is false), closes it, checks
/// every step and only then renames it onto the name.
///
/// The kernel follows the name's links, with its own checks (a link planted
/// in a sticky folder is refused with EACCES), and the file renamed over is
/// the one it reached. An existing file that may not be written is refused
/// with EACCES, a folder that may not be written with EACCES, and another
/// user's file in a sticky folder with EPERM, all before anything is
/// written. The new file gets the old one's permissions, owner and group
/// (where the system allows), ACL and user extended attributes, or those
/// of a new file.
///
/// Written in place, as CreateOutputFile does: the empty name (standard
/// output), an existing name that is not a regular file (a device, a FIFO),
/// and a name that stands for an open descriptor ("/dev/stdout",
/// "/dev/stderr", "/dev/stdin", "/dev/fd/N", "/proc/self/fd/N"), which is
/// written through that descriptor at its position, as the process found it
/// (EBADF when it is not open for writing).
TCreatedFile CreateReplacingFile(std::u16string_view fileName, const TReplaceOptions& options = {});

/// Makes SIGINT, SIGTERM and SIGHUP remove the named temporary files of
/// CreateReplacingFile before the process ends as the signal demands; from
/// the signal on, no file is put in place.
void RemoveTemporaryFilesOnInterrupt();

/// How a writer creates its file; tests substitute one that fails on cue.
using TOutputOpener = std::function<TCreatedFile(std::u16string_view fileName)>;

/// The characters that end a folder's part of a name: "/" on POSIX systems;
/// "\\", "/" and the ":" of a drive ("C:part.stl") on Windows.
[[nodiscard]] std::u16string_view PathSeparators() noexcept;

/// The name made absolute against the current directory, with its "." and
/// ".." steps and doubled "/" removed lexically (links are not resolved).
[[nodiscard]] std::u16string ExpandFileName(std::u16string_view fileName);

/// What an error code means, where a failure's text depends on it.
enum class TErrorMeaning { Other, FileNotFound, TooManyOpenFiles, AccessDenied };
[[nodiscard]] TErrorMeaning MeaningOfError(int error) noexcept;

/// The system's text for an error code (strerror, FormatMessageW), without
/// trailing blanks, control characters and full stops (detail::TrimErrorText).
[[nodiscard]] std::u16string SystemErrorText(int error);

namespace detail {
/// The text without the characters up to U+0020 and the full stops at its
/// end; a stop inside it stays.
[[nodiscard]] std::u16string_view TrimErrorText(std::u16string_view text) noexcept;
} // namespace detail

/// Whether the name designates an existing file that is not a folder; see
/// the definition for how links and unreadable folders are treated. The
/// file itself is never opened.
[[nodiscard]] bool FileExists(std::u16string_view fileName);

/// A success when the file the name designates may be read by this process,
/// as far as its permissions tell (it is not opened).
TStatus CheckReadAccess(std::u16string_view fileName);

/// Whether both names designate the same existing file (device and inode,
/// following links). An empty first name stands for the process's standard
/// input, an empty second name for its standard output, as for
/// CreateOutputFile. False when either cannot be examined.
[[nodiscard]] bool SameFile(std::u16string_view first, std::u16string_view second);

/// What a name designates for writing, to tell whether two names write to
/// one file: the device and inode of the existing file it reaches through
/// its links; for a file yet to be created, those of its folder and its
/// name there once the final links are followed (a dangling link counts as
/// the file it would create); where neither can be looked up, the name
/// made absolute (ExpandFileName).
struct TFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string entry; ///< empty for an existing file
    friend auto operator<=>(const TFileIdentity&, const TFileIdentity&) = default;
};
[[nodiscard]] TFileIdentity IdentifyFile(std::u16string_view fileName);

/// The running program's file name without its folders.
[[nodiscard]] std::u16string ProgramFileName();

/// What a name designates, following links: a folder, a regular file with
/// its size, or another kind of file (a device, a FIFO, a socket). When it
/// designates nothing, ExamineFile gives the failure of the look-up.
struct TFileKind {
    enum TWhat { Folder, Regular, Other } what = Other;
    std::int64_t size = -1; ///< bytes, for a regular file
};
TResult<TFileKind> ExamineFile(std::u16string_view fileName);

} // namespace trimeld::platform
