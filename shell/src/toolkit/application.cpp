/*
 * Runs one GTK application and the windows it hosts. run() creates the GtkApplication; its
 * "startup" signal holds it open and installs a menu that was set earlier, and the first
 * "activate" calls the setup callback. Menu choices arrive through two string-valued actions: one
 * hands the item's id to the program, the other acts on the focused window. Events reach the pages
 * as scripts evaluated in the web view of each listening window. Quit signals and the loss of the
 * last window go through request_exit(), which only posts a notice to the loop and leaves the
 * ending to the callback. Handlers hold raw pointers to the shared state, so the application must
 * outlive its loop.
 */
#include "shell/src/toolkit/application.h"

#include <glib-unix.h>

#include <csignal>

#include "shell/src/toolkit/gtk_impl.h"
#include "shell/src/toolkit/host_bridge.h"

namespace tamsel::shell::toolkit {

namespace {

// Taken during static initialisation, so a little after the real process start. The steady clock
// keeps the measured time free of changes to the system time.
const auto kProcessStart = std::chrono::steady_clock::now();

// Names without a prefix, as the action map wants them; menu entries refer to them as "app.menu"
// and "app.standard".
constexpr const char* kMenuAction = "menu";
constexpr const char* kStandardAction = "standard";

// The string carried by a standard item's menu entry. on_standard_action() compares against it to
// find the item again, so two items must not share one.
const char* standard_action_target(StandardItem item) {
  switch (item) {
    case StandardItem::about: return "about";
    case StandardItem::services: return "services";
    case StandardItem::hide: return "hide";
    case StandardItem::hide_others: return "hide-others";
    case StandardItem::show_all: return "show-all";
    case StandardItem::undo: return "undo";
    case StandardItem::redo: return "redo";
    case StandardItem::cut: return "cut";
    case StandardItem::copy: return "copy";
    case StandardItem::paste: return "paste";
    case StandardItem::select_all: return "select-all";
    case StandardItem::minimize: return "minimize";
    case StandardItem::fullscreen: return "fullscreen";
  }
  return "about";
}

struct StandardLabel {
  StandardItem item;
  const char* label;
  const char* accelerator;  // the platform's usual shortcut
};

// Read in both directions: standard_label() finds text and shortcut for an item, and
// on_standard_action() walks the rows to turn a target back into an item. An item without a row
// would be shown with the first row's label, and choosing it would do nothing.
constexpr StandardLabel kStandardLabels[] = {
    {StandardItem::about, "About Tamsel", ""},
    {StandardItem::services, "Services", ""},
    {StandardItem::hide, "Hide Tamsel", "CmdOrCtrl+H"},
    {StandardItem::hide_others, "Hide Others", ""},
    {StandardItem::show_all, "Show All", ""},
    {StandardItem::undo, "Undo", "CmdOrCtrl+Z"},
    {StandardItem::redo, "Redo", "CmdOrCtrl+Shift+Z"},
    {StandardItem::cut, "Cut", "CmdOrCtrl+X"},
    {StandardItem::copy, "Copy", "CmdOrCtrl+C"},
    {StandardItem::paste, "Paste", "CmdOrCtrl+V"},
    {StandardItem::select_all, "Select All", "CmdOrCtrl+A"},
    {StandardItem::minimize, "Minimize", "CmdOrCtrl+M"},
    {StandardItem::fullscreen, "Toggle Full Screen", "F11"},
};

const StandardLabel& standard_label(StandardItem item) {
  for (const auto& s : kStandardLabels) {
    if (s.item == item) return s;
  }
  return kStandardLabels[0];
}

// `detailed` includes the target value, which gives each menu entry its own shortcut although many
// entries share one action. An accelerator that converts to an empty string sets nothing.
void set_accel(GtkApplication* app, const std::string& detailed, const std::string& accel) {
  std::string gtk = gtk_accelerator(accel);
  if (gtk.empty()) return;
  const char* accels[] = {gtk.c_str(), nullptr};
  gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
}

// The action is created with a string parameter type, so the parameter can be read as a string
// without a check.
void on_menu_action(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  std::string id = g_variant_get_string(parameter, nullptr);
  if (impl->on_menu) impl->on_menu(id);
}

void on_standard_action(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  std::string target = g_variant_get_string(parameter, nullptr);
  for (const auto& s : kStandardLabels) {
    if (target == standard_action_target(s.item)) impl->standard_item(s.item);
  }
}

// GLib calls this from the main loop, not inside the signal handler itself, so ordinary code may
// run here. Keeping the source means a second SIGTERM is again an exit request instead of killing
// the process.
gboolean on_exit_signal(gpointer data) {
  static_cast<Application*>(data)->request_exit();
  return G_SOURCE_CONTINUE;
}

void on_startup(GApplication*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  // The program decides when it ends (the quit path), not the last window going away.
  g_application_hold(G_APPLICATION(impl->app.get()));
  // From here on set_menu() installs a menu at once; one given before startup was only stored and
  // is installed by the next line.
  impl->registered = true;
  if (!impl->menu.empty()) impl->install_menu();
}

void on_activate(GApplication*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  // "activate" can be emitted more than once, but setup must run once. The flag is set before the
  // call, so an activation during setup does not start it again.
  if (impl->started) return;
  impl->started = true;
  if (impl->setup) impl->setup(*impl->self);
}

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Makes the idle source one-shot; GLib then destroys it and calls drop_task().
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

std::chrono::milliseconds time_since_start() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               kProcessStart);
}

