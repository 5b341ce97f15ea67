#include "input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "bulk_memory.h"
#include "errors.h"
#include "header_checks.h"
#include "memory_estimate.h"

namespace tidewarp {
namespace {

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a pipe (FIFO), not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A private copy of `bytes` for a reader that takes no in-memory proxy: an anonymous file in
// memory that no other process can name, sealed so that nothing (not even a process that
// opens it through /proc) can change, grow or shrink it. Returns its descriptor.
int PrivateCopy(const std::vector<unsigned char>& bytes, const std::string& path) {
  Descriptor copy;
  copy.fd = ::memfd_create("tidewarp-input", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  auto fail = [&] {
    throw FileError(
        InputFailure(path, std::string("no private copy of its bytes: ") + std::strerror(errno)));
  };
  if (copy.fd < 0) fail();
  size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(copy.fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail();
    put += static_cast<size_t>(n);
  }
  if (::fcntl(copy.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
      0) {
    fail();
  }
  const int fd = copy.fd;
  copy.fd = -1;
  return fd;
}

}  // namespace

void OpenReader(InputFile& input, const std::string& path, const OIIO::ImageSpec* config);

InputFile::~InputFile() {
  if (reader_) reader_->close();
  reader_.reset();
  if (copy_fd_ >= 0) ::close(copy_fd_);
}

std::unique_ptr<InputFile> OpenInputFile(const std::string& path, const OIIO::ImageSpec* config,
                                         uint64_t max_bytes, const InputHooks& hooks) {
  const auto named = FormatOfExtension(path);
  if (!named) {
    throw FileError(InputFailure(
        path, "its extension is not one of the formats the tool reads, " + SupportedFormatsText()));
  }
  std::unique_ptr<InputFile> input(new InputFile);
  // Non-blocking, so that a FIFO or a device cannot hold the open; only a regular file
  // passes the check after it.
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.fd < 0) throw FileError(InputFailure(path, std::strerror(errno)));
  struct stat checked {};
  if (::fstat(file.fd, &checked) != 0) throw FileError(InputFailure(path, std::strerror(errno)));
  if (!S_ISREG(checked.st_mode)) throw FileError(InputFailure(path, KindOf(checked.st_mode)));
  const uint64_t size = static_cast<uint64_t>(std::max<off_t>(checked.st_size, 0));
  if (size > max_bytes) {
    throw FileError(InputFailure(path, "its " + BytesText(size) +
                                           " are more than the memory limit of " +
                                           BytesText(max_bytes) + " (--max-memory raises it)"));
  }

  if (hooks.before_read) hooks.before_read(size);
  // The whole file, once, through the checked descriptor: what is checked below is what
  // the reader reads.
  auto read = std::make_shared<std::vector<unsigned char>>();
  std::vector<unsigned char>& bytes = *read;
  input->bytes_ = read;
  try {
    headless::ResizeBulk(bytes, static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    throw FileError(InputFailure(path, "no memory for its " + BytesText(size)));
  }
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(file.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(InputFailure(path, std::strerror(errno)));
    if (n == 0) throw FileError(InputFailure(path, "it became shorter while being read"));
    got += static_cast<size_t>(n);
  }

  const auto content = FormatOfContent(bytes.data(), bytes.size());
  if (!content) {
    throw FileError(InputFailure(path, std::string("its content is not a ") + FormatTitle(*named) +
                                           " image, nor any other format the tool reads"));
  }
  if (*content != *named) {
    throw FileError(InputFailure(path, std::string("its content is ") + FormatTitle(*content) +
                                           " but its extension says " + FormatTitle(*named)));
  }
  input->format_ = *content;

  CheckHeaders(*content, bytes, path);
  if (hooks.after_checks) hooks.after_checks();
  OpenReader(*input, path, config);
  return input;
}

std::unique_ptr<InputFile> ReopenInputFile(const InputFile& checked, const std::string& path,
                                           const OIIO::ImageSpec* config, const InputHooks& hooks) {
  std::unique_ptr<InputFile> input(new InputFile);
  input->format_ = checked.format_;
  if (hooks.before_read) hooks.before_read(checked.bytes_->size());
  input->bytes_ = checked.bytes_;
  if (checked.copy_fd_ >= 0) {
    input->copy_fd_ = ::fcntl(checked.copy_fd_, F_DUPFD_CLOEXEC, 0);
    if (input->copy_fd_ < 0) {
      throw FileError(
          InputFailure(path, std::string("no private copy of its bytes: ") + std::strerror(errno)));
    }
  }
  if (hooks.after_checks) hooks.after_checks();
  OpenReader(*input, path, config);
  return input;
}

// The reader of the input's one format, made by its name (no other reader ever sees the
// file), over its checked bytes or their private copy.
void OpenReader(InputFile& input, const std::string& path, const OIIO::ImageSpec* config) {
  const std::vector<unsigned char>& bytes = *input.bytes_;
  auto in = OIIO::ImageInput::create(FormatPluginName(input.format_));
  if (!in) throw FileError(InputFailure(path, OIIO::geterror()));
  std::string name = path;
  if (in->supports("ioproxy")) {
    input.proxy_ = std::make_unique<OIIO::Filesystem::IOMemReader>(bytes.data(), bytes.size());
    if (!in->set_ioproxy(input.proxy_.get())) {
      throw FileError(InputFailure(path, "the reader cannot read from memory"));
    }
  } else {
    // Not the file itself, even through its checked descriptor: the file may be rewritten
    // in place while the reader reads it.
    if (input.copy_fd_ < 0) input.copy_fd_ = PrivateCopy(bytes, path);
    name = "/proc/self/fd/" + std::to_string(input.copy_fd_);
  }
  OIIO::ImageSpec spec;
  const bool opened = config != nullptr ? in->open(name, spec, *config) : in->open(name, spec);
  if (!opened) {
    std::string cause = in->geterror();
    // The reader names what it opened; the user knows the file by its path.
    for (size_t at = cause.find(name); name != path && at != std::string::npos;
         at = cause.find(name, at + path.size())) {
      cause.replace(at, name.size(), path);
    }
    throw FileError(InputFailure(path, cause.empty() ? "the reader cannot open it" : cause));
  }
  input.reader_ = std::move(in);
}

void CheckReadComplete(OIIO::ImageInput& in, const std::string& path) {
  if (in.has_error()) {
    std::string cause = in.geterror();
    while (!cause.empty() && cause.back() == '\n') cause.pop_back();
    throw FileError(InputFailure(path, "its data is incomplete or damaged: " + cause));
  }
}

}  // namespace tidewarp
