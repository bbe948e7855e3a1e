#include "platform/Files.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <windows.h>

namespace trimeld::platform {
namespace {

// A TDescriptor holds a handle's value: kernel handles fit in 32 bits, as
// Windows promises so that 32-bit and 64-bit processes can share them, and
// INVALID_HANDLE_VALUE becomes -1, which stands for none.
HANDLE ToHandle(int value) noexcept {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

TDescriptor Owned(HANDLE handle) noexcept {
    return TDescriptor(static_cast<int>(reinterpret_cast<std::intptr_t>(handle)));
}

int LastError() noexcept {
    const DWORD error = ::GetLastError();
    return error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE;
}

// Names go to the system as they are, NUL-terminated; a NUL inside one
// would cut it short, so it counts as an invalid name.
std::optional<std::wstring> NativeName(std::u16string_view name) {
    if (name.find(u'\0') != std::u16string_view::npos)
        return std::nullopt;
    return std::wstring(name.begin(), name.end());
}

std::u16string FromWide(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

// WriteFile until every byte is out; it takes at most 4 GiB at a time.
TStatus WriteAll(HANDLE handle, const char* bytes, std::size_t size) {
    while (size > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD done = 0;
        if (!::WriteFile(handle, bytes, piece, &done, nullptr))
            return Failed(LastError());
        if (done == 0)
            return Failed(ERROR_WRITE_FAULT);
        bytes += done;
        size -= done;
    }
    return {};
}

// A named pipe ("\\.\pipe\NAME"): opening one connects to its server,
// which takes the opening as its one client, so such a name is never
// opened only to look at it.
bool IsPipeName(const std::wstring& name) {
    const auto separator = [](wchar_t ch) { return ch == L'\\' || ch == L'/'; };
    return name.size() > 9 && separator(name[0]) && separator(name[1]) && name[2] == L'.' &&
           separator(name[3]) && separator(name[8]) &&
           ::CompareStringOrdinal(name.c_str() + 4, 4, L"pipe", 4, TRUE) == CSTR_EQUAL;
}

// Opens a name only to look at what it designates (a folder too), sharing
// everything, so that nobody else is disturbed; never a named pipe.
TResult<TDescriptor> OpenToExamine(const std::wstring& name) {
    if (IsPipeName(name))
        return Failed(ERROR_PIPE_BUSY);
    const HANDLE handle =
        ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failed(LastError());
    return Owned(handle);
}

bool IsDiskFile(HANDLE handle) noexcept {
    return ::GetFileType(handle) == FILE_TYPE_DISK;
}

// The full path, as GetFullPathNameW makes it: against the current folder
// (of the drive, for "C:name"), "." and ".." removed, "/" made "\".
std::wstring FullPath(const std::wstring& name) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return name;
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

std::size_t LastSeparator(const std::wstring& path) {
    return path.find_last_of(L"\\/");
}

std::wstring FolderOf(const std::wstring& fullPath) {
    const std::size_t at = LastSeparator(fullPath);
    return at == std::wstring::npos ? std::wstring(L".") : fullPath.substr(0, at + 1);
}

std::wstring BaseOf(const std::wstring& fullPath) {
    const std::size_t at = LastSeparator(fullPath);
    return at == std::wstring::npos ? fullPath : fullPath.substr(at + 1);
}

// Windows compares names without regard to case: two spellings that differ
// only so name one file.
std::string FoldedName(const std::wstring& name) {
    std::wstring upper(name);
    if (!upper.empty())
        ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    return ToUtf8(FromWide(upper));
}

// A file written in place through a handle of its own, or through one of
// the process's standard handles, which stays open.
class TWin32OutputFile final : public TOutputFile {
public:
    TWin32OutputFile(TDescriptor ownHandle, bool isCharDevice)
        : owned(std::move(ownHandle)), handle(ToHandle(owned.Get())), charDevice(isCharDevice) {}
    TWin32OutputFile(HANDLE processHandle, bool isCharDevice)
        : handle(processHandle), charDevice(isCharDevice) {}
    ~TWin32OutputFile() override { (void)Close(); }
    TWin32OutputFile(const TWin32OutputFile&) = delete;
    TWin32OutputFile& operator=(const TWin32OutputFile&) = delete;

    TStatus Write(const char* bytes, std::size_t size) override {
        if (handle == nullptr)
            return Failed(ERROR_INVALID_HANDLE);
        return WriteAll(handle, bytes, size);
    }
    TStatus Close() override {
        handle = nullptr;
        return owned.Close();
    }
    bool IsCharDevice() const override { return charDevice; }

private:
    TDescriptor owned; // none for a handle of the process
    HANDLE handle;     // the one written to; null once closed
    bool charDevice;
};

// The temporary files that a Ctrl+C, a closed console or the end of the
// session must remove. The console's handler runs on a thread of its own,
// so a mutex guards the list; every step that gives a temporary file its
// final name holds it too, so that after the handler has run no file is
// put in place.
struct TTemporaries {
    std::mutex mutex;
    std::list<std::wstring> names;
    bool interrupted = false;
};

TTemporaries& Temporaries() {
    // Never destroyed: the handler may run while the process ends.
    static auto* const temporaries = new TTemporaries;
    return *temporaries;
}

BOOL WINAPI RemoveTemporariesOnEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        TTemporaries& temporaries = Temporaries();
        const std::lock_guard lock(temporaries.mutex);
        temporaries.interrupted = true;
        for (const std::wstring& name : temporaries.names)
            ::DeleteFileW(name.c_str());
        temporaries.names.clear();
        break;
    }
    default:
        break;
    }
    return FALSE; // the system's own handling follows: the process ends
}

// A temporary file's name on the list while it may exist under that name.
class TTempName {
public:
    TTempName() noexcept = default;
    ~TTempName() { Remove(); }
    TTempName(TTempName&& other) noexcept
        : entry(other.entry), listed(std::exchange(other.listed, false)) {}
    TTempName& operator=(TTempName&&) = delete;
    TTempName(const TTempName&) = delete;
    TTempName& operator=(const TTempName&) = delete;

