/*
 * Shows an error with a single Quit button and holds the caller until it is dismissed. macOS hands
 * a one-line AppleScript to a child process and waits for it; elsewhere GTK runs the dialog inside
 * this process.
 */
#include "shell/src/platform/dialog.h"

#include "shell/src/platform/process.h"

#ifndef __APPLE__
#include <gtk/gtk.h>
#endif

namespace tamsel::shell::platform {

std::vector<std::string> osascript_dialog_argv(const std::string& title,
                                               const std::string& message) {
  std::string escaped;
  // The message sits inside a quoted AppleScript string, where a bare quote would end it early:
  // say "hi" becomes say \"hi\".
  for (char c : message) {
    if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  std::string script = "display dialog \"" + escaped + "\" with title \"" + title +
                       "\" with icon stop buttons {\"Quit\"} default button 1";
  return {"/usr/bin/osascript", "-e", script};
}

void show_blocking_dialog(const std::string& title, const std::string& message) {
#ifdef __APPLE__
  try {
    spawn({osascript_dialog_argv(title, message)}).wait();
  } catch (const std::exception&) {
  }
#else
  // Unlike gtk_init, this returns false when no display opens instead of ending the program.
  if (!gtk_init_check(nullptr, nullptr)) return;
  // The message goes through "%s" so that a percent sign in it is not read as a format.
  // GTK_BUTTONS_NONE leaves the Quit button added below as the only one.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Quit", GTK_RESPONSE_CLOSE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
#endif
}

}  // namespace tamsel::shell::platform
