#include "farm_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <limits>

#include "errors.h"
#include "output_file.h"

namespace tidewarp {
namespace {

// A record holds one command line; none the farm writes comes near this.
constexpr off_t kMaxRecordBytes = off_t{1} << 20;

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 20 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string FarmRecordPath(const std::string& logs) {
  return logs + "/job.json";
}

void WriteFileAtomically(const std::string& path, const std::string& text, unsigned mode) {
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  WriteNewFile(temporary, text.data(), text.size());
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || ::chmod(temporary.c_str(), static_cast<mode_t>(mode)) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    throw FileError("cannot write " + path + ": " + std::strerror(e));
  }
}

std::string FarmRecordText(const FarmRecord& record) {
  const nlohmann::json json = {{"job", record.job},
                               {"workdir", record.workdir},
                               {"logs", record.logs},
                               {"render", record.render},
                               {"output", record.output},
                               {"first", record.first},
                               {"last", record.last},
                               {"chunks", record.chunks},
                               {"submitted_ns", record.submitted_ns}};
  try {
    return json.dump(2) + "\n";
  } catch (const nlohmann::json::exception&) {
    // JSON holds UTF-8 only, and a path changed to fit would name another file.
    throw UsageError(
        "farm: the render's command line or folder is not UTF-8 text, which the farm's "
        "record of the job (JSON) cannot hold");
  }
}

void WriteFarmRecord(const std::string& path, const FarmRecord& record) {
  WriteFileAtomically(path, FarmRecordText(record), 0644);
}

FarmRecord ReadFarmRecord(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw FileError("cannot read the farm's record " + path + ": " + std::strerror(errno));
  }
  struct stat s {};
  std::string text;
  if (::fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && s.st_size <= kMaxRecordBytes) {
    text.resize(static_cast<size_t>(s.st_size));
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, &text[got], text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
  } else {
    ::close(fd);
    throw FileError("the farm's record " + path + " is not a file of at most 1 MiB");
  }
  ::close(fd);
  const auto refuse = [&](const std::string& why) {
    return FileError("the farm's record " + path + " is not one the farm wrote: " + why);
  };
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) throw refuse("not a JSON object");
  FarmRecord record;
  try {
    record.job = json.at("job").get<std::string>();
    record.workdir = json.at("workdir").get<std::string>();
    record.logs = json.at("logs").get<std::string>();
    record.render = json.at("render").get<std::vector<std::string>>();
    record.output = json.at("output").get<std::string>();
    record.first = json.at("first").get<int64_t>();
    record.last = json.at("last").get<int64_t>();
    record.chunks = json.at("chunks").get<int64_t>();
    record.submitted_ns = json.at("submitted_ns").get<int64_t>();
  } catch (const nlohmann::json::exception& e) {
    throw refuse(e.what());
  }
  constexpr int64_t kMaxFrame = std::numeric_limits<int>::max();
  constexpr int64_t kMinFrame = std::numeric_limits<int>::min();
  if (!AllDigits(record.job)) throw refuse("its job id is not a number");
  if (record.workdir.empty() || record.workdir[0] != '/') {
    throw refuse("its working folder is not an absolute path");
  }
  if (record.output.empty() || record.logs.empty()) throw refuse("it names no output or logs");
  if (record.first < kMinFrame || record.last > kMaxFrame || record.first > record.last) {
    throw refuse("its frames are not a range of frame numbers");
  }
  if (record.last - record.first >= kMaxFrame) throw refuse("its range is longer than a render's");
  if (record.chunks < 1 || record.chunks > record.last - record.first + 1) {
    throw refuse("its chunks are not from 1 to its frames");
  }
  return record;
}

}  // namespace tidewarp