    /// Lists a name; false (and nothing listed) once interrupted.
    bool Take(std::wstring name) {
        TTemporaries& temporaries = Temporaries();
        const std::lock_guard lock(temporaries.mutex);
        if (temporaries.interrupted)
            return false;
        temporaries.names.push_back(std::move(name));
        entry = std::prev(temporaries.names.end());
        listed = true;
        return true;
    }
    [[nodiscard]] const std::wstring& Name() const noexcept { return *entry; }
    /// Deletes the file, if it is still there, and takes the name off the
    /// list; Unlist only takes it off.
    void Remove() noexcept { Locked(true); }
    void Unlist() noexcept { Locked(false); }
    /// With the list's mutex held: the name is no longer the temporary
    /// file's (it was renamed, or removed).
    void Forget(bool deleteFile) noexcept {
        if (!listed)
            return;
        listed = false;
        // The handler empties the list when it deletes the files itself.
        if (Temporaries().interrupted)
            return;
        if (deleteFile)
            ::DeleteFileW(entry->c_str());
        Temporaries().names.erase(entry);
    }

private:
    void Locked(bool deleteFile) noexcept {
        if (!listed)
            return;
        const std::lock_guard lock(Temporaries().mutex);
        Forget(deleteFile);
    }

    std::list<std::wstring>::iterator entry;
    bool listed = false;
};

// A name beside the target, unpredictable so that nobody can take it in
// advance: "." + the target's name (cut to leave room) + "." + 16 random
// hexadecimal digits, as on POSIX systems, where the dot hides it.
std::wstring RandomTempName(const std::wstring& base) {
    std::random_device random; // rand_s: the system's random source
    const std::uint64_t bits = (std::uint64_t{random()} << 32) ^ random();
    wchar_t digits[17];
    std::swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(bits));
    return L"." + base.substr(0, 200) + L"." + digits;
}

