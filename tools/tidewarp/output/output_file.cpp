#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "errors.h"
#include "file_format.h"
#include "signals.h"

namespace tidewarp {
namespace {

std::string Failure(const std::string& path, const std::string& cause) {
  return "cannot write " + path + ": " + cause;
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string RandomSuffix() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 10; ++i) suffix += kAlphabet[device() % (sizeof kAlphabet - 1)];
  return suffix;
}

// The permission bits of the output `path` replaces, when they are to be kept: those of a
// regular file the invoker owns, without set-uid, set-gid or sticky. A file of another
// user's is no pattern for one of the invoker's: the new file keeps the usual mode from the
// umask, which every writer creates its file with (0666 masked).
std::optional<mode_t> KeptMode(const std::string& path) {
  struct stat old {};
  if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || old.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  return old.st_mode & 0777;
}

// The errors of a write that name the cause better than any writer's message.
bool IsWriteErrno(int e) {
  return e == ENOSPC || e == EDQUOT || e == EFBIG || e == EIO || e == EROFS || e == EACCES ||
         e == EPERM;
}

// The cause of a failed write: the system's error where the last one is a write error, or
// a full file system, else what the writer said.
std::string CauseOf(int saved_errno, const std::string& folder, const std::string& detail) {
  int e = IsWriteErrno(saved_errno) ? saved_errno : 0;
  struct statvfs fs {};
  if (e == 0 && ::statvfs(folder.c_str(), &fs) == 0 && fs.f_bavail == 0) e = ENOSPC;
  if (e == 0 || detail.find(std::strerror(e)) != std::string::npos) return detail;
  return detail.empty() ? std::strerror(e) : std::string(std::strerror(e)) + " (" + detail + ")";
}

// A writer's message about the temporary, told about the output instead.
std::string AboutOutput(std::string message, const std::string& temporary,
                        const std::string& path) {
  const std::string prefix = Failure(temporary, "");
  if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
  for (size_t at = message.find(temporary); at != std::string::npos;
       at = message.find(temporary, at + path.size())) {
    message.replace(at, temporary.size(), path);
  }
  while (!message.empty() && message.back() == '\n') message.pop_back();
  // A library's lines, one line of ours: the tool says one error once.
  for (size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at)) {
    message.replace(at, 1, "; ");
  }
  return message;
}

// Whether the file ends as every complete file of a streamed format ends. PNG and JPEG
// writers may drop the error of a short write, which cuts the end off.
bool EndsComplete(int fd, FileFormat format, off_t size) {
  static const unsigned char kPngEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  static const unsigned char kJpegEnd[] = {0xFF, 0xD9};
  const unsigned char* end = nullptr;
  size_t length = 0;
  if (format == FileFormat::kPng) {
    end = kPngEnd;
    length = sizeof kPngEnd;
  } else if (format == FileFormat::kJpeg) {
    end = kJpegEnd;
    length = sizeof kJpegEnd;
  } else {
    return true;  // the TIFF and OpenEXR writers report every failed write themselves
  }
  if (size < static_cast<off_t>(length)) return false;
  unsigned char tail[12];
  if (::pread(fd, tail, length, size - static_cast<off_t>(length)) !=
      static_cast<ssize_t>(length)) {
    return false;
  }
  return std::equal(tail, tail + length, end);
}

