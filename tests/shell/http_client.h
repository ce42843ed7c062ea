// A few blocking HTTP calls for the bridge's tests, over libcurl.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <string>
#include <vector>

namespace savrun::shell::test_support {

struct HttpResult {
    long status = 0;
    std::string headers;  // raw header lines
    std::string body;
    CURLcode code = CURLE_OK;

    // The value of a header (first match, name compared without case).
    std::string header(const std::string& name) const {
        std::string lower_name;
        for (char c : name) lower_name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t pos = 0;
        while (pos < headers.size()) {
            auto end = headers.find("\r\n", pos);
            if (end == std::string::npos) end = headers.size();
            std::string line = headers.substr(pos, end - pos);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string key;
                for (char c : line.substr(0, colon)) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (key == lower_name) {
                    auto value = line.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    return value;
                }
            }
            pos = end + 2;
        }
        return {};
    }
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;
    std::string body;
    long timeout_ms = 10000;
    // Called with each piece of the body; return false to stop reading.
    std::function<bool(const std::string&)> on_data;
};

inline HttpResult http_call(const HttpRequest& request) {
    HttpResult result;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : request.headers) list = curl_slist_append(list, h.c_str());
    struct Sink {
        HttpResult* result;
        const HttpRequest* request;
    } sink{&result, &request};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    }
    if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
        auto* s = static_cast<Sink*>(user);
        std::string piece(data, n);
        s->result->body += piece;
        if (s->request->on_data && !s->request->on_data(piece)) return 0;
        return n;
    });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
        static_cast<std::string*>(user)->append(data, n);
        return n;
    });
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace savrun::shell::test_support
