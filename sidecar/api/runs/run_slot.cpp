/*
 * Runs batch programs as child processes, one at a time per slot, and turns their piped output
 * into a JSON log that can be polled and outlives a restart. start spawns the child and hands its
 * pipe to a reader thread, which fills a shared line buffer. A run ends in two events, process
 * exit and end of output, in either order, so both paths call settle_locked and the later one
 * records the result. control_ is taken before state_, and state_ is never held while the reader
 * is joined, because the reader needs it to finish.
 */
#include "sidecar/api/runs/run_slot.h"

#include "common/clock.h"
#include "common/json_instances.h"
#include "sidecar/Team/db.h"
#include "sidecar/api/logging.h"
#include "sidecar/api/run_mode.h"

#include <poll.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string_view>

namespace tamsel::api {

namespace {

// Milliseconds a quiet pipe is waited on before the reader looks for a stop request again, so a
// join with a stop request is not held up by a silent child.
constexpr int kPollMs = 200;

std::mutex g_program_mutex;
std::optional<std::string> g_program;

std::vector<std::string> child_command(const std::string& mode) {
  std::vector<std::string> argv = _make_cmd(mode);
  std::lock_guard lock(g_program_mutex);
  // Only the program is replaced; "--mode" and its value stay, so a substitute gets the same
  // arguments.
  if (g_program) argv[0] = *g_program;
  return argv;
}

// Strips one "\n" and then one "\r", in that order, so "done\r\n" becomes "done"; blank lines stay
// in the log as "".
std::string without_line_break(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The last line of a run with text, without the progress lines' "[HH:MM:SS]" stamp and the
// blanks around it: the batch programs end with their outcome ("Put Screen complete — …",
// "Error: …").
std::string outcome_line(const std::deque<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = *it;
    // The size test comes first because index 9 is read. "[09:31:05] Done " loses its first 10
    // characters and then its blanks, giving "Done"; a line with nothing but a stamp ends up empty
    // and the search moves to the line before.
    if (line.size() >= 10 && line[0] == '[' && line[9] == ']' && line[3] == ':' &&
        line[6] == ':') {
      line.remove_prefix(10);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) return std::string(line);
  }
  return "";
}

std::string stored_key(const std::string& mode) { return "last_run_" + mode; }

// The lines a log shows: the last kRunLogLines of the buffer, oldest first.
nlohmann::ordered_json shown_lines(const std::deque<std::string>* buffer) {
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  if (!buffer) return lines;
  // Compared before subtracting, as the sizes are unsigned: 300 lines start at 240, 45 lines start
  // at 0.
  std::size_t from = buffer->size() > kRunLogLines ? buffer->size() - kRunLogLines : 0;
  for (std::size_t i = from; i < buffer->size(); ++i) lines.push_back((*buffer)[i]);
  return lines;
}

}  // namespace

RunSlot::RunSlot(std::string mode, bool tracks_completion)
    : mode_(std::move(mode)), tracks_completion_(tracks_completion) {}

RunSlot::~RunSlot() {
  std::lock_guard control(control_);
  {
    // Released before the reader is joined below: the reader takes state_ to append its last
    // lines, so holding it would deadlock.
    std::lock_guard lock(state_);
    child_.stop(std::chrono::milliseconds(0));
  }
  reader_ = std::jthread();  // the child is gone, so its output ends
}

// Takes state_ itself, so the caller must not hold it. It writes to the buffer it is given, not to
// buffer_, which may already belong to a newer run.
void RunSlot::append(Buffer& buffer, std::string line) {
  std::lock_guard lock(state_);
  buffer.push_back(without_line_break(std::move(line)));
  while (buffer.size() > kRunBufferLines) buffer.pop_front();
}

bool RunSlot::ended_locked() {
  // Tells a child reaped by this call from a slot that holds none, where try_wait also reports an
  // end but there is no exit code to note.
  const bool had_child = child_.pid() > 0;
  if (!child_.try_wait()) return false;
  if (had_child) {
    succeeded_ = child_.exit_code() == 0;
    settle_locked();
  }
  return true;
}

void RunSlot::settle_locked() {
  if (tracks_completion_ && succeeded_.value_or(false) && output_end_) {
    last_completed_ = output_end_;
  }
  // Once the run has both exited (or been stopped) and ended its output, whatever its result.
  if (output_end_ && (succeeded_ || stopped_) && settled_run_ != run_) {
    settled_run_ = run_;
    last_run_ = LastRun{*output_end_,
                        stopped_ ? "stopped" : (*succeeded_ ? "completed" : "failed"),
                        buffer_ ? outcome_line(*buffer_) : ""};
    save_locked();
  }
}

// Needs last_run_ to be set, which settle_locked does just before the call.
void RunSlot::save_locked() {
  nlohmann::ordered_json stored = {
      {"lines", shown_lines(buffer_.get())},
      {"last_completed",
       last_completed_ ? nlohmann::ordered_json(*last_completed_) : nlohmann::ordered_json()},
      {"last_run", {{"finished_at", last_run_->finished_at},
                    {"status", last_run_->status},
                    {"outcome", last_run_->outcome}}}};
  // This can run on the reader thread, where an escaping exception would end the process. dump is
  // inside the try too, since it throws on child output that is not valid UTF-8.
  try {
    db::set_config(stored_key(mode_), stored.dump());
  } catch (const std::exception& e) {
    // The run itself is over and shown; only its memory across a restart is lost.
    logger()->warn("{} run: could not keep its last run: {}", mode_, e.what());
  }
}

void RunSlot::restore_locked() {
  std::optional<std::string> text;
  try {
    text = db::get_config(stored_key(mode_));
  } catch (const std::exception& e) {
    logger()->warn("{} run: could not read its last run: {}", mode_, e.what());
  }
  // Cleared before anything is parsed, so a failed read or a missing record leaves an empty slot,
  // not a mix of old and new values.
  buffer_.reset();
  last_run_.reset();
  last_completed_.reset();
  if (!text) return;
  // With exceptions off, malformed text gives a discarded value, which the is_object test turns
  // away.
  const nlohmann::json stored = nlohmann::json::parse(*text, nullptr, false);
  if (!stored.is_object()) return;
  const auto text_of = [](const nlohmann::json& v, const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (auto lines = stored.find("lines"); lines != stored.end() && lines->is_array()) {
    buffer_ = std::make_shared<Buffer>();
    for (const auto& line : *lines) {
      if (line.is_string()) buffer_->push_back(line.get<std::string>());
    }
  }
  if (std::string done = text_of(stored, "last_completed"); !done.empty()) last_completed_ = done;
  if (auto run = stored.find("last_run"); run != stored.end() && run->is_object()) {
    std::string finished = text_of(*run, "finished_at");
    // The finish time is required: without it last_run_ stays empty, while a missing status or
    // outcome just becomes "".
    if (!finished.empty()) {
      last_run_ = LastRun{finished, text_of(*run, "status"), text_of(*run, "outcome")};
    }
  }
}

void RunSlot::read_output(std::stop_token stop, platform::UniqueFd fd,
                          std::shared_ptr<Buffer> buffer, std::uint64_t run) {
  std::string pending;
  char chunk[4096];
  while (!stop.stop_requested()) {
    pollfd p{fd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, kPollMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    // A timeout only leads back to the stop check in the loop condition.
    if (ready == 0) continue;
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output, or a read error: both end the run's log
    pending.append(chunk, static_cast<std::size_t>(n));
    // A chunk can end in the middle of a line: "ab\ncd" appends "ab" and keeps "cd" until its
    // newline or the end of the output arrives.
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      append(*buffer, pending.substr(0, nl + 1));
      pending.erase(0, nl + 1);
    }
  }
  if (!pending.empty()) append(*buffer, std::move(pending));
  std::lock_guard lock(state_);
  // start raises run_ before it joins the previous reader, so that reader can get here late and
  // must not mark the new run's output as ended.
  if (run != run_) return;  // a newer run owns the slot's times
  reading_ = false;
  output_end_ = clock::utc_iso_z(clock::now());
  settle_locked();
}

bool RunSlot::start(const OptionsBuilder& options) {
  std::lock_guard control(control_);
  {
    std::lock_guard lock(state_);
    if (!ended_locked()) return false;
    // A failed first run keeps the stored completion time, as it keeps its own.
    if (run_ == 0) restore_locked();
    // A fresh object instead of a cleared one, because the previous reader may still hold the old
    // buffer and append to it.
    buffer_ = std::make_shared<Buffer>();
    start_time_ = clock::now_seconds();
    ++run_;
    output_end_.reset();
    succeeded_.reset();
    stopped_ = false;
    reading_ = false;
  }
  // The previous child has ended; its reader is at (or close to) the end of its output.
  reader_ = std::jthread();
  std::vector<std::string> argv = child_command(mode_);
  // Called without state_, so the log can be read meanwhile. If it throws, no child is held and
  // reading_ is false, so the slot shows as not running.
  for (auto& o : options()) argv.push_back(std::move(o));
  platform::PipedChild spawned = platform::spawn_piped(argv);
  std::shared_ptr<Buffer> buffer;
  std::uint64_t run = 0;
  {
    std::lock_guard lock(state_);
    child_ = std::move(spawned.child);
    buffer = buffer_;
    run = run_;
    // Set together with child_ and before the reader exists: a very short run cannot appear
    // finished before its output is read, and the reader's later false is not overwritten.
    reading_ = true;
  }
  reader_ = std::jthread([this, fd = std::move(spawned.output), buffer, run](
                             std::stop_token stop) mutable {
    read_output(stop, std::move(fd), std::move(buffer), run);
  });
  return true;
}

bool RunSlot::stop(std::chrono::milliseconds grace) {
  std::lock_guard control(control_);
  platform::ChildGroup running;
  {
    std::lock_guard lock(state_);
    // A child that has already exited keeps its own result and is not recorded as stopped.
    if (ended_locked()) return false;
    // Moving the handle out lets the wait below run without state_. Meanwhile ended_locked finds
    // no child, so succeeded_ stays unset and reading_ alone keeps the snapshot at running.
    running = std::move(child_);  // a stopped run never counts as completed
  }
  running.stop(grace);
  // Joined without a stop request: the reader keeps the child's last lines.
  if (reader_.joinable()) reader_.join();
  std::lock_guard lock(state_);
  // The reader's own settle_locked call found neither an exit nor a stop, so this one records the
  // run as "stopped".
  stopped_ = true;
  settle_locked();
  return true;
}

nlohmann::ordered_json RunSlot::snapshot() {
  std::lock_guard lock(state_);
  if (run_ == 0) restore_locked();
  nlohmann::ordered_json lines = shown_lines(buffer_.get());
  long long elapsed = 0;
  if (start_time_) {
    // Rounds down, so 7.9 gives 7; a clock set back gives a negative number, which becomes 0. The
    // start time is not stored, so a restored log shows 0.
    elapsed = static_cast<long long>(std::floor(clock::now_seconds() - *start_time_));
    if (elapsed < 0) elapsed = 0;
  }
  // ended_locked must run before last_completed_ and last_run_ are read below, as it may reap the
  // child and settle the run in this very call.
  nlohmann::ordered_json out = {{"running", !ended_locked() || reading_},
                                {"lines", std::move(lines)},
                                {"elapsed_seconds", elapsed}};
  if (tracks_completion_) {
    out["last_completed"] =
        last_completed_ ? nlohmann::ordered_json(*last_completed_) : nlohmann::ordered_json();
  }
  out["last_run"] = last_run_ ? nlohmann::ordered_json{{"finished_at", last_run_->finished_at},
                                                       {"status", last_run_->status},
                                                       {"outcome", last_run_->outcome}}
                              : nlohmann::ordered_json();
  return out;
}

// A function-local static is built once even when threads race to the first call.
RunSlot& brask_slot() {
  static RunSlot slot("brask", false);
  return slot;
}
RunSlot& brief_slot() {
  static RunSlot slot("brief", true);
  return slot;
}
RunSlot& zilo_slot() {
  static RunSlot slot("zilo", true);
  return slot;
}
RunSlot& zilo_lc_slot() {
  static RunSlot slot("zilo_lc", true);
  return slot;
}

void set_run_program(std::optional<std::string> program) {
  // Affects later starts only; a child already running keeps its program.
  std::lock_guard lock(g_program_mutex);
  g_program = std::move(program);
}

void stop_all_runs() {
  // The slots are stopped one after another, so the grace periods add up: four children that
  // ignore SIGTERM take about four seconds. An idle slot returns at once.
  for (RunSlot* slot : {&brask_slot(), &brief_slot(), &zilo_slot(), &zilo_lc_slot()}) {
    slot->stop(std::chrono::seconds(1));
  }
}

}  // namespace tamsel::api