// Marks an open file to be deleted when its last handle closes, or takes
// the mark back. Marked, a temporary file vanishes however the process
// ends, even when it is killed.
bool MarkForDeletion(HANDLE handle, bool marked) noexcept {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = marked ? TRUE : FALSE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                        sizeof disposition) != FALSE;
}

bool Transient(DWORD error) noexcept {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// Whether the target may be deleted now, which replacing it needs: nobody
// holds it open without sharing deletion. Asked first, so that a held
// target is waited for without a failed replacement, which can leave
// half-done work behind (Wine's leaves its own temporary files).
bool Releasable(const std::wstring& target) {
    const HANDLE probe = ::CreateFileW(target.c_str(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        // Other failures are the replacement's to tell.
        const DWORD error = ::GetLastError();
        return error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION;
    }
    ::CloseHandle(probe);
    return true;
}

// Puts the finished temporary file in the target's place. An existing
// target is replaced with ReplaceFileW, which gives the new file the old
// one's attributes, security and streams; a new one is moved there. Another
// program that has the target open without sharing deletion (a virus
// scanner, an indexer, a preview) makes the step fail for a moment: it is
// tried again for about two seconds.
TStatus PutInPlace(const std::wstring& temp, const std::wstring& target, bool targetExisted) {
    DWORD error = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (attempt > 0)
            ::Sleep(static_cast<DWORD>(std::min(10 * attempt, 200)));
        if (targetExisted && !Releasable(target)) {
            error = ERROR_SHARING_VIOLATION;
            continue;
        }
        if (targetExisted && ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                            REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
            return {};
        // The target may have gone meanwhile, or ReplaceFileW may have
        // removed it without renaming the new file (without a backup name
        // it then leaves the new file where it was): a move finishes both.
        if (::MoveFileExW(temp.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        error = ::GetLastError();
        if (!Transient(error))
            break;
    }
    return Failed(error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE);
}

// A file that takes the place of its target at Close, written meanwhile
// under a temporary name in the same folder, marked for deletion.
class TReplacingFile final : public TOutputFile {
public:
    TReplacingFile(TDescriptor handle, TTempName tempName, bool isMarked, std::wstring targetName,
                   bool exists, const TReplaceOptions& replaceOptions)
        : file(std::move(handle)), temp(std::move(tempName)), marked(isMarked),
          target(std::move(targetName)), targetExisted(exists), options(replaceOptions) {}
    ~TReplacingFile() override {
        Discard();
        (void)Close();
    }
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    TStatus Write(const char* bytes, std::size_t size) override {
        if (!file)
            return Failed(ERROR_INVALID_HANDLE);
        return WriteAll(ToHandle(file.Get()), bytes, size);
    }
    void Discard() override { discarded = true; }
    bool IsCharDevice() const override { return false; }

    // Everything that can fail comes before the rename: the data reach the
    // disk and the file is closed, so that a late write error still leaves
    // the old file.
    TStatus Close() override {
        if (!file)
            return {};
        TStatus status;
        if (!discarded && options.sync) {
            const bool flushed = options.syncFile != nullptr
                                     ? options.syncFile(file.Get()) == 0
                                     : ::FlushFileBuffers(ToHandle(file.Get()));
            if (!flushed)
                status = Failed(LastError());
        }
        if (discarded || !status) {
            (void)file.Close(options.closeFile);
            temp.Remove();
            return discarded ? TStatus() : status;
        }
        TTemporaries& temporaries = Temporaries();
        const std::lock_guard lock(temporaries.mutex);
        if (temporaries.interrupted) {
            (void)file.Close(options.closeFile);
            return Failed(ERROR_OPERATION_ABORTED);
        }
        if (marked && !MarkForDeletion(ToHandle(file.Get()), false)) {
            status = Failed(LastError());
            (void)file.Close(options.closeFile);
            temp.Forget(false); // gone with its handle
            return status;
        }
        status = file.Close(options.closeFile);
        if (status)
            status = PutInPlace(temp.Name(), target, targetExisted);
        temp.Forget(!status);
        return status;
    }

private:
    TDescriptor file;
    TTempName temp;
    bool marked; // to be deleted when closed, until it is put in place
    std::wstring target;
    bool targetExisted;
    TReplaceOptions options;
    bool discarded = false;
};

TCreatedFile StandardOutputFile() {
    const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return Failed(ERROR_INVALID_HANDLE);
    return std::make_unique<TWin32OutputFile>(handle, ::GetFileType(handle) == FILE_TYPE_CHAR);
}

} // namespace

// Windows writes a replaced file out with FlushFileBuffers on that file
// alone; it has no call that writes out many files at once, so a file is
// put in place by its own Close and never waits in a group.
struct TPlacingGroup::TWaitingFile {};

TPlacingGroup::TPlacingGroup() = default;
TPlacingGroup::~TPlacingGroup() = default;
void TPlacingGroup::Add(TWaitingFile) {}
void TPlacingGroup::PlaceWaiting() {}
std::optional<TStatus> TPlacingGroup::Place(std::size_t) {
    return std::nullopt;
}

TResult<std::unique_ptr<TFileStream>> TFileStream::Open(std::u16string_view fileName) {
    const auto native = NativeName(fileName);
    if (!native)
        return Failed(ERROR_INVALID_NAME);
    // Others may go on reading and writing the STL file meanwhile.
    const HANDLE handle =
        ::CreateFileW(native->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failed(LastError());
    return FromDescriptor(Owned(handle), fileName);
}

TResult<std::unique_ptr<TFileStream>> TFileStream::OpenStandardInput() {
    // A handle of its own, so that closing the stream leaves the process's
    // standard input open; it shares the position.
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return Failed(ERROR_INVALID_HANDLE);
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), input, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return Failed(LastError());
    return FromDescriptor(Owned(copy), {});
}

TResult<std::unique_ptr<TFileStream>> TFileStream::FromDescriptor(TDescriptor fd,
                                                                  std::u16string_view fileName) {
    const HANDLE handle = ToHandle(fd.Get());
    const bool seekable = IsDiskFile(handle);
    LARGE_INTEGER at{};
    if (seekable && !::SetFilePointerEx(handle, LARGE_INTEGER{}, &at, FILE_CURRENT))
        at.QuadPart = 0;
    auto stream = std::unique_ptr<TFileStream>(
        new TFileStream(std::move(fd), std::u16string(fileName), seekable));
    stream->pos = at.QuadPart;
    return stream;
}

TResult<std::size_t> TFileStream::Read(void* buffer, std::size_t size) {
    DWORD done = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(ToHandle(fd.Get()), buffer, wanted, &done, nullptr)) {
        // A pipe whose writer has closed its end has ended.
        if (::GetLastError() == ERROR_BROKEN_PIPE)
            return std::size_t{0};
        return Failed(LastError());
    }
    pos += done;
    return static_cast<std::size_t>(done);
}

bool TFileStream::Seek(std::int64_t position) {
    LARGE_INTEGER to{};
    to.QuadPart = position;
    if (!seekable || position < 0 ||
        !::SetFilePointerEx(ToHandle(fd.Get()), to, nullptr, FILE_BEGIN))
        return false;
    pos = position;
    return true;
}

std::int64_t TFileStream::Size() const {
    LARGE_INTEGER size{};
    if (!seekable || !::GetFileSizeEx(ToHandle(fd.Get()), &size))
        return -1;
    return size.QuadPart;
}

TCreatedFile CreateOutputFile(std::u16string_view fileName) {
    if (fileName.empty())
        return StandardOutputFile();
    const auto native = NativeName(fileName);
    if (!native)
        return Failed(ERROR_INVALID_NAME);
    // Others may read the file while it is written, not write it: a second
    // writer fails with a sharing violation and leaves the file alone. It
    // is emptied only once it is ours.
    const HANDLE handle = ::CreateFileW(native->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failed(LastError());
    TDescriptor owned = Owned(handle);
    const DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_DISK && !::SetEndOfFile(handle))
        return Failed(LastError());
    return std::make_unique<TWin32OutputFile>(std::move(owned), type == FILE_TYPE_CHAR);
}

TCreatedFile CreateReplacingFile(std::u16string_view fileName, const TReplaceOptions& options) {
    if (fileName.empty())
        return StandardOutputFile();
    const auto native = NativeName(fileName);
    if (!native)
        return Failed(ERROR_INVALID_NAME);

    // What the name designates now: a device ("NUL", "CON", a pipe) or a
    // link is written in place; renaming onto a link would replace the
    // link, not the file it leads to.
    if (IsPipeName(*native))
        return CreateOutputFile(fileName);
    bool exists = false;
    const DWORD attributes = ::GetFileAttributesW(native->c_str());
    if (auto examined = OpenToExamine(*native); examined) {
        const HANDLE handle = ToHandle(examined->Get());
        BY_HANDLE_FILE_INFORMATION info{};
        const bool folder = ::GetFileInformationByHandle(handle, &info) &&
                            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder)
            return Failed(ERROR_ACCESS_DENIED); // what opening a folder for writing gives
        if (!IsDiskFile(handle) ||
            (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)))
            return CreateOutputFile(fileName);
        exists = true;
    } else if (examined.Error() != ERROR_FILE_NOT_FOUND) {
        return Failed(examined.Error());
    }
    // What may not be written in place may not be replaced either, and is
    // refused before the work: a read-only file, one this user may not
    // write. One that another program holds just now is tried again when
    // the new file is put in place.
    if (exists) {
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            return Failed(ERROR_ACCESS_DENIED);
        const HANDLE probe = ::CreateFileW(native->c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            const int error = LastError();
            if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
                return Failed(error);
        } else {
            ::CloseHandle(probe);
        }
    }

    const std::wstring target = FullPath(*native);
    const std::wstring folder = FolderOf(target);
    TTempName temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; handle == INVALID_HANDLE_VALUE; ++attempt) {
        if (!temp.Take(folder + RandomTempName(BaseOf(target))))
            return Failed(ERROR_OPERATION_ABORTED);
        // Deletion shared, so that the console's handler can remove it.
        handle = ::CreateFileW(temp.Name().c_str(), GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const int error = LastError();
            temp.Unlist(); // not ours: it may be another program's file
            if (error != ERROR_FILE_EXISTS || attempt > 100)
                return Failed(error);
        }
    }
    TDescriptor owned = Owned(handle);
    const bool marked = MarkForDeletion(handle, true);
    return std::make_unique<TReplacingFile>(std::move(owned), std::move(temp), marked, target,
                                            exists, options);
}

