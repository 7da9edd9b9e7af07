/*
 * Builds the JavaScript and JSON texts that cross between the host and a page. The start script
 * wraps a fixed body in a function that first defines the window's label. The body's send function
 * parses the texts made by ok_answer and error_answer, and the function it installs for events is
 * the one dispatch_script calls.
 */
#include "shell/src/toolkit/host_bridge.h"

#include "common/json_instances.h"

namespace tamsel::shell::toolkit {

namespace {

// A function body, not a whole script: it reads `label` from host_bridge_script, and its early
// return keeps a second run from installing twice. listen adds the handler before asking the host,
// so an event arriving ahead of the answer is not missed, and takes it out again on failure.
// Dispatch walks a copy of the set, so handlers may unlisten while it runs.
constexpr std::string_view kBridgeBody = R"JS(
  if (window.__TAMSEL_HOST__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tamsel;
  const send = (cmd, args) => {
    if (!channel) return Promise.reject('The desktop bridge is not available');
    return channel.postMessage(JSON.stringify({ cmd, args: args == null ? {} : args }))
      .then((text) => {
        const answer = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
        return answer.ok;
      });
  };
  const listeners = new Map();
  Object.defineProperty(window, '__TAMSEL_HOST_DISPATCH__', {
    value: (event, payload) => {
      const set = listeners.get(event);
      if (!set) return;
      for (const handler of [...set]) {
        try { handler(payload); } catch (err) { console.error(err); }
      }
    },
  });
  const host = {
    label,
    invoke: (cmd, args) => send(cmd, args),
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) { set = new Set(); listeners.set(event, set); }
      const local = (payload) => handler(payload);
      set.add(local);
      return send('plugin:event|listen', { event }).then(
        (eventId) => () => {
          set.delete(local);
          send('plugin:event|unlisten', { event, eventId }).catch(() => {});
        },
        (err) => { set.delete(local); throw err; });
    },
    emit: (event, payload) =>
      send('plugin:event|emit', { event, payload: payload === undefined ? null : payload })
        .then(() => undefined),
  };
  Object.defineProperty(window, '__TAMSEL_HOST__', { value: Object.freeze(host), enumerable: true });

  const paint = handlers && handlers.tamselPaint;
  if (paint) {
    let reported = false;
    const report = () => {
      if (reported) return;
      reported = true;
      requestAnimationFrame(() => requestAnimationFrame(() => paint.postMessage(performance.now())));
    };
    const watch = () => {
      const root = document.getElementById('root');
      if (root && root.childElementCount > 0) { report(); return true; }
      return false;
    };
    const observer = new MutationObserver(() => { if (watch()) observer.disconnect(); });
    observer.observe(document, { childList: true, subtree: true });
  }
)JS";

}  // namespace

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', /*ensure_ascii=*/true,
                                                nlohmann::json::error_handler_t::replace);
}

std::string host_bridge_script(const std::string& label) {
  return "(() => {\n  const label = " + json_string(label) + ";" + std::string(kBridgeBody) +
         "})();\n";
}

// The guard makes the script do nothing where no dispatch function is installed. The event is
// quoted here but the payload is pasted as it stands.
std::string dispatch_script(const std::string& event, const std::string& payload_json) {
  return "window." + std::string(kDispatchName) + " && window." + std::string(kDispatchName) +
         "(" + json_string(event) + ", " + payload_json + ");";
}

// The value goes in unquoted, so it must already be JSON text: null gives {"ok":null}.
std::string ok_answer(const std::string& value_json) { return "{\"ok\":" + value_json + "}"; }

std::string error_answer(std::string_view text) {
  return "{\"error\":" + json_string(text) + "}";
}

std::string invalid_args_text(std::string_view command, std::string_view name) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`";
}

}  // namespace tamsel::shell::toolkit