// The map keeps ownership: the pointer is good only until window_destroyed() takes the record out.
// Null for an unknown label.
WindowRecord* Application::Impl::find(const std::string& label) const {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

// Null when no window of the program is active, for example while another program has the focus,
// so callers must check.
WindowRecord* focused_record(const Application::Impl& impl) {
  for (const auto& [label, rec] : impl.windows) {
    if (gtk_window_is_active(rec->window)) return rec.get();
  }
  return nullptr;
}

// Registers the two actions, then builds the menu model whose entries name them, and last hands
// the finished bar to GTK.
void Application::Impl::install_menu() {
  GtkApplication* gapp = app.get();
  GSimpleAction* menu_action =
      g_simple_action_new(kMenuAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(menu_action, "activate", G_CALLBACK(on_menu_action), this);
  g_action_map_add_action(G_ACTION_MAP(gapp), G_ACTION(menu_action));
  // The action map holds its own reference by now, so the one from creation can be dropped.
  g_object_unref(menu_action);
  GSimpleAction* std_action = g_simple_action_new(kStandardAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(std_action, "activate", G_CALLBACK(on_standard_action), this);
  g_action_map_add_action(G_ACTION_MAP(gapp), G_ACTION(std_action));
  g_object_unref(std_action);

  GObjectPtr<GMenu> bar(g_menu_new());
  for (const auto& sub : menu) {
    GObjectPtr<GMenu> submenu(g_menu_new());
    // Separators are drawn between sections.
    GObjectPtr<GMenu> section(g_menu_new());
    // Appends the current section only if it has items, then starts a new one. For A, separator,
    // separator, B the first separator appends {A}, the second finds nothing to append, and the
    // call after the loop appends {B}, so no empty section appears.
    auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
        g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
      }
      section.reset(g_menu_new());
    };
    for (const auto& item : sub.items) {
      if (item.kind == MenuItem::Kind::separator) {
        close_section();
        continue;
      }
      std::string label, accel, action, target;
      if (item.kind == MenuItem::Kind::command) {
        label = item.label;
        accel = item.accelerator;
        action = kMenuAction;
        target = item.id;
      } else {
        // Skipped without closing the section, so the items around it stay in one group.
        if (!standard_item_exists(item.standard)) continue;
        const auto& s = standard_label(item.standard);
        label = s.label;
        accel = s.accelerator;
        action = kStandardAction;
        target = standard_action_target(item.standard);
      }
      // Action and target are set separately below, so an id with unusual characters is not parsed
      // as part of an action name.
      GObjectPtr<GMenuItem> entry(g_menu_item_new(label.c_str(), nullptr));
      std::string full = "app." + action;
      g_menu_item_set_action_and_target_value(entry.get(), full.c_str(),
                                              g_variant_new_string(target.c_str()));
      g_menu_append_item(section.get(), entry.get());
      // The menu item consumed the floating reference of the first variant, so printing the name
      // needs a second one, which is sunk and released afterwards. Select All prints as
      // "app.standard::select-all", the form under which its shortcut is registered.
      GVariant* tv = g_variant_new_string(target.c_str());
      gchar* detailed = g_action_print_detailed_name(full.c_str(), tv);
      g_variant_unref(g_variant_ref_sink(tv));
      set_accel(gapp, detailed, accel);
      g_free(detailed);
    }
    // No separator follows the last group, so it is appended here.
    close_section();
    g_menu_append_submenu(bar.get(), sub.title.c_str(), G_MENU_MODEL(submenu.get()));
  }
  gtk_application_set_menubar(gapp, G_MENU_MODEL(bar.get()));
}

void Application::Impl::edit_in_focused_page(const char* command) {
  if (WindowRecord* rec = focused_record(*this)) {
    webkit_web_view_execute_editing_command(rec->view, command);
  }
}

// The focused window is looked up when the item is chosen, not when the menu is built. With none
// focused, the about dialog opens without a parent and the other items do nothing.
void Application::Impl::standard_item(StandardItem item) {
  WindowRecord* rec = focused_record(*this);
  switch (item) {
    case StandardItem::about:
      gtk_show_about_dialog(rec ? rec->window : nullptr, "program-name", identity.name.c_str(),
                            "version", identity.version.c_str(), nullptr);
      break;
    case StandardItem::undo: edit_in_focused_page(WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardItem::redo: edit_in_focused_page(WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardItem::cut: edit_in_focused_page(WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardItem::copy: edit_in_focused_page(WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardItem::paste: edit_in_focused_page(WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardItem::select_all: edit_in_focused_page(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case StandardItem::minimize:
      if (rec) gtk_window_iconify(rec->window);
      break;
    case StandardItem::fullscreen:
      if (rec) {
        // The window manager carries out the change and may do so later, so the tracked flag is
        // only read here, not flipped.
        if (rec->tracked.fullscreen) {
          gtk_window_unfullscreen(rec->window);
        } else {
          gtk_window_fullscreen(rec->window);
        }
      }
      break;
    case StandardItem::services:
    case StandardItem::hide:
    case StandardItem::hide_others:
    case StandardItem::show_all:
      break;  // macOS only
  }
}

// The script is built once and evaluated in each named window; a label whose window has gone is
// skipped. No callback is passed, so a script that fails in the page is not reported to the
// caller.
void Application::Impl::deliver(const std::vector<std::string>& labels, const std::string& event,
                                const std::string& payload_json) {
  std::string script = dispatch_script(event, payload_json);
  for (const auto& label : labels) {
    if (WindowRecord* rec = find(label)) {
      webkit_web_view_evaluate_javascript(rec->view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }
}

void Application::Impl::window_destroyed(WindowRecord* record) {
  auto it = windows.find(record->label);
  // Compares the record as well as the label, so a call for an old record cannot remove a newer
  // window that reuses its label.
  if (it == windows.end() || it->second.get() != record) return;
  // Taken out of the map before the hooks run, so they already see the window as gone, while the
  // record itself lives until this function returns. A hook that registers another hook for this
  // label cannot change the list being walked.
  std::unique_ptr<WindowRecord> owned = std::move(it->second);
  windows.erase(it);
  events.forget_window(owned->label);
  // The last state of a destroyed window is what its label restores to next time.
  saved_states[owned->label] = owned->tracked;
  for (auto& hook : owned->on_destroyed) hook();
  // Checked after the hooks: one that opens a new window prevents the exit request.
  if (windows.empty()) self->request_exit();
}

Application::Application(AppIdentity identity, const assets::PageAssets& assets,
                         ToolkitFolders folders)
    : impl_(std::make_unique<Impl>(this, std::move(identity), assets, std::move(folders))) {
  // Loaded in the constructor, so saved states are present before any window can be created.
  impl_->saved_states = load_window_states(impl_->folders.window_state);
}

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
Application::~Application() = default;

void Application::set_command_handler(CommandHandler handler) {
  impl_->commands = std::move(handler);
}

// May be called before or after startup: earlier, the menu is only stored for on_startup(); later,
// it is installed at once.
void Application::set_menu(MenuLayout menu, std::function<void(const std::string&)> on_menu) {
  impl_->menu = std::move(menu);
  impl_->on_menu = std::move(on_menu);
  if (impl_->registered) impl_->install_menu();
}

bool Application::has_window(const std::string& label) const { return impl_->find(label); }

std::vector<std::string> Application::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, rec] : impl_->windows) out.push_back(label);
  return out;
}

std::optional<std::string> Application::focused_window() const {
  if (WindowRecord* rec = focused_record(*impl_)) return rec->label;
  return std::nullopt;
}

bool Application::focus_window(const std::string& label) {
  WindowRecord* rec = impl_->find(label);
  if (!rec) return false;
  gtk_window_present(rec->window);
  return true;
}

// True means the close was requested, not that the window is gone; has_window() stays true until
// window_destroyed() has run. `error` may be null.
bool Application::close_window(const std::string& label, std::string* error) {
  WindowRecord* rec = impl_->find(label);
  if (!rec) {
    if (error) *error = "window not found";
    return false;
  }
  gtk_window_close(rec->window);
  return true;
}

// Hidden windows stay in the map, so this causes no exit request and save_window_states() still
// includes them.
void Application::hide_all_windows() {
  for (const auto& [label, rec] : impl_->windows) gtk_widget_hide(GTK_WIDGET(rec->window));
}

// Without a window of that label the hook is dropped and never called.
void Application::on_window_destroyed(const std::string& label, std::function<void()> hook) {
  if (WindowRecord* rec = impl_->find(label)) rec->on_destroyed.push_back(std::move(hook));
}

// False only for an invalid event name; an event nobody listens to still counts as sent.
bool Application::emit(const std::string& event, const std::string& payload_json) {
  if (!is_valid_event_name(event)) return false;
  impl_->deliver(impl_->events.windows_listening(event), event, payload_json);
  return true;
}

// False for an invalid name or an unknown window. A window that exists but does not listen gets
// nothing, and the result is still true.
bool Application::emit_to(const std::string& label, const std::string& event,
                          const std::string& payload_json) {
  if (!is_valid_event_name(event) || !impl_->find(label)) return false;
  for (const auto& l : impl_->events.windows_listening(event)) {
    if (l == label) impl_->deliver({label}, event, payload_json);
  }
  return true;
}

// Starts from the stored states and overwrites those of open windows. With "main" and "a" stored
// and only "main" open, both are written, "main" with its current state, so closed windows keep
// their place.
bool Application::save_window_states() {
  WindowStates states = impl_->saved_states;
  for (const auto& [label, rec] : impl_->windows) states[label] = rec->tracked;
  return toolkit::save_window_states(impl_->folders.window_state, states);
}

// Posted even when called on the window thread, so the callback runs after the current handler has
// returned, for example once window_destroyed() has finished. The loop is not stopped here.
void Application::request_exit() {
  run_on_window_thread([impl = impl_.get()] {
    if (impl->on_event) impl->on_event(*impl->self, RunEvent::exit_requested);
  });
}

int Application::run(std::function<void(Application&)> setup,
                     std::function<void(Application&, RunEvent)> on_event) {
  // Both callbacks are stored before the loop runs, because the signal handlers connected below
  // read them from there.
  impl_->setup = std::move(setup);
  impl_->on_event = std::move(on_event);
  // Non-unique: each process runs its own instance instead of passing its activation to one
  // already running.
  impl_->app.reset(gtk_application_new(impl_->identity.identifier.c_str(),
                                       G_APPLICATION_NON_UNIQUE));
  impl_->build_context();
  g_signal_connect(impl_->app.get(), "startup", G_CALLBACK(on_startup), impl_.get());
  g_signal_connect(impl_->app.get(), "activate", G_CALLBACK(on_activate), impl_.get());
  g_unix_signal_add(SIGTERM, on_exit_signal, this);
  g_unix_signal_add(SIGINT, on_exit_signal, this);
  return g_application_run(G_APPLICATION(impl_->app.get()), 0, nullptr);
}

void Application::run_on_window_thread(std::function<void()> task) {
  // The loop owns the task from here and frees it through drop_task, run or not.
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  // Default priority rather than the lower idle one, so a task does not have to wait until the
  // loop has nothing else to do.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, owned.release(), drop_task);
}

void Application::set_default_icon(const std::vector<unsigned char>& rgba, int width,
                                   int height) {
  // Signs are checked first, as a negative size would become huge when cast; the cast makes the
  // product a size_t rather than an int. A 32 x 32 icon needs exactly 32 * 32 * 4 = 4096 bytes.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    return;
  }
  // Copies the pixels, so `rgba` may go away afterwards; the pixbuf keeps its own reference to the
  // copy. Rows are packed without padding, hence the stride of width * 4.
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width,
                                                       height, width * 4));
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(icon.get());
}

}  // namespace tamsel::shell::toolkit
