#include "shell/src/init_script.h"

#include "shell/src/toolkit/host_bridge.h"

namespace tamsel::shell {

std::string globals_script(std::uint16_t port, const std::string& api_key,
                           std::optional<bool> first_run) {
  std::string out = "window.__ORVELL_API_PORT__ = " + std::to_string(port) +
                    "; window.__ORVELL_API_KEY__ = " + toolkit::json_string(api_key) + ";";
  if (first_run) out += std::string(" window.__ORVELL_FIRST_RUN__ = ") +
                        (*first_run ? "true" : "false") + ";";
  return out;
}

std::string notice_script(const std::string& text) {
  if (text.empty()) return "";
  // textContent, never markup: the text is data whatever it holds.
  return " (function () { var text = " + toolkit::json_string(text) + ";"
         " function show() { if (document.getElementById('tamsel-notice')) return;"
         " var bar = document.createElement('div'); bar.id = 'tamsel-notice';"
         " bar.setAttribute('role', 'status'); bar.title = 'Click to dismiss';"
         " bar.textContent = text;"
         " bar.style.cssText = 'position:fixed;left:50%;bottom:16px;transform:translateX(-50%);"
         "z-index:2147483647;padding:8px 14px;border-radius:6px;background:#b45309;color:#fff;"
         "font:600 12px system-ui,sans-serif;box-shadow:0 2px 10px rgba(0,0,0,.35);"
         "cursor:pointer;max-width:90vw';"
         " bar.addEventListener('click', function () { bar.remove(); });"
         " document.body.appendChild(bar); }"
         " if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', show);"
         " else show(); })();";
}

std::string main_window_title(const std::string& notice) {
  return notice.empty() ? "Tamsel" : "Tamsel \u2014 " + notice;
}

}  // namespace tamsel::shell
