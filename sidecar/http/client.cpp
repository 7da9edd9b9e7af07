/*
 * Runs HTTP exchanges through libcurl and returns the answer whole, or hands its body over in
 * chunks or lines. Both send and stream_lines go through stream, which checks the request, takes a
 * pooled handle, sets its options and runs the transfer. Curl's callbacks fill a Transfer record
 * on stream's stack, and its flags decide afterwards between a full answer, an aborted one and an
 * exception. Calls on one client share just the handle pool, guarded by its mutex; stream_lines
 * puts an SseLineSplitter between the chunks and the line handler.
 */
#include "sidecar/http/client.h"

#include "common/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <mutex>

namespace tamsel::http {
namespace {

// curl_global_init is not thread-safe and must run before any handle exists: once per
// process, on first use. Never cleaned up: other static objects may still use curl at exit.
void ensure_curl_initialised() {
  // A function-local static is initialised once even when threads race for it. The code is kept,
  // so after a failed start every later call throws too.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    throw TransportError(std::string("curl_global_init failed: ") + curl_easy_strerror(code),
                         static_cast<int>(code), false);
  }
}

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderSlist = std::unique_ptr<curl_slist, SlistDeleter>;

using text::iequals;

// The characters HTTP allows in a token, which a header name must be; colon, blank and line breaks
// are not among them. The cast is needed because isalnum is undefined for negative char values.
bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Letters A to Z alone pass, so no blank or line break can get into the request line. A lower-case
// "get" is refused, not converted.
void check_method(const std::string& method) {
  const bool ok = !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return c >= 'A' && c <= 'Z';
  });
  if (!ok) throw std::invalid_argument("HTTP method must be an upper-case token");
}

void check_header(const std::string& name, const std::string& value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
    throw std::invalid_argument("malformed HTTP header name");
  }
  // The explicit length 3 keeps the NUL in the search set; without it the view would end before
  // the NUL.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    // The name is safe to show; the value may be a token.
    throw std::invalid_argument("HTTP header " + name + " has a line break or NUL in its value");
  }
}

bool has_header(const HeaderFields& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& field) { return iequals(field.first, name); });
}

// On failure curl_slist_append returns null and leaves the old list alone, still owned by `list`.
// On success it returns the head, which for a non-empty list is the pointer already held, so a
// reset without the release would free the list just extended.
void append(HeaderSlist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw std::bad_alloc();
  static_cast<void>(list.release());  // now owned through `grown`
  list.reset(grown);
}

HeaderSlist build_header_list(const ClientRequest& request, bool sends_body) {
  HeaderSlist list;
  for (const auto& [name, value] : request.headers) {
    check_header(name, value);
    // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
    append(list, value.empty() ? name + ";" : name + ": " + value);
  }
  // A Content-Type among the caller's headers wins, whatever its case; adding this one as well
  // would send the field twice.
  if (sends_body && !has_header(request.headers, "Content-Type")) {
    check_header("Content-Type", request.content_type);
    // An empty value stops curl from labelling every body as a form.
    append(list, request.content_type.empty() ? "Content-Type:"
                                              : "Content-Type: " + request.content_type);
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  if (!has_header(request.headers, "Expect")) append(list, "Expect:");
  return list;
}

// "scheme://host[:port]" and the rest of a URL, without user information.
struct UrlParts {
  std::string scheme;
  std::string authority;  // host[:port], lower-cased
  std::string rest;
};

// Text without "://" lands whole in rest, with scheme and authority empty. Otherwise an authority
// of "u:p@Host:81" becomes "host:81", and rest starts at the first "/", "?" or "#".
UrlParts split_url(std::string_view url) {
  UrlParts parts;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    parts.rest = std::string(url);
    return parts;
  }
  parts.scheme = std::string(url.substr(0, scheme_end));
  std::string_view after = url.substr(scheme_end + 3);
  // Cutting the authority off first keeps an "@" in the path or query from being taken for the end
  // of user information.
  const auto slash = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, slash);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  parts.authority = std::string(authority);
  for (char& c : parts.authority) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  parts.rest = slash == std::string_view::npos ? std::string{} : std::string(after.substr(slash));
  return parts;
}

// What an error text may show of a request: no user information, no query (Finnhub, for
// one, takes its key in the query).
std::string url_for_messages(const ClientRequest& request) {
  const UrlParts parts = split_url(build_url(request.base_url, request.path, {}));
  return parts.scheme.empty() ? parts.rest : parts.scheme + "://" + parts.authority + parts.rest;
}