// Whether `name` is one of the temporary folders StagedFile makes: the prefix and a
// suffix of RandomSuffix's length and alphabet.
bool IsTemporaryName(const char* name) {
  const size_t prefix = std::strlen(kTemporaryPrefix);
  if (std::strncmp(name, kTemporaryPrefix, prefix) != 0 || std::strlen(name) != prefix + 10) {
    return false;
  }
  for (const char* c = name + prefix; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

// Removes the temporary folder `name` of the folder open as `parent` when no live process
// holds its lock; true when it is gone.
bool RemoveIfStale(int parent, const char* name) {
  const Descriptor folder{::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  struct stat s {};
  if (folder.fd < 0 || ::fstat(folder.fd, &s) != 0 || s.st_uid != ::geteuid()) return false;
  const Descriptor lock{
      ::openat(folder.fd, kTemporaryLock, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (lock.fd < 0) {
    // No lock: a folder of a run killed before it made one is empty, and goes (not counted:
    // it may as well be one being made right now, which its run then makes again under
    // another name). A folder that holds files but no lock is left alone: nothing says
    // whose it is.
    if (errno == ENOENT) ::unlinkat(parent, name, AT_REMOVEDIR);
    return false;
  }
  struct stat held {};
  if (::fstat(lock.fd, &held) != 0 || !S_ISREG(held.st_mode)) return false;
  // Held by a live run (or by another run's sweep of the same folder): not this one's.
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) return false;
  if (::fstat(lock.fd, &held) != 0 || held.st_nlink == 0) return false;  // swept meanwhile
  // The files in it, the lock last: a run that opened the lock meanwhile finds it gone.
  const int listing = ::dup(folder.fd);
  if (listing < 0) return false;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return false;
  }
  while (const dirent* entry = ::readdir(entries)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0 ||
        std::strcmp(entry->d_name, kTemporaryLock) == 0) {
      continue;
    }
    ::unlinkat(folder.fd, entry->d_name, 0);
  }
  ::closedir(entries);
  ::unlinkat(folder.fd, kTemporaryLock, 0);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& folder) {
  const Descriptor parent{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (parent.fd < 0) return 0;
  const int listing = ::dup(parent.fd);
  if (listing < 0) return 0;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries)) {
    if ((entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) &&
        IsTemporaryName(entry->d_name)) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(entries);
  int removed = 0;
  for (const std::string& name : names) removed += RemoveIfStale(parent.fd, name.c_str());
  return removed;
}

void WriteNewFile(const std::string& temporary, const void* data, size_t size) {
  Descriptor file{
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (file.fd < 0) throw FileError(Failure(temporary, std::strerror(errno)));
  const auto* at = static_cast<const unsigned char*>(data);
  size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(file.fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw FileError(Failure(temporary, std::strerror(n < 0 ? errno : ENOSPC)));
    at += n;
    left -= static_cast<size_t>(n);
  }
  // What is on disk is what was written, and the close (where some file systems report
  // the failure of a write) succeeds.
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) throw FileError(Failure(temporary, std::strerror(errno)));
  if (st.st_size != static_cast<off_t>(size)) {
    throw FileError(Failure(temporary, "the file holds " + std::to_string(st.st_size) + " of the " +
                                           std::to_string(size) + " bytes written"));
  }
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) throw FileError(Failure(temporary, std::strerror(errno)));
}

void CheckOutputExtension(const std::string& path) {
  const auto format = FormatOfExtension(path);
  if (!format) {
    throw FileError(Failure(path, "its extension is not one of the formats the tool writes, " +
                                      SupportedFormatsText(true)));
  }
  // OpenImageIO reads Cineon files but has no writer for them.
  if (*format == FileFormat::kCineon) {
    throw FileError(Failure(path,
                            "Cineon files are read but not written; write the log code "
                            "values to DPX (.dpx), or to "
                            "OpenEXR or TIFF"));
  }
}

void WriteAtomically(const std::string& path,
                     const std::function<void(const std::string& temporary)>& write,
                     const std::function<void(const std::string& temporary)>& check) {
  StagedFile(path, write, check).Commit();
}

StagedFile::StagedFile(const std::string& path,
                       const std::function<void(const std::string& temporary)>& write,
                       const std::function<void(const std::string& temporary)>& check)
    : path_(path) {
  CheckOutputExtension(path);
  const FileFormat format = *FormatOfExtension(path);
  const size_t slash = path.find_last_of('/');
  parent_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) throw FileError(Failure(path, "it names a folder, not a file"));
  // Names of a fixed length, no longer than the output's own name can be: any name the
  // output may have, its temporary may have too. The file keeps the output's extension.
  const std::string extension = name.substr(name.find_last_of('.'));

  // Registered before it exists, so that a signal at any moment finds it.
  for (int attempt = 0;; ++attempt) {
    folder_ = parent_ + "/" + kTemporaryPrefix + RandomSuffix();
    temporary_ = folder_ + "/t" + extension;
    lock_ = folder_ + "/" + kTemporaryLock;
    registered_ = std::make_unique<signals::Temporary>(folder_, temporary_, path, lock_);
    int e = 0;
    bool made = false;
    {
      // The handler waits for the folder being made before it sweeps, and once it is
      // ending the process nothing new is made.
      const signals::Making making;
      if (::mkdir(folder_.c_str(), 0700) == 0) {
        made = true;
        e = Lock();
      } else {
        e = errno;
      }
    }
    if (made && e == 0) break;
    if (made) Remove();  // what is left of a folder another run's sweep took
    registered_.reset();
    // A folder of that name already, or one that another run's sweep of stale temporaries
    // removed between its making and its lock: another name.
    const bool again = e == EEXIST || (made && (e == ENOENT || e == EWOULDBLOCK));
    if (!again || attempt > 100) throw FileError(Failure(path, std::strerror(e)));
  }
  try {
    errno = 0;
    try {
      write(temporary_);
    } catch (const FileError& e) {
      const int saved = errno;
      throw FileError(
          Failure(path, CauseOf(saved, parent_, AboutOutput(e.what(), temporary_, path))));
    }
    const int after_write = errno;

    const Descriptor written{::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (written.fd < 0) {
      throw FileError(
          Failure(path, std::string("the writer left no file: ") + std::strerror(errno)));
    }
    struct stat st {};
    if (::fstat(written.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      throw FileError(Failure(path, "the writer left no regular file"));
    }
    if (!EndsComplete(written.fd, format, st.st_size)) {
      throw FileError(Failure(path, CauseOf(after_write, parent_,
                                            std::string("the written ") + FormatTitle(format) +
                                                " file is incomplete")));
    }
    // Read back by its format's reader: a writer that lost a write without saying so
    // leaves a file that does not hold what it was given.
    if (check) {
      try {
        check(temporary_);
      } catch (const FileError& e) {
        throw FileError(
            Failure(path, CauseOf(after_write, parent_, AboutOutput(e.what(), temporary_, path))));
      }
    }
    const std::optional<mode_t> kept = KeptMode(path);
    if (kept && ::fchmod(written.fd, *kept) != 0) {
      throw FileError(Failure(path, std::strerror(errno)));
    }
    if (::fsync(written.fd) != 0) throw FileError(Failure(path, std::strerror(errno)));
  } catch (...) {
    Remove();
    throw;
  }
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      parent_(std::move(other.parent_)),
      folder_(std::move(other.folder_)),
      temporary_(std::move(other.temporary_)),
      lock_(std::move(other.lock_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      registered_(std::move(other.registered_)) {}

StagedFile::~StagedFile() {
  Remove();
}

int StagedFile::Lock() {
  // Locked before it has a name, where the file system allows: no sweep ever finds it
  // unlocked. Elsewhere it is made, then locked, and a sweep that takes it in between is
  // found out below.
  lock_fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (lock_fd_ >= 0) {
    const std::string named = "/proc/self/fd/" + std::to_string(lock_fd_);
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0 &&
        ::linkat(AT_FDCWD, named.c_str(), AT_FDCWD, lock_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return 0;
    }
    const int e = errno;
    ::close(lock_fd_);
    lock_fd_ = -1;
    if (e == ENOENT) return ENOENT;  // the folder went
  }
  lock_fd_ = ::open(lock_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return errno;
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    // Another run's sweep holds it, and is removing the folder.
    if (errno == EWOULDBLOCK) return EWOULDBLOCK;
    // A file system without locks: the folder is not marked as a live run's, and no sweep
    // can take a lock there either, so none removes it.
    return 0;
  }
  // A sweep that took the lock before this run did has removed the file it names.
  struct stat named {
  }, held{};
  if (::lstat(lock_.c_str(), &named) != 0 || ::fstat(lock_fd_, &held) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    return ENOENT;
  }
  return 0;
}

void StagedFile::Remove() {
  if (!registered_) return;
  ::unlink(temporary_.c_str());
  ::unlink(lock_.c_str());
  ::rmdir(folder_.c_str());
  registered_.reset();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

void StagedFile::Commit() {
  if (!registered_) throw std::logic_error("StagedFile: nothing to put in place");
  registered_->Renaming();
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int e = errno;
    registered_->NotRenamed();
    Remove();
    throw FileError(Failure(path_, std::strerror(e)));
  }
  registered_->Renamed();
  Remove();  // the private folder, now empty
  // The rename lasts once the folder that holds the name is on disk too.
  const Descriptor directory{::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (directory.fd < 0 || (::fsync(directory.fd) != 0 && errno != EINVAL)) {
    throw FileError(Failure(
        path_, std::string("written, but its folder cannot be synced: ") + std::strerror(errno)));
  }
}

}  // namespace tidewarp
