// The reports folder of the data directory (<data folder>/reports), where the desk brief, the
// FIFO audit and the fill scan write their Markdown reports and the Reports page lists them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tamsel::reports_folder {

// <data folder>/reports, created with its parents when missing.
std::filesystem::path reports_dir();

// Writes `content` as the file `file_name` of the reports folder and returns its path. The
// text goes to a hidden temporary file first and is renamed over the old one, so a reader (or
// a run killed midway) never sees half a report. `file_name` must be a plain name (see
// safe_name_part); anything with a separator or "..", or empty, is refused with
// std::invalid_argument. Writing errors throw std::runtime_error naming the file.
std::filesystem::path write_report(const std::string& file_name, std::string_view content);

// `text` as a piece of a report's file name: letters, digits, "-", "_" and single dots are
// kept; blanks and every other byte become `fill`, and so does a dot that follows a dot. So
// no option text can name a path outside the folder, and every name stays readable through
// the reports routes (which refuse "/", "\" and "..").
std::string safe_name_part(std::string_view text, char fill = '-');

}  // namespace tamsel::reports_folder
