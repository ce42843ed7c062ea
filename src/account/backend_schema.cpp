#include "account/backend_schema.h"

#include <cstddef>
#include <span>

namespace savrun::account {

namespace embedded {
// Generated at build time from db/schema.sql (cmake/embed_bytes.cmake).
extern const unsigned char schema_sql[];
extern const std::size_t schema_sql_size;
}  // namespace embedded

const BackendSchema& backend_schema() {
    static const BackendSchema schema = [] {
        std::string_view text(reinterpret_cast<const char*>(embedded::schema_sql), embedded::schema_sql_size);
        return BackendSchema{text, platform::sha256_digest(text)};
    }();
    return schema;
}

std::string schema_version() { return base::to_hex(std::span(backend_schema().digest).first(6)); }

}  // namespace savrun::account
