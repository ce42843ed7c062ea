#include "shell/single_instance.h"

namespace savrun::shell {

TextResult<std::optional<SingleInstance>> claim_single_instance(const std::filesystem::path&, bool) {
    return std::optional<SingleInstance>(SingleInstance{});
}

void prepare_primary_instance(SingleInstance&) {}

}  // namespace savrun::shell
