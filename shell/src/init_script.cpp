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
  // textContent, never markup: the text is data whatever it holds. The bar takes its own line
  // at the top of the page's main column (or of the body before there is one), so it pushes the
  // page down instead of covering a header; it follows the page when the page rebuilds its
  // frame, until a click dismisses it.
  return " (function () { var text = " + toolkit::json_string(text) + ";"
         " var bar = null, observer = null;"
         " function make() { bar = document.createElement('div'); bar.id = 'tamsel-notice';"
         " bar.setAttribute('role', 'status'); bar.title = 'Click to dismiss';"
         " bar.textContent = text;"
         " bar.style.cssText = 'display:block;flex:none;box-sizing:border-box;width:100%;"
         "padding:6px 14px;background:#b45309;color:#fff;text-align:center;"
         "font:600 12px system-ui,sans-serif;cursor:pointer';"
         " bar.addEventListener('click', function () { if (observer) observer.disconnect();"
         " bar.remove(); }); }"
         " function place() { var host = document.querySelector('main') || document.body;"
         " if (!host) return; if (!bar) make();"
         " if (host.firstChild !== bar) host.insertBefore(bar, host.firstChild); }"
         " observer = new MutationObserver(place);"
         " observer.observe(document.documentElement || document, { childList: true, subtree: true });"
         " place(); })();";
}

std::string main_window_title(const std::string& notice) {
  return notice.empty() ? "Tamsel" : "Tamsel \u2014 " + notice;
}

}  // namespace tamsel::shell
