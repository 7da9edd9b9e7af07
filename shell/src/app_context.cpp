/*
 * Builds the application context from the linked-in page table and draws the window icon pixel by
 * pixel. build_app_context runs create_app_context on a helper thread with a larger stack and
 * waits for it. A ContextJob on the caller's stack carries the blob in and either the context or
 * an error text out.
 */
#include "shell/src/app_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "shell/src/fatal.h"

namespace tamsel::shell {

namespace {

constexpr std::size_t kContextStack = 8u * 1024 * 1024;

// Shared by two threads without a lock: the helper writes before it ends, and the caller reads
// only after pthread_join.
struct ContextJob {
  std::span<const unsigned char> blob;
  std::optional<AppContext> result;
  std::string error;
};

void* context_thread_main(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // An exception leaving a thread's start function would terminate the process, so it is turned
  // into text for the caller to print.
  try {
    job->result = create_app_context(job->blob);
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

struct Rgba {
  unsigned char r, g, b, a;
};

}  // namespace

std::vector<unsigned char> default_window_icon() {
  constexpr Rgba dark{0x14, 0x14, 0x14, 0xFF};
  constexpr Rgba teal{0x3D, 0xD9, 0xB3, 0xFF};
  constexpr Rgba clear{0, 0, 0, 0};
  constexpr int radius = 6;
  std::vector<unsigned char> out;
  out.reserve(kIconSize * kIconSize * 4);
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Distance into the nearest corner's rounding square; outside the arc is transparent.
      int cx = x < radius ? radius - x : (x >= kIconSize - radius ? x - (kIconSize - 1 - radius) : 0);
      int cy = y < radius ? radius - y : (y >= kIconSize - radius ? y - (kIconSize - 1 - radius) : 0);
      // Pixel (0, 0) has cx = cy = 6, and 72 > 36 makes it transparent. Pixel (0, 6) has cx = 6,
      // cy = 0, and 36 is not above 36, so it stays.
      bool corner = cx * cx + cy * cy > radius * radius;
      // The mark: a crossbar and a stem.
      bool bar = y >= 8 && y <= 11 && x >= 8 && x <= 23;
      bool stem = x >= 14 && x <= 17 && y >= 8 && y <= 23;
      Rgba p = corner ? clear : (bar || stem) ? teal : dark;
      out.insert(out.end(), {p.r, p.g, p.b, p.a});
    }
  }
  return out;
}

AppContext create_app_context(std::span<const unsigned char> page_blob) {
  AppContext ctx;
  ctx.identity = {std::string(kAppName), std::string(kAppVersion), std::string(kAppIdentifier)};
  ctx.assets = std::make_unique<assets::PageAssets>(page_blob);
  if (!ctx.assets->blob().find("/index.html")) {
    throw std::runtime_error("the embedded page has no /index.html");
  }
  ctx.window_icon = default_window_icon();
  return ctx;
}

AppContext build_app_context(std::span<const unsigned char> page_blob) {
  ContextJob job{page_blob, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "Tamsel: building the application context failed: %s\n",
                 job.error.c_str());
    std::exit(kFatalExitStatus);
  }
  // The context owns its assets through a unique_ptr, so it can be moved out of the job but not
  // copied.
  return std::move(*job.result);
}

}  // namespace tamsel::shell