void RemoveTemporaryFilesOnInterrupt() {
    (void)Temporaries();
    ::SetConsoleCtrlHandler(RemoveTemporariesOnEvent, TRUE);
}

std::u16string ExpandFileName(std::u16string_view fileName) {
    const auto native = NativeName(fileName);
    if (!native || native->empty())
        return std::u16string(fileName);
    return FromWide(FullPath(*native));
}

int ErrorCode(TCommonError error) noexcept {
    switch (error) {
    case TCommonError::OutOfMemory:
        return ERROR_NOT_ENOUGH_MEMORY;
    case TCommonError::NameTooLong:
        return ERROR_FILENAME_EXCED_RANGE;
    case TCommonError::NotOpen:
        break;
    }
    return ERROR_INVALID_HANDLE;
}

std::u16string_view PathSeparators() noexcept {
    return u"\\/:";
}

TErrorMeaning MeaningOfError(int error) noexcept {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return TErrorMeaning::FileNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
        return TErrorMeaning::TooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
        return TErrorMeaning::AccessDenied;
    default:
        return TErrorMeaning::Other;
    }
}

std::u16string SystemErrorText(int error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr)
        return u"System error " + IntToText(error);
    const std::u16string message(reinterpret_cast<const char16_t*>(text), length);
    ::LocalFree(text);
    return std::u16string(detail::TrimErrorText(message));
}

