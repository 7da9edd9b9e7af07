// The windows: a native window holding one web view of the embedded page, with its own
// content manager (init script, bridge handler) so that every message names its window.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shell/src/toolkit/gtk_impl.h"
#include "shell/src/toolkit/host_bridge.h"

namespace tamsel::shell::toolkit {

namespace {

// The scheme registered in build_context. The two addresses below must begin with it, or the start
// page would not reach on_page_request.
constexpr const char* kScheme = "tamsel";
constexpr std::string_view kOrigin = "tamsel://localhost";
constexpr const char* kStartUri = "tamsel://localhost/";

// Only the embedded page may use the bridge or be shown; anything else is refused.
bool is_page_uri(const char* uri) {
  // A view that has loaded nothing yet has no address.
  if (!uri) return false;
  std::string_view u = uri;
  return u == kOrigin || u.substr(0, kOrigin.size() + 1) == std::string(kOrigin) + "/";
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  // The handler is registered for the scheme as a whole, so requests for other hosts under it
  // arrive here too.
  if (!is_page_uri(webkit_uri_scheme_request_get_uri(request))) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  assets::ServedAsset asset;
  try {
    asset = impl->assets.serve(webkit_uri_scheme_request_get_path(request));
  } catch (const std::exception& e) {
    // An exception must not pass through WebKit's C code, so it becomes a 500 answer with its text
    // as the body.
    asset = {500, "text/plain; charset=utf-8", e.what()};
  }
  // g_bytes_new copies the data, and the stream holds its own reference to the copy. The response
  // can therefore be read after `asset` is gone.
  GBytes* bytes = g_bytes_new(asset.bytes.data(), asset.bytes.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset.bytes.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(asset.status),
                                        nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());
  // The page's own fetches see the type too, not only the loader.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Handles one message posted by the page's send function. Returning TRUE tells WebKit that the
// reply is dealt with here, even when the answer is sent later.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  auto answer = std::make_shared<BridgeReply>(reply, jsc_value_get_context(value));
  // Checked for each message against the view's current address, not once at creation, because the
  // view may have moved since.
  if (!is_page_uri(webkit_web_view_get_uri(rec->view))) {
    answer->send(CommandResult::error("The desktop bridge serves only the embedded page"));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    answer->send(CommandResult::error("Invalid bridge message"));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  // The answer is shared so that a command may keep it beyond this call, as the file dialog does
  // until the user responds.
  rec->owner->handle_bridge_message(*rec, message, answer);
  return TRUE;
}

gboolean on_paint_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                          gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  // The flag belongs to the window and is not reset on load, so only the first page's report
  // counts and those after a reload are ignored.
  if (rec->paint_reported) return TRUE;
  rec->paint_reported = true;
  if (std::getenv("TAMSEL_REPORT_FIRST_PAINT")) {
    std::fprintf(stderr, "[tamsel] first paint of %s after %lld ms\n", rec->label.c_str(),
                 static_cast<long long>(time_since_start().count()));
  }
  return TRUE;
}

// Returning TRUE means the decision was made here; FALSE leaves it to WebKit's default. Requests
// for new windows are ignored whatever their address, and navigation may go only to the embedded
// page or about:blank.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!is_page_uri(uri) && !(uri && std::string_view(uri) == "about:blank")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// The page's alert and confirm as native dialogs.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  auto kind = webkit_script_dialog_get_dialog_type(dialog);
  // FALSE hands the other kinds, such as prompt, back to WebKit.
  if (kind != WEBKIT_SCRIPT_DIALOG_ALERT && kind != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirm = kind == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  // The page's message is passed as an argument to "%s", so a percent sign in it is not read as a
  // format.
  GtkWidget* box = gtk_message_dialog_new(
      rec->window, GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), rec->owner->identity.name.c_str());
  // Runs a nested main loop until the dialog is answered, so other events are still handled
  // meanwhile. Closing the dialog without a button gives a response other than OK, which confirm
  // reports as false.
  gint response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  // A reloaded page registers its listeners anew.
  if (event == WEBKIT_LOAD_STARTED) rec->owner->events.forget_window(rec->label);
}

// Records size and position only while the window is visible and in its normal state, so the
// values kept are those to return to after it was maximized or fullscreen. FALSE lets GTK go on
// handling the event.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  if (!rec->tracked.maximized && !rec->tracked.fullscreen &&
      gtk_widget_get_visible(GTK_WIDGET(rec->window))) {
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(rec->window, &w, &h);
    gtk_window_get_position(rec->window, &x, &y);
    rec->tracked.width = w;
    rec->tracked.height = h;
    rec->tracked.x = x;
    rec->tracked.y = y;
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  // new_window_state holds the complete state after the change, so both flags can be set from it
  // directly.
  rec->tracked.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  rec->tracked.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// Serves both "show" and "hide", reading the widget's own state instead of relying on which signal
// arrived.
void on_visibility(GtkWidget* widget, gpointer data) {
  static_cast<WindowRecord*>(data)->tracked.visible = gtk_widget_get_visible(widget);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* rec = static_cast<WindowRecord*>(data);
  // No signal of the window's objects may reach the record after this.
  g_signal_handlers_disconnect_by_data(rec->content.get(), rec);
  g_signal_handlers_disconnect_by_data(rec->view, rec);
  g_signal_handlers_disconnect_by_data(rec->window, rec);
  // Comes last because the record's life ends with its window; nothing here may use `rec`
  // afterwards.
  rec->owner->window_destroyed(rec);
}

// Adds a script that runs before the page's own, in the top frame only, so frames inside the page
// do not get it. The null lists mean no restriction by address. The manager keeps its own
// reference, hence the unref.
void add_start_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

// Must run before create_window, which refuses to work without a context. The folders decide where
// the web views keep their data and cache.
void Application::Impl::build_context() {
  std::string data_dir = folders.webview_data.string();
  std::string cache_dir = folders.webview_cache.string();
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
      nullptr));
  context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  // Marking the scheme as secure gives the page the standing of a secure origin, and enabling CORS
  // lets its cross-origin requests to the scheme be made.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // The handler receives this Impl as plain data, so the Impl must stay alive as long as requests
  // can arrive.
  webkit_web_context_register_uri_scheme(context.get(), kScheme, on_page_request, this, nullptr);
}