// Expects the lower-cased authority from split_url, since the comparison is case-sensitive.
// Brackets mark an IPv6 host, whose own colons must not be read as the port separator:
// "[::1]:8080" is cut after "]", "localhost:8080" at the colon. With an unclosed "[" npos + 1
// wraps to 0, so the host is empty and the answer false.
bool is_loopback_authority(std::string_view authority) {
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// What one transfer's callbacks share with the code that started it.
struct Transfer {
  // Borrowed, like the two pointers below: the objects belong to stream or its caller and outlive
  // the transfer.
  CURL* handle = nullptr;
  ClientResponse* response = nullptr;
  const ChunkHandler* on_chunk = nullptr;  // null: collect the body
  // The first piece of the body settles to_handler; later pieces follow that choice without asking
  // for the status again.
  bool body_started = false;
  bool to_handler = false;
  bool stopped_by_handler = false;
  std::exception_ptr handler_error;
  bool cancelled = false;  // the request's `cancelled` answered true
  // Zeroed at the start, so an empty text means curl wrote no detail.
  std::array<char, CURL_ERROR_SIZE> error_text{};
};

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Curl hands over one complete header line per call, not NUL-terminated. Returning anything but
// its full length would make curl fail the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim answer (100 Continue) or a followed redirect came first.
    transfer.response->headers.clear();
    return line.size();
  }
  // Splitting at the first colon leaves later colons in the value. The blank line that ends the
  // headers has no colon and is skipped.
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    transfer.response->headers.add(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
  }
  return line.size();
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view piece(data, size * count);
  // The status line has arrived before any body data, so the status can be read here: pieces of a
  // 200 go to the handler if there is one, those of a 404 into the response.
  if (!transfer.body_started) {
    transfer.body_started = true;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    transfer.to_handler = transfer.on_chunk != nullptr && status >= 200 && status < 300;
  }
  if (!transfer.to_handler) {
    transfer.response->body.append(piece);
    return piece.size();
  }
  // An exception must not unwind through curl's C frames: keep it and stop the transfer.
  try {
    if ((*transfer.on_chunk)(piece)) return piece.size();
    transfer.stopped_by_handler = true;
  } catch (...) {
    transfer.handler_error = std::current_exception();
  }
  // Accepting fewer bytes than offered ends the transfer with CURLE_WRITE_ERROR. That code looks
  // the same for a stop and an exception, so stream tells them apart by the fields set above.
  return 0;
}

// curl_easy_setopt is variadic and converts nothing, so Value must be exactly the type the option
// reads: hence 1L rather than 1, and the casts to long and curl_off_t at the calls.
template <typename Value>
void set(CURL* handle, CURLoption option, Value value) {
  const CURLcode code = curl_easy_setopt(handle, option, value);
  if (code != CURLE_OK) {
    throw TransportError(std::string("curl option refused: ") + curl_easy_strerror(code),
                         static_cast<int>(code), false);
  }
}

