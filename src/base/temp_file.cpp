#include "base/temp_file.h"

namespace savrun::base {

void open_temp_file(TempFile& file, std::size_t buffer_bytes) {
    file.reset();
    auto& buffer = file.get_deleter().buffer;
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(buffer_bytes);
    file.reset(std::tmpfile());
    if (file) std::setvbuf(file.get(), buffer.get(), _IOFBF, buffer_bytes);
}

}  // namespace savrun::base
