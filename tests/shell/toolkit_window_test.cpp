// The toolkit in a real window: a page served from the asset table calls the bridge, listens
// to and emits an event, meets the permission table, calls a real orvell-api from its
// tamsel://localhost origin, and reports what it saw through a command of the program. Needs a display: scripts/test-shell runs it on its own Xvfb with
// TAMSEL_GUI_TESTS=1; otherwise it is skipped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/json_instances.h"
#include "shell/src/assets/page_assets.h"
#include "shell/src/init_script.h"
#include "shell/src/toolkit/application.h"
#include "tests/fakes/sidecar_process.h"
#include "tests/fakes/temp_dir.h"

namespace tamsel::shell::toolkit {
namespace {

using nlohmann::json;

// The page gathers its findings in one object and reports once, through probe_done. It emits only
// after listen has resolved, since an earlier event would find no listener and the promise would
// never settle. The route it fetches is not in the asset table, so the answer shows that
// index.html stands in. The X-API-Key header makes the ping a cross-origin request with a
// preflight, which the sidecar has to answer too. A thrown error is reported as well, so the run
// ends at once instead of waiting for the alarm.
constexpr const char* kProbePage = R"HTML(<!doctype html><html><body><div id="root"></div>
<main style="display:flex;flex-direction:column;height:100vh;margin:0">
<h2 id="header" style="margin:0">Open Positions</h2></main>
<script>
(async () => {
  const host = window.__TAMSEL_HOST__;
  const r = { label: host.label, port: window.__ORVELL_API_PORT__,
              key: window.__ORVELL_API_KEY__, first: window.__ORVELL_FIRST_RUN__ };
  r.version = await host.invoke('plugin:app|version');
  r.windows = await host.invoke('plugin:window|get_all_windows');
  try { await host.invoke('plugin:window-state|save_window_state'); } catch (e) { r.refused = e; }
  try { await host.invoke('plugin:tray|new'); } catch (e) { r.unbuilt = e; }
  try { await host.invoke('no_such_command'); } catch (e) { r.unknown = e; }
  r.echo = await host.invoke('probe_echo', { a: [1, 'two'] });
  r.event = await new Promise((resolve) => {
    host.listen('probe-event', (payload) => resolve(payload)).then(
      () => host.emit('probe-event', { n: 42 }));
  });
  r.href = location.href;
  const fallback = await fetch('/a/page/route');
  r.fallback = fallback.headers.get('content-type') + ' ' + (await fallback.text()).includes('root');
  const ping = await fetch(`http://127.0.0.1:${window.__ORVELL_API_PORT__}/api/ping`,
                           { headers: { 'X-API-Key': window.__ORVELL_API_KEY__ } });
  r.ping = ping.status + ' ' + (await ping.json()).ok;
  // The notice bar takes its own line above the page's header, covering none of it.
  const bar = document.getElementById('tamsel-notice');
  const header = document.getElementById('header').getBoundingClientRect();
  r.notice = bar && { text: bar.textContent, first: bar.parentNode.firstChild === bar,
                      clear: header.top >= bar.getBoundingClientRect().bottom - 0.5,
                      top: document.elementFromPoint(header.left + 2, header.top + 2).id };
  await host.invoke('probe_done', r);
})().catch((e) => window.__TAMSEL_HOST__.invoke('probe_done', { error: String(e) }));
</script></body></html>)HTML";

// The port is picked once and then kept: the sidecar, the page's globals and the expected report
// all have to name the same one.
int sidecar_port() {
  static int port = tamsel::test::free_port();
  return port;
}

// Checks the page's report; ends the process with 0 when everything is as expected.
[[noreturn]] void judge(const json& r) {
  // nlohmann reads a braced list as an object only when each element is a pair starting with a
  // string. So {"main"} becomes an array of one label and {{"n", 42}} an object. The quote in the
  // key shows that it survives being written into a script.
  json expected = {
      {"label", "main"},
      {"port", sidecar_port()},
      {"key", "k\"1"},
      {"first", true},
      {"version", "9.9.9"},
      {"windows", {"main"}},
      {"refused", "Command plugin:window-state|save_window_state not allowed for the window \"main\""},
      {"unbuilt", "Command plugin:tray|new is not available in this build"},
      {"unknown", "Command no_such_command not found"},
      {"echo", {{"a", {1, "two"}}}},
      {"event", {{"n", 42}}},
      {"href", "tamsel://localhost/"},
      {"fallback", "text/html; charset=utf-8 true"},
      {"ping", "200 true"},
      {"notice", {{"text", "remote access unavailable: port 8787 in use"},
                  {"first", true}, {"clear", true}, {"top", "header"}}},
  };
  // The whole report is compared, so a missing or an extra field fails as well. std::exit also
  // runs the destructors of the static objects, the sidecar's among them.
  if (r == expected) {
    std::fprintf(stderr, "probe passed\n");
    std::exit(0);
  }
  std::fprintf(stderr, "probe got %s\nexpected  %s\n", r.dump().c_str(), expected.dump().c_str());
  std::exit(1);
}

// Runs in the child process and never returns. Its exit codes tell the failures apart: 1 for a
// wrong report, 2 for a window that could not be created, 3 for a run event, 4 when the loop ends
// by itself and 5 when the sidecar does not start.
void run_probe(const std::filesystem::path& dir) {
  alarm(60);  // a page that never reports ends the run
  // Both variables have to be set before GTK and WebKit start, as they are read at startup. They
  // switch off the DMA-BUF renderer and the accessibility bridge, neither of which the probe
  // needs.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // The real sidecar, which must let the page's origin call it (ended when the process ends).
  static tamsel::test::SidecarProcess sidecar(
      tamsel::test::orvell_api_path(),
      {"--port", std::to_string(sidecar_port()), "--host", "127.0.0.1"},
      {{"API_KEY", "k\"1"}, {"ORVELL_DATA_DIR", (dir / "sidecar").string()},
       {"ORVELL_LOG_DIR", (dir / "sidecar" / "logs").string()}},
      dir);
  if (!sidecar.wait_for_http(sidecar_port(), std::chrono::seconds(30))) {
    std::fprintf(stderr, "the sidecar did not start\n");
    std::exit(5);
  }
  // The page table is built from a pointer into this local string. The string outlives its use
  // because the function ends through std::exit, which does not unwind this frame.
  std::string blob = assets::pack_assets({{"/index.html", kProbePage}}, 1);
  static assets::PageAssets page(
      {reinterpret_cast<const unsigned char*>(blob.data()), blob.size()});
  static Application app({"Tamsel", "9.9.9", "com.tamsel.probe"}, page,
                         {dir / "data", dir / "cache", dir / "config" / ".window-state.json"});
  // Returning no value means the command is unknown, which gives the page the "not found" error
  // that judge expects. The echo hands back the argument text unchanged, and probe_done does not
  // return because judge ends the process.
  app.set_command_handler([](const std::string& label, const std::string& command,
                             const std::string& args) -> std::optional<CommandResult> {
    if (command == "probe_echo" && label == "main") return CommandResult::value(args);
    if (command == "probe_done") judge(json::parse(args));
    return std::nullopt;
  });
  app.run(
      [](Application& a) {
        WindowSetup window;
        window.label = "main";
        window.title = "Probe";
        // The globals have to be in place before the page's own script reads them, so they travel
        // in the window's init script. The notice is appended to the same text.
        window.init_script =
            globals_script(static_cast<std::uint16_t>(sidecar_port()), "k\"1", true) +
            notice_script("remote access unavailable: port 8787 in use");
        std::string error;
        if (!a.create_window(window, &error)) {
          std::fprintf(stderr, "window: %s\n", error.c_str());
          std::exit(2);
        }
      },
      [](Application&, RunEvent) { std::exit(3); });
  std::exit(4);
}

TEST(ToolkitWindow, ThePageUsesTheBridgeEventsAndPermissions) {
  // Both variables are needed: a display alone does not start the test, so an ordinary run on a
  // desktop opens no window.
  if (!std::getenv("TAMSEL_GUI_TESTS") || !std::getenv("DISPLAY")) {
    GTEST_SKIP() << "needs a display: scripts/test-shell runs it";
  }
  GTEST_FLAG_SET(death_test_style, "fast");  // GTK starts only in the child
  tamsel::test::TempDir dir;
  // Passing takes both a normal exit with code 0 and the text on stderr. A child ended by the
  // alarm's signal has no exit code and fails.
  EXPECT_EXIT(run_probe(dir.path()), ::testing::ExitedWithCode(0), "probe passed");
}

}  // namespace
}  // namespace tamsel::shell::toolkit