// Curl does not copy the POSTFIELDS data, so request.body must stay unchanged until the transfer
// ends. A POST sets it even when empty and so goes out with a body of length zero.
void set_method_and_body(CURL* handle, const ClientRequest& request) {
  const bool sends_body = !request.body.empty() || request.method == "POST";
  if (request.method == "HEAD") {
    set(handle, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(handle, CURLOPT_POSTFIELDS, request.body.c_str());
  }
  // POSTFIELDS switches curl to POST, so other methods need their name put back: a PUT is sent as
  // a post with its name replaced, and a GET with a body would otherwise leave as POST.
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    set(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && sends_body) {
    set(handle, CURLOPT_CUSTOMREQUEST, "GET");
  }
}

void set_transport_options(CURL* handle, const ClientRequest& request, const std::string& url) {
  const UrlParts parts = split_url(url);
  set(handle, CURLOPT_URL, url.c_str());
  set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Threads share this client: no signals (curl's alarm-based DNS time-out) in any of them.
  set(handle, CURLOPT_NOSIGNAL, 1L);
  set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  set(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  set(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  set(handle, CURLOPT_MAXREDIRS, 5L);
  // A redirect never downgrades https to http.
  set(handle, CURLOPT_REDIR_PROTOCOLS_STR, iequals(parts.scheme, "https") ? "https" : "http,https");
  // Traffic to this machine never goes through a proxy named in the environment.
  if (is_loopback_authority(parts.authority)) set(handle, CURLOPT_PROXY, "");
}

// The handle keeps raw pointers into `transfer`, which therefore must not move or end before the
// transfer does.
void set_callbacks(CURL* handle, Transfer& transfer) {
  set(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  set(handle, CURLOPT_HEADERDATA, &transfer);
  set(handle, CURLOPT_WRITEFUNCTION, on_body_data);
  set(handle, CURLOPT_WRITEDATA, &transfer);
  set(handle, CURLOPT_ERRORBUFFER, transfer.error_text.data());
}

TransportError transport_error(const ClientRequest& request, CURLcode code,
                               const Transfer& transfer) {
  std::string message = request.method + " " + url_for_messages(request) + ": " +
                        curl_easy_strerror(code);
  const std::string_view detail(transfer.error_text.data());
  // The detail is added only when it says more than the general text for the code.
  if (!detail.empty() && detail != curl_easy_strerror(code)) {
    message += " (" + std::string(detail) + ")";
  }
  return TransportError(message, static_cast<int>(code), code == CURLE_OPERATION_TIMEDOUT);
}

struct MultiDeleter {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};

// curl_easy_perform with the request's `cancelled` asked between waits of at most 100 ms
// (the easy interface wakes only about once a second while a stream is idle).
CURLcode perform_cancellable(CURL* handle, const ClientRequest& request, Transfer& transfer) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  // The multi interface has an error type of its own, so its failures are reported to the caller
  // as CURLE_FAILED_INIT.
  if (!multi) return CURLE_FAILED_INIT;
  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  int running = 1;
  while (running > 0) {
    // Asked before the first perform too, so a request already cancelled never connects.
    if (request.cancelled()) {
      transfer.cancelled = true;
      break;
    }
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    // Returns early when the socket has something to do; 100 ms is just the longest wait before
    // `cancelled` is asked again.
    if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  int queued = 0;
  // `running` reaching 0 says that the transfer ended, not how; its result comes as a message,
  // which must be read before the handle is removed. After a cancel the result stays CURLE_OK, so
  // stream looks at transfer.cancelled first.
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
      result = message->data.result;
    }
  }
  // The handle must leave the multi handle before that is cleaned up and before the pool can lend
  // it for a plain curl_easy_perform.
  curl_multi_remove_handle(multi.get(), handle);
  return result;
}

}  // namespace

// Idle curl handles: a handle keeps its connections open between requests, so taking one
// back reuses a connection to the same host.
class HttpClient::HandlePool {
 public:
  // The caller owns the handle until give_back, so no two threads use one at once. The most
  // recently returned handle goes out first.
  EasyHandle take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        EasyHandle handle = std::move(idle_.back());
        idle_.pop_back();
        // This also drops the callback pointers of the previous transfer, whose Transfer record is
        // gone by now.
        curl_easy_reset(handle.get());  // options go, connections stay
        return handle;
      }
    }
    // Created outside the lock, since a new handle touches nothing the pool shares.
    EasyHandle handle(curl_easy_init());
    if (!handle) throw TransportError("curl_easy_init failed", CURLE_FAILED_INIT, false);
    return handle;
  }

  // The limit is on idle handles, not on running requests: when ten requests end together, eight
  // handles are kept and two are destroyed with their connections.
  void give_back(EasyHandle handle) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handle));
  }

 private:
  static constexpr std::size_t kMaxIdle = 8;
  std::mutex mutex_;
  std::vector<EasyHandle> idle_;
};

// Replaces any earlier body and type but leaves `method` alone, so a caller who wants a POST must
// set that too. The same goes for set_json.
void ClientRequest::set_form(const QueryList& fields) {
  body = encode_query(fields);
  content_type = "application/x-www-form-urlencoded";
}

void ClientRequest::set_json(std::string json_text) {
  body = std::move(json_text);
  content_type = "application/json";
}

