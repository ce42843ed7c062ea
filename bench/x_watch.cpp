// Watches an X display for a top-level window whose title contains a text,
// and prints, in milliseconds since the given start (CLOCK_MONOTONIC):
//   window <ms>   the window is mapped
//   drawn <ms>    its content first shows more than a few pixels that differ
//                 from its dominant colour (the first text or mark drawn)
//   still <ms>    the last change of its content, once it has not changed
//                 for the quiet time
// or "timeout" when the time runs out first.
//
//   x_watch <title part> <start ms> <timeout ms> [quiet ms]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool title_matches(Display* display, Window window, const char* part) {
    char* name = nullptr;
    bool found = false;
    if (XFetchName(display, window, &name) && name) {
        found = std::strstr(name, part) != nullptr;
        XFree(name);
    }
    return found;
}

// A mapped window at any depth below `root` whose title contains `part`.
Window find_window(Display* display, Window root, const char* part) {
    Window parent_return, root_return;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root_return, &parent_return, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (title_matches(display, children[i], part)) found = children[i];
        else found = find_window(display, children[i], part);
    }
    if (children) XFree(children);
    return found;
}

struct Picture {
    std::vector<unsigned long> pixels;
    long ink = 0;  // pixels away from the dominant colour
};

Picture grab(Display* display, Window window) {
    Picture picture;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return picture;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return picture;
    std::unordered_map<unsigned long, long> counts;
    picture.pixels.reserve(static_cast<std::size_t>(attributes.width) * attributes.height);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            picture.pixels.push_back(p);
            ++counts[p];
        }
    long dominant = 0;
    for (auto& [_, n] : counts) dominant = std::max(dominant, n);
    picture.ink = static_cast<long>(picture.pixels.size()) - dominant;
    XDestroyImage(image);
    return picture;
}

// Windows come and go while the tree is walked (the program's own start-up
// windows among them); a request about a window that is gone is not fatal.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: x_watch <title part> <start ms> <timeout ms> [quiet ms]\n");
        return 2;
    }
    const char* part = argv[1];
    const long long start = std::atoll(argv[2]);
    const long long deadline = start + std::atoll(argv[3]);
    const long long quiet = argc > 4 ? std::atoll(argv[4]) : 2000;
    Display* display = nullptr;
    while (!(display = XOpenDisplay(nullptr))) {
        if (now_ms() > deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XSetErrorHandler(ignore_x_error);
    Window window = 0;
    while (!(window = find_window(display, DefaultRootWindow(display), part))) {
        if (now_ms() > deadline) {
            std::printf("timeout\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("window %lld\n", now_ms() - start);
    std::fflush(stdout);
    bool drawn = false;
    Picture last;
    long long changed = now_ms();
    while (now_ms() < deadline) {
        Picture picture = grab(display, window);
        if (!drawn && picture.ink > 40) {
            drawn = true;
            std::printf("drawn %lld\n", now_ms() - start);
            std::fflush(stdout);
        }
        if (picture.pixels != last.pixels) {
            changed = now_ms();
            last = std::move(picture);
        } else if (drawn && now_ms() - changed >= quiet) {
            std::printf("still %lld\n", changed - start);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("timeout\n");
    return 1;
}
