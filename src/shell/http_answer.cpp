/*
 * Writes HTTP/1.1 answers as bytes. append_answer() decides whether a length and a body belong,
 * and append_head() writes the status line and headers; both append to the caller's buffer, so its
 * room can be reused, while head_text() and answer_bytes() wrap them for a fresh string.
 */
#include "shell/http_answer.h"

#include <charconv>

namespace savrun::shell::http {

std::string_view status_text(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

void append_head(std::string& out, const Response& response, std::optional<std::size_t> length, bool keep_alive) {
    // Fits the 20 digits of the largest 64-bit length, so to_chars does not run out of room.
    char number[24];
    out += "HTTP/1.1 ";
    out.append(number, std::to_chars(number, number + sizeof number, response.status).ptr);
    out += ' ';
    out += status_text(response.status);
    out += "\r\n";
    // Copied as it stands, so each line in it must bring its own line ending.
    out += response.fixed_headers;
    for (const auto& [k, v] : response.headers) {
        out += k;
        out += ": ";
        out += v;
        out += "\r\n";
    }
    if (length) {
        out += "Content-Length: ";
        out.append(number, std::to_chars(number, number + sizeof number, *length).ptr);
        out += "\r\n";
    }
    // The second line ending is the blank line that closes the head; no header can follow.
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
}

std::string head_text(const Response& response, std::optional<std::size_t> length, bool keep_alive) {
    std::string head;
    append_head(head, response, length, keep_alive);
    return head;
}

void append_answer(std::string& out, const Response& response, bool keep_alive, bool head_only) {
    // These have no body, nor a length.
    const bool bodiless = response.status == 304 || response.status == 204;
    // A HEAD answer still states the length its body would have, though the body is left out
    // below.
    append_head(out, response, bodiless ? std::nullopt : std::optional(response.body.size()), keep_alive);
    if (!head_only && !bodiless) out += response.body;
}

std::string answer_bytes(const Response& response, bool keep_alive, bool head_only) {
    std::string out;
    append_answer(out, response, keep_alive, head_only);
    return out;
}

// For 404 the body is "Not Found", sent with a Content-Length of 9.
Response error_response(int status) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(status_text(status))};
}

}  // namespace savrun::shell::http
