#pragma once

// Pure pieces of the HTTP layer: no socket, no session, testable alone.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web::http {

// Compares in time independent of where the strings differ.
bool sameSecret(std::string_view a, std::string_view b);

// Every value of the named cookie in a Cookie header.
std::vector<std::string> cookieValues(std::string_view header, std::string_view name);

enum class Coding { Identity, Gzip, Deflate };
// gzip when the browser takes it, else deflate, else none; "q=0" refuses. Never Brotli.
Coding chooseCoding(std::string_view acceptEncoding);
const char* codingName(Coding coding);
// zlib at the given level: the gzip wrapper, or the zlib wrapper that HTTP calls deflate.
bool compress(std::string_view in, Coding coding, int level, std::string* out);

// Strict application/x-www-form-urlencoded: name=value pairs joined by '&'.
bool parseForm(std::string_view body, std::vector<std::pair<std::string, std::string>>* fields);
bool validUtf8(std::string_view s);

std::string statusText(int status);

// The name part of a Host header: without the port, lower case, without a
// trailing dot; an IPv6 literal keeps its brackets.
std::string hostName(std::string_view host);
// Whether a Host header names this machine: an IP literal, "localhost", or one of
// the given names (compared without case). An empty Host (HTTP/1.0) is let pass.
bool hostAllowed(std::string_view host, const std::vector<std::string>& names);
// The names the machine answers to: its host name, the short form and the
// canonical name with its domain.
std::vector<std::string> machineHostNames();

} // namespace web::http
