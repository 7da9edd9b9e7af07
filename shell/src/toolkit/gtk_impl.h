// Inside the toolkit: the GTK and WebKit objects behind Application. Included only by the
// toolkit's own .cpp files, so that GTK stays out of every other header.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/src/toolkit/application.h"
#include "shell/src/toolkit/event_registry.h"
#include "shell/src/toolkit/window_state.h"

namespace tamsel::shell::toolkit {

template <typename T>
struct GObjectUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
// An owned GObject reference.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// One open window. Lives from create_window until its "destroy" signal.
struct WindowRecord {
  Application::Impl* owner = nullptr;
  std::string label;
  GtkWindow* window = nullptr;   // owned by GTK's list of toplevels
  WebKitWebView* view = nullptr; // the window's child
  GObjectPtr<WebKitUserContentManager> content;
  WindowState tracked;           // kept current from the window's own events
  std::vector<std::function<void()>> on_destroyed;
  bool paint_reported = false;
};

// A reply to one bridge message, answered exactly once (dropping it unanswered answers an
// error, so the page's promise always settles).
class BridgeReply {
 public:
  BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~BridgeReply();
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;
  void send(const CommandResult& result);

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

struct Application::Impl {
  Application* self = nullptr;
  AppIdentity identity;
  const assets::PageAssets& assets;
  ToolkitFolders folders;
  WindowStates saved_states;
  GObjectPtr<GtkApplication> app;
  GObjectPtr<WebKitWebContext> context;
  std::map<std::string, std::unique_ptr<WindowRecord>> windows;
  EventRegistry events;
  CommandHandler commands;
  MenuLayout menu;
  std::function<void(const std::string&)> on_menu;
  std::function<void(Application&)> setup;
  std::function<void(Application&, RunEvent)> on_event;
  bool registered = false;  // the application's start-up has run: menus can be installed
  bool started = false;

  Impl(Application* owner, AppIdentity id, const assets::PageAssets& page, ToolkitFolders dirs)
      : self(owner), identity(std::move(id)), assets(page), folders(std::move(dirs)) {}

  WindowRecord* find(const std::string& label) const;
  void build_context();
  void install_menu();
  void window_destroyed(WindowRecord* record);
  void deliver(const std::vector<std::string>& labels, const std::string& event,
               const std::string& payload_json);
  void handle_bridge_message(WindowRecord& from, const std::string& text,
                             std::shared_ptr<BridgeReply> reply);
  std::optional<CommandResult> plugin_command(WindowRecord& from, const std::string& command,
                                              const std::string& args_json,
                                              const std::shared_ptr<BridgeReply>& reply);
  void open_file_dialog(WindowRecord& from, const std::string& args_json,
                        std::shared_ptr<BridgeReply> reply);
  void edit_in_focused_page(const char* command);
  void standard_item(StandardItem item);
};

// The window of the page that holds the focus, else nullptr.
WindowRecord* focused_record(const Application::Impl& impl);

}  // namespace tamsel::shell::toolkit