// Builds the record first, then the content manager, the view and the window, each needing the one
// before. Returns false with a text in `error`, which may be null, and on those paths the record
// is not yet in the windows map.
bool Application::create_window(const WindowSetup& window, std::string* error) {
  Impl& impl = *impl_;
  if (impl.find(window.label)) {
    if (error) *error = "a window with the label \"" + window.label + "\" already exists";
    return false;
  }
  if (!impl.app || !impl.context) {
    if (error) *error = "the application is not running";
    return false;
  }
  auto rec = std::make_unique<WindowRecord>();
  WindowRecord* r = rec.get();
  r->owner = &impl;
  r->label = window.label;

  r->content.reset(webkit_user_content_manager_new());
  // Both scripts are added as one, with the window's own init script ahead of the bridge.
  add_start_script(r->content.get(), window.init_script + "\n" + host_bridge_script(window.label));
  std::string bridge(kBridgeHandler), paint(kPaintHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(r->content.get(),
                                                                          bridge.c_str(), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(r->content.get(),
                                                                          paint.c_str(), nullptr);
  // The part after "::" is the handler's name, so bridge messages and paint reports each reach
  // their own callback.
  g_signal_connect(r->content.get(), ("script-message-with-reply-received::" + bridge).c_str(),
                   G_CALLBACK(on_bridge_message), r);
  g_signal_connect(r->content.get(), ("script-message-with-reply-received::" + paint).c_str(),
                   G_CALLBACK(on_paint_message), r);

  // The web context and the content manager can be set only while the view is constructed.
  r->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context.get(),
                                         "user-content-manager", r->content.get(), nullptr));
  if (!r->view) {
    if (error) *error = "the web view could not be created";
    return false;
  }
  if (std::getenv("TAMSEL_PAGE_CONSOLE")) {
    webkit_settings_set_enable_write_console_messages_to_stdout(
        webkit_web_view_get_settings(r->view), TRUE);
  }
  g_signal_connect(r->view, "decide-policy", G_CALLBACK(on_decide_policy), r);
  g_signal_connect(r->view, "script-dialog", G_CALLBACK(on_script_dialog), r);
  g_signal_connect(r->view, "load-changed", G_CALLBACK(on_load_changed), r);

  r->window = GTK_WINDOW(gtk_application_window_new(impl.app.get()));
  gtk_window_set_title(r->window, window.title.c_str());
  GdkGeometry hints{};
  hints.min_width = window.min_width;
  hints.min_height = window.min_height;
  gtk_window_set_geometry_hints(r->window, nullptr, &hints, GDK_HINT_MIN_SIZE);

  WindowState state;
  state.width = window.width;
  state.height = window.height;
  // A saved state replaces the default size from the setup; the minimum sizes go along for
  // state_to_restore to work with.
  if (auto saved = impl.saved_states.find(window.label); saved != impl.saved_states.end()) {
    state = state_to_restore(saved->second, window.min_width, window.min_height);
  }
  gtk_window_set_default_size(r->window, state.width, state.height);
  // Tests that both coordinates are present, not their values, so 0 is a usable position. With
  // either missing the window is centred.
  if (state.x && state.y) {
    gtk_window_move(r->window, *state.x, *state.y);
  } else {
    gtk_window_set_position(r->window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_decorated(r->window, state.decorated ? TRUE : FALSE);
  if (state.maximized) gtk_window_maximize(r->window);
  if (state.fullscreen) gtk_window_fullscreen(r->window);
  // Copied before the window's handlers are connected, so it cannot overwrite what they record.
  r->tracked = state;
  r->tracked.maximized = false;  // the window's own state events set these
  r->tracked.fullscreen = false;

  // The window takes over the view's initial reference, so the record holds only a plain pointer
  // to it.
  gtk_container_add(GTK_CONTAINER(r->window), GTK_WIDGET(r->view));
  g_signal_connect(r->window, "destroy", G_CALLBACK(on_destroy), r);
  g_signal_connect(r->window, "configure-event", G_CALLBACK(on_configure), r);
  g_signal_connect(r->window, "window-state-event", G_CALLBACK(on_window_state), r);
  g_signal_connect(r->window, "show", G_CALLBACK(on_visibility), r);
  g_signal_connect(r->window, "hide", G_CALLBACK(on_visibility), r);

  // Stored before showing and loading, so that code run by either can find the window by its
  // label. Moving the pointer does not move the record, so `r` and the signals' data stay valid.
  impl.windows[window.label] = std::move(rec);
  gtk_widget_show_all(GTK_WIDGET(r->window));
  webkit_web_view_load_uri(r->view, kStartUri);
  return true;
}

}  // namespace tamsel::shell::toolkit
