/*
 * Writes the sidecar's log through spdlog and hands out the loggers that feed it.
 * configure_logging builds one RotatingSink, gives it the line format and attaches it to four
 * loggers, so one byte count and the sink's own mutex govern rotation for them together. logger()
 * and access_logger() return what configure_logging stored, or a silent logger when nothing is
 * stored yet. g_mutex guards those two pointers; a caller that kept a pointer from before
 * configure_logging goes on using the old logger.
 */
#include "sidecar/api/logging.h"

#include "sidecar/platform/app_support.h"

#include <spdlog/details/file_helper.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tamsel::api {

namespace fs = std::filesystem;

namespace {

// Level names in the upper-case forms the log format uses.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARNING"; break;
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::critical: name = "CRITICAL"; break;
      default: name = "NOTSET"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // pattern_formatter clones its custom flags when it is cloned itself; this class has no state,
  // so a new object is a full copy.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

// Rotates like the classic size-rotating handler: before a write that would reach the limit,
// name.log.1 becomes name.log.2, name.log becomes name.log.1, and a new name.log starts.
class RotatingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens without truncating and starts the count from the bytes already there, so a restart
  // continues the same file and still rotates at the limit.
  explicit RotatingSink(fs::path file) : file_(std::move(file)) {
    helper_.open(file_.string(), false);
    size_ = helper_.size();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // Reaching the limit exactly rotates: at 4,999,900 bytes a 100-byte line goes to a new file, a
    // 99-byte line still fits. The size_ > 0 test lets a line longer than the limit into an empty
    // file instead of rotating for nothing.
    if (size_ > 0 && size_ + formatted.size() >= kLogMaxBytes) rotate();
    helper_.write(formatted);
    size_ += formatted.size();
  }
  void flush_() override { helper_.flush(); }

 private:
  void rotate() {
    helper_.close();
    std::error_code ec;
    // Goes from the oldest backup down so that no file is overwritten before it has moved: with 2
    // backups, .1 becomes .2, then the live file becomes .1. The previous .2 is dropped.
    for (std::size_t i = kLogBackups; i >= 1; --i) {
      fs::path src = i == 1 ? file_ : fs::path(file_.string() + "." + std::to_string(i - 1));
      fs::path dst = file_.string() + "." + std::to_string(i);
      if (fs::exists(src, ec)) {
        fs::remove(dst, ec);
        fs::rename(src, dst, ec);
      }
    }
    helper_.open(file_.string(), true);
    size_ = 0;
  }

  fs::path file_;
  spdlog::details::file_helper helper_;
  std::size_t size_ = 0;
};

std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_orvell;
std::shared_ptr<spdlog::logger> g_access;

std::shared_ptr<spdlog::logger> make_logger(const std::string& name,
                                            std::shared_ptr<spdlog::sinks::sink> sink) {
  // register_logger throws on a name that is already registered, so the old logger has to go first
  // for a repeated call to work.
  spdlog::drop(name);
  auto lg = std::make_shared<spdlog::logger>(name, std::move(sink));
  lg->set_level(spdlog::level::info);
  lg->flush_on(spdlog::level::info);
  spdlog::register_logger(lg);
  return lg;
}

}  // namespace

fs::path log_dir(const fs::path& data_folder) {
  fs::path dir;
  if (const char* env = std::getenv("ORVELL_LOG_DIR"); env && *env) {
    dir = platform::expand_user(env);
  } else {
    dir = data_folder / "logs";
  }
  fs::create_directories(dir);
  return dir;
}

void configure_logging(const fs::path& folder) {
  auto sink = std::make_shared<RotatingSink>(folder / "orvell-api.log");
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e %* %n: %v");
  sink->set_formatter(std::move(formatter));
  std::lock_guard lock(g_mutex);
  g_orvell = make_logger("orvell", sink);
  make_logger("httpd", sink);
  make_logger("httpd.error", sink);
  g_access = make_logger("httpd.access", sink);
}

std::shared_ptr<spdlog::logger> logger() {
  std::lock_guard lock(g_mutex);
  if (!g_orvell) {
    g_orvell = std::make_shared<spdlog::logger>("orvell",
                                                std::make_shared<spdlog::sinks::null_sink_mt>());
  }
  return g_orvell;
}

std::shared_ptr<spdlog::logger> access_logger() {
  std::lock_guard lock(g_mutex);
  if (!g_access) {
    g_access = std::make_shared<spdlog::logger>(
        "httpd.access", std::make_shared<spdlog::sinks::null_sink_mt>());
  }
  return g_access;
}

void print_startup_warning(const std::string& text) {
  std::printf("[orvell] %s\n", text.c_str());
  // Standard output is usually block-buffered when it is a pipe or a file; the flush makes the
  // warning appear at once.
  std::fflush(stdout);
}

}  // namespace tamsel::api
