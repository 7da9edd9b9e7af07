// The native open dialog of plugin:dialog|open: one file or folder, or several with
// `multiple`; answers the path, a list of paths, or null when cancelled.

#include "common/json_instances.h"
#include "shell/src/toolkit/gtk_impl.h"

namespace tamsel::shell::toolkit {

namespace {

using nlohmann::json;

// What must outlive open_file_dialog while the dialog is on screen. It sits on the heap, is handed
// to the "response" signal as its data, and is freed by on_response.
struct DialogCall {
  std::shared_ptr<BridgeReply> reply;
  bool multiple = false;
  GtkFileChooserNative* chooser = nullptr;
};

std::string path_of(GFile* file) {
  // The path is null for a file without a local path, which becomes an empty string here. The
  // returned text is the caller's to free.
  gchar* p = g_file_get_path(file);
  std::string out = p ? p : "";
  g_free(p);
  return out;
}

void on_response(GtkNativeDialog*, gint response, gpointer data) {
  // Takes back the ownership released when the signal was connected, so the call is freed however
  // this function ends.
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  // Stays null for every response other than accept, which is how the page learns of a cancel.
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(call->chooser);
    if (call->multiple) {
      answer = json::array();
      GSList* files = gtk_file_chooser_get_files(chooser);
      for (GSList* f = files; f; f = f->next) answer.push_back(path_of(G_FILE(f->data)));
      // The list and the file references in it both belong to the caller, so both are released.
      g_slist_free_full(files, g_object_unref);
    } else {
      GFile* file = gtk_file_chooser_get_file(chooser);
      if (file) {
        answer = path_of(file);
        g_object_unref(file);
      }
    }
  }
  // File names may hold bytes that are not UTF-8. The replace handler substitutes them, where the
  // default one would throw out of this C callback.
  call->reply->send(CommandResult::value(answer.dump(-1, ' ', false,
                                                     json::error_handler_t::replace)));
  // A native chooser is not a widget held by GTK's list of toplevels, so the reference from its
  // creation is dropped here.
  g_object_unref(call->chooser);
}

// A filter with the extensions ["png", "jpg"] gets the patterns "*.png" and "*.jpg". Entries
// without an extensions array, and extensions that are not strings, are skipped.
void add_filters(GtkFileChooser* chooser, const json& filters) {
  if (!filters.is_array()) return;
  for (const auto& f : filters) {
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
    for (const auto& ext : f["extensions"]) {
      if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

}  // namespace

void Application::Impl::open_file_dialog(WindowRecord& from, const std::string& args_json,
                                         std::shared_ptr<BridgeReply> reply) {
  json args = json::parse(args_json, nullptr, false);
  // Both {options: {...}} and the options themselves are accepted.
  json options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
  bool directory = options.value("directory", false);
  auto call = std::make_unique<DialogCall>();
  call->reply = std::move(reply);
  call->multiple = options.value("multiple", false);
  std::string title = options.value("title", std::string(directory ? "Choose a Folder"
                                                                    : "Choose a File"));
  call->chooser = gtk_file_chooser_native_new(
      title.c_str(), from.window,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
      "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(call->chooser);
  gtk_file_chooser_set_select_multiple(chooser, call->multiple ? TRUE : FALSE);
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    gtk_file_chooser_set_current_folder(chooser,
                                        options["defaultPath"].get<std::string>().c_str());
  }
  add_filters(chooser, options.value("filters", json::array()));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(call->chooser), TRUE);
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(call->chooser);
  // From here on_response owns the call. The native pointer was read beforehand because release()
  // leaves `call` empty.
  g_signal_connect(native, "response", G_CALLBACK(on_response), call.release());
  // Returns without waiting for the user; the page's promise stays pending until on_response sends
  // the reply.
  gtk_native_dialog_show(native);
}

}  // namespace tamsel::shell::toolkit