void ResponseHeaders::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> ResponseHeaders::get(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    if (iequals(field, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> ResponseHeaders::get_all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [field, value] : fields_) {
    if (iequals(field, name)) values.push_back(value);
  }
  return values;
}

// Building the pool creates no curl handle, so global initialisation still comes before the first
// curl_easy_init.
HttpClient::HttpClient() : pool_(std::make_unique<HandlePool>()) { ensure_curl_initialised(); }

// Defined here because HandlePool is incomplete in the header, and unique_ptr needs the full type
// to delete it.
HttpClient::~HttpClient() = default;

// The nullptr becomes an empty ChunkHandler, so the body is collected whatever the status.
ClientResponse HttpClient::send(const ClientRequest& request) const {
  return stream(request, nullptr);
}

ClientResponse HttpClient::stream(const ClientRequest& request,
                                  const ChunkHandler& on_chunk) const {
  // Method, URL and headers are checked before a handle is taken, so a malformed request costs no
  // connection.
  check_method(request.method);
  const std::string url = build_url(request.base_url, request.path, request.query);
  const bool sends_body = !request.body.empty() || request.method == "POST";
  // Curl keeps only a pointer to this list, so it has to live until the transfer is over.
  HeaderSlist headers = build_header_list(request, sends_body);

  EasyHandle handle = pool_->take();
  ClientResponse response;
  Transfer transfer;
  transfer.handle = handle.get();
  transfer.response = &response;
  transfer.on_chunk = on_chunk ? &on_chunk : nullptr;

  set_transport_options(handle.get(), request, url);
  set_method_and_body(handle.get(), request);
  set(handle.get(), CURLOPT_HTTPHEADER, headers.get());
  set_callbacks(handle.get(), transfer);

  const CURLcode code = request.cancelled ? perform_cancellable(handle.get(), request, transfer)
                                          : curl_easy_perform(handle.get());
  long status = 0;
  // Read before give_back, after which another thread may take the handle and reset it. The status
  // stays 0 when no answer arrived.
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  // Handles return to the pool after failed and stopped transfers too; if an option above throws,
  // the handle is destroyed instead.
  pool_->give_back(std::move(handle));

  // Comes first because curl reports a handler's exception as a write error, which would surface
  // below as a TransportError. A cancelled exchange returns normally, possibly with status 0 if it
  // stopped before any answer.
  if (transfer.handler_error) std::rethrow_exception(transfer.handler_error);
  if (transfer.cancelled) {
    response.aborted = true;
  } else if (transfer.stopped_by_handler && code == CURLE_WRITE_ERROR) {
    response.aborted = true;
  } else if (code != CURLE_OK) {
    throw transport_error(request, code, transfer);
  }
  response.status = static_cast<int>(status);
  return response;
}

ClientResponse HttpClient::stream_lines(const ClientRequest& request,
                                        const LineHandler& on_line) const {
  SseLineSplitter splitter(on_line);
  ClientResponse response =
      stream(request, [&splitter](std::string_view chunk) { return splitter.feed(chunk); });
  // A non-2xx body never went through the splitter, and after a stop no more lines may be
  // delivered. If the handler refuses the last, unended line, aborted is set although the answer
  // was read to its end.
  if (response.ok() && !response.aborted && !splitter.finish()) response.aborted = true;
  return response;
}

SseLineSplitter::SseLineSplitter(LineHandler on_line) : on_line_(std::move(on_line)) {}

bool SseLineSplitter::feed(std::string_view chunk) {
  while (!stopped_ && !chunk.empty()) {
    // A line ends at "\r" without waiting for a possible "\n". Fed "a\r" and then "\nb\n", the
    // first call emits "a" and sets the flag, the second drops the leading "\n" and emits "b". The
    // flag is cleared whatever comes next, so "\r\r" still counts as two line ends.
    if (after_cr_) {
      after_cr_ = false;
      if (chunk.front() == '\n') {
        chunk.remove_prefix(1);
        continue;
      }
    }
    const auto end = chunk.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      // No line end yet: the text waits in partial_ for the next chunk or for finish.
      partial_.append(chunk);
      break;
    }
    partial_.append(chunk.substr(0, end));
    after_cr_ = chunk[end] == '\r';
    chunk.remove_prefix(end + 1);
    // Taken out before the handler runs, so the next line starts empty. The clear is needed
    // because a moved-from string has unspecified content.
    std::string line = std::move(partial_);
    partial_.clear();
    emit(line);
  }
  return !stopped_;
}

bool SseLineSplitter::finish() {
  // A stream that closed with a line end leaves nothing here, so no extra blank line is emitted,
  // which a reader would take for the end of an event.
  if (!stopped_ && !partial_.empty()) {
    std::string line = std::move(partial_);
    partial_.clear();
    emit(line);
  }
  return !stopped_;
}

bool SseLineSplitter::emit(std::string_view line) {
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Looked for in the first whole line rather than the first chunk, so a mark split between chunks
  // is still found. The flag drops after that line, and the same bytes later on are kept as data.
  if (at_start_) {
    at_start_ = false;
    if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      line.remove_prefix(kByteOrderMark.size());
    }
  }
  // stopped_ is never set back, so one refusal ends this splitter for good; a new stream needs a
  // new one.
  if (!on_line_(line)) stopped_ = true;
  return !stopped_;
}

}  // namespace tamsel::http
