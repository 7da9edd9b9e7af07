// The run slots of the batch children (put screen, desk brief, covered-call radar, long-call
// screen): at most one child per kind, its last 300 output lines and its times.
//
// Every field of a slot is read and written under the slot's lock; start and stop are
// serialised by a second lock held for their whole length, so a stop that waits for its child
// never blocks the log or the child's reader. A child is reaped exactly once.
#pragma once

#include "sidecar/platform/child_process.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::api {

inline constexpr std::size_t kRunBufferLines = 300;
inline constexpr std::size_t kRunLogLines = 60;

class RunSlot {
 public:
  // `mode` is the child's --mode; `tracks_completion` sends last_completed in the snapshot:
  // the time a child's output ended, set only for a child that exited with status 0 (a failed
  // or stopped run leaves the previous time).
  RunSlot(std::string mode, bool tracks_completion);
  ~RunSlot();  // kills a running child's group, then joins its reader
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;

  // Builds the child's options after --mode <mode>; may throw to refuse the request (the slot
  // then stays idle with its new empty buffer and start time).
  using OptionsBuilder = std::function<std::vector<std::string>()>;

  // false ("already running") when a child runs; else a new buffer and start time, then the
  // options, then the child and its reader thread, and true. A failure to start the child
  // throws std::system_error (the slot holds no child but keeps the new buffer and time).
  bool start(const OptionsBuilder& options);

  // false ("not running") when no child runs; else stops the child's group (SIGTERM, `grace`,
  // SIGKILL), drops the handle, waits for the reader to drain the output, and true. The
  // buffer and the start time are kept.
  bool stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // {"running", "lines" (the last 60, oldest first), "elapsed_seconds", when the slot tracks
  // completion "last_completed", and "last_run"}. Reaps a child that has ended. `running` stays
  // true until the child has ended and its output has been read to the end, so a reader that
  // stops polling at the first false has every line. `last_run` is the latest run of this
  // process that has ended, whatever its result: {"finished_at" (when its output ended, UTC
  // "YYYY-MM-DDTHH:MM:SSZ"), "status" ("completed" for exit 0, "failed", "stopped"),
  // "outcome" (its last line with text, without the progress stamp; "" when it printed
  // nothing)}, or null before any.
  //
  // Each ended run's last 60 lines, last_run and last_completed are kept in desk.db's config
  // (key "last_run_<mode>"), and until this process starts a run of its own the snapshot
  // shows the stored ones: a restart does not make the screens forget how they last ran.
  nlohmann::ordered_json snapshot();

  const std::string& mode() const { return mode_; }

 private:
  using Buffer = std::deque<std::string>;
  void read_output(std::stop_token stop, platform::UniqueFd fd, std::shared_ptr<Buffer> buffer,
                   std::uint64_t run);
  void append(Buffer& buffer, std::string line);
  // Under state_: true when no child runs; a child found ended is reaped and its exit noted.
  bool ended_locked();
  // Under state_: last_completed once the current run both exited with 0 and ended its output.
  void settle_locked();
  // Under state_: keeps the settled run in desk.db; restores the stored one before any run.
  void save_locked();
  void restore_locked();

  const std::string mode_;
  const bool tracks_completion_;
  std::mutex control_;  // serialises start and stop; never taken by the reader or the log
  std::mutex state_;    // guards everything below except reader_
  std::shared_ptr<Buffer> buffer_;
  std::optional<double> start_time_;
  std::optional<std::string> last_completed_;
  std::uint64_t run_ = 0;                   // the current run's number
  std::optional<std::string> output_end_;   // when the current run's output ended
  std::optional<bool> succeeded_;           // the current run's exit, once reaped
  bool stopped_ = false;                    // the current run was stopped
  struct LastRun {
    std::string finished_at, status, outcome;
  };
  std::optional<LastRun> last_run_;
  std::uint64_t settled_run_ = 0;  // the run last_run_ describes
  bool reading_ = false;                    // the current run's output has not ended yet
  std::jthread reader_;  // touched only under control_ (and by the destructor)
  platform::ChildGroup child_;
};

// The four slots of the process, created on first use.
RunSlot& brask_slot();
RunSlot& brief_slot();
RunSlot& zilo_slot();
RunSlot& zilo_lc_slot();

// Replaces the program the children run (argv[0] of _make_cmd) for the rest of the process;
// nullopt restores this executable. For tests, whose own executable is not orvell-api.
void set_run_program(std::optional<std::string> program);

// Stops every running child (the sidecar's shutdown): a short grace for each, then SIGKILL.
void stop_all_runs();

}  // namespace tamsel::api
