#include "shell/app_config.h"

namespace savrun::shell {

TextResult<AppConfig> build_context() {
    AppConfig config;
    config.product_name = "Savrun";
    config.version = "0.49.0";
    config.main_window.spec = platform::WindowSpec{
        .label = "main",
        .title = "Savrun",
        .width = 1280,
        .height = 820,
        .min_width = 1000,
        .min_height = 620,
        // The front end draws its own title bar.
        .decorations = false,
    };
    config.main_window.visible_at_creation = false;
    return config;
}

}  // namespace savrun::shell
