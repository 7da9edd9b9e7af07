// The error a route throws to answer with a status and a text detail. The server turns it
// into `{"detail": <text>}` with that status (see server.h for the full mapping, including
// validation errors and unexpected exceptions).
#pragma once

#include <stdexcept>
#include <string>

namespace tamsel::http {

class HttpError : public std::runtime_error {
 public:
  // detail is the text the client reads in "detail"; it must not carry secrets.
  HttpError(int status, const std::string& detail)
      : std::runtime_error(detail), status_(status) {}

  int status() const noexcept { return status_; }
  const char* detail() const noexcept { return what(); }

 private:
  int status_;
};

}  // namespace tamsel::http
