#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web::http {

// Header fields in the order they came; names compare without regard to case.
class Headers {
public:
    void add(std::string name, std::string value) { m_fields.emplace_back(std::move(name), std::move(value)); }
    // The first value of the named field, or empty.
    std::string get(std::string_view name) const;
    bool has(std::string_view name) const;
    // Replaces every field of that name with one.
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    const std::vector<std::pair<std::string, std::string>>& fields() const { return m_fields; }

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};

// A request as the routes see it, whatever library read it from the socket.
struct Request {
    std::string method;
    std::string path;  // without the query
    std::string query; // after '?', undecoded
    Headers headers;
    std::string body;
    std::string peer; // the client's address, numeric ("127.0.0.1", "::1")
    bool secure = false;        // came over TLS
    bool authenticated = false; // gave the operator password

    std::string header(std::string_view name) const { return headers.get(name); }
};

// Bytes handed out a piece at a time, for answers that go on (server-sent events).
class StreamSource {
public:
    enum class Pull { Data, Wait, End };
    // Pieces are shared, not copied: one message may go to many readers.
    using Piece = std::shared_ptr<const std::string>;
    virtual ~StreamSource() = default;
    // The next piece when one is ready (Data); Wait when nothing is ready yet
    // (the server asks again after wakeStreams() or within a second); End to finish.
    virtual Pull pull(Piece* out) = 0;
    // True once the reader has fallen so far behind that it is given up; the
    // server then drops the connection even while it cannot write to it.
    virtual bool abandoned() const { return false; }
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // Set for an answer that goes on; body is then unused.
    std::shared_ptr<StreamSource> stream;
};

using Handler = std::function<Response(const Request&)>;

bool equalsIgnoringCase(std::string_view a, std::string_view b);

} // namespace web::http
