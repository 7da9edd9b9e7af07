// A blocking message dialog shown before any window exists (the program then ends).
#pragma once

#include <string>
#include <vector>

namespace tamsel::shell::platform {

// macOS: /usr/bin/osascript -e 'display dialog "<message>" with title "<title>" with icon stop
// buttons {"Quit"} default button 1', where every double quote of the message becomes \" and
// every line feed \n.
std::vector<std::string> osascript_dialog_argv(const std::string& title,
                                               const std::string& message);

// Shows an error dialog with one "Quit" button and waits until it is dismissed. Linux: a GTK
// message dialog (nothing when no display can be opened); macOS: the osascript above. Every
// failure is ignored.
void show_blocking_dialog(const std::string& title, const std::string& message);

}  // namespace tamsel::shell::platform