bool FileExists(std::u16string_view fileName) {
    const auto native = NativeName(fileName);
    if (!native || native->empty())
        return false;
    const DWORD attributes = ::GetFileAttributesW(native->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ||
            error == ERROR_BAD_NETPATH || error == ERROR_INVALID_DRIVE)
            return false;
        // Any other failure (a sharing violation, say): look the name up in
        // its folder's listing instead.
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileW(native->c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return false;
        ::FindClose(search);
        return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return true;
    // A link: its target must open for reading, or be in use by another
    // program; a dangling link does not count.
    const HANDLE target = ::CreateFileW(native->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(target);
    return true;
}

TStatus CheckReadAccess(std::u16string_view fileName) {
    const auto native = NativeName(fileName);
    if (!native)
        return Failed(ERROR_INVALID_NAME);
    // Windows tells what a user may do only by trying: the file is opened
    // for reading, sharing everything, and closed. A named pipe is left to
    // the reading, which opens it once.
    if (IsPipeName(*native))
        return {};
    const HANDLE handle = ::CreateFileW(native->c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failed(LastError());
    ::CloseHandle(handle);
    return {};
}

namespace {

// The volume serial number and file index of what a handle is open on.
std::optional<TFileIdentity> IdentityOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !::GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    return TFileIdentity{info.dwVolumeSerialNumber,
                         (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                         {}};
}

std::optional<TFileIdentity> IdentityOfName(const std::wstring& name) {
    auto opened = OpenToExamine(name);
    if (!opened)
        return std::nullopt;
    return IdentityOf(ToHandle(opened->Get()));
}

} // namespace

bool SameFile(std::u16string_view first, std::u16string_view second) {
    const auto a = NativeName(first);
    const auto b = NativeName(second);
    if (!a || !b)
        return false;
    const auto identityA =
        a->empty() ? IdentityOf(::GetStdHandle(STD_INPUT_HANDLE)) : IdentityOfName(*a);
    const auto identityB =
        b->empty() ? IdentityOf(::GetStdHandle(STD_OUTPUT_HANDLE)) : IdentityOfName(*b);
    return identityA && identityB && *identityA == *identityB;
}

TFileIdentity IdentifyFile(std::u16string_view fileName) {
    const auto native = NativeName(fileName);
    if (native && !native->empty()) {
        if (const auto identity = IdentityOfName(*native))
            return *identity;
        const std::wstring full = FullPath(*native);
        if (auto folder = IdentityOfName(FolderOf(full))) {
            folder->entry = FoldedName(BaseOf(full));
            return *folder;
        }
        return {0, 0, FoldedName(full)};
    }
    return {0, 0, ToUtf8(ExpandFileName(fileName))};
}

std::u16string ProgramFileName() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return FromWide(BaseOf(path));
}

TResult<TFileKind> ExamineFile(std::u16string_view fileName) {
    const auto native = NativeName(fileName);
    if (!native)
        return Failed(ERROR_INVALID_NAME);
    if (IsPipeName(*native))
        return TFileKind{TFileKind::Other, -1};
    auto opened = OpenToExamine(*native);
    if (!opened)
        return Failed(opened.Error());
    const HANDLE handle = ToHandle(opened->Get());
    if (!IsDiskFile(handle))
        return TFileKind{TFileKind::Other, -1};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return Failed(LastError());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return TFileKind{TFileKind::Folder, -1};
    return TFileKind{
        TFileKind::Regular,
        static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow)};
}

} // namespace trimeld::platform
