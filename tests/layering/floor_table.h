// The floors of src/: which folders of ours each folder may include, the
// headers only the Linux platform layer may include, and the exceptions
// still waiting to be removed. This is the one place the table lives.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace savrun::layering {

struct FloorTable {
    // Folder -> the folders of ours it may include besides itself.
    std::map<std::string, std::set<std::string>> may_include;
    // The ground every floor stands on: its headers are included one by one.
    // Any other folder is reached from another subsystem only through its
    // face, `<folder>/<folder>.h`; the shell and the entry points, which
    // compose the subsystems, include what they compose.
    std::set<std::string> ground;
    // Header prefixes that only src/platform/linux/ may include.
    std::vector<std::string> platform_only;
    // Header prefixes that only the GUI files of src/platform/linux/ may
    // include (the window, the web view, the tray and the dialogs).
    std::vector<std::string> gui_only;
    // Files under src/platform/linux/ that make up the GUI part.
    std::set<std::string> gui_files;
    // Sub-folders that are a process of their own, "sub/part": a file under
    // src/sub/part/ includes of its subsystem only what is under sub/part/
    // (the rest of the subsystem is the application side that starts it).
    std::set<std::string> sealed;
    // "file -> include" pairs allowed for now. The list may only shrink: an
    // entry that no longer occurs fails the check too.
    std::set<std::pair<std::string, std::string>> exceptions;
};

inline FloorTable floor_table() {
    const std::set<std::string> ground = {"base", "platform", "core"};
    auto with = [](std::set<std::string> set, std::initializer_list<const char*> more) {
        for (auto* m : more) set.insert(m);
        return set;
    };
    FloorTable t;
    t.ground = ground;
    t.may_include["base"] = {};
    t.may_include["platform"] = {"base"};
    t.may_include["core"] = {"base", "platform"};
    for (auto* sub : {"auth", "mcp", "workspace", "voz", "local_supabase", "skills", "graph"})
        t.may_include[sub] = ground;
    // The ACP connection serves Antigravity's sign-in.
    t.may_include["acp"] = with(ground, {"auth"});
    t.may_include["usage"] = with(t.may_include["acp"], {"acp"});
    t.may_include["setup"] = with(t.may_include["acp"], {"acp"});
    // Forgetting an account removes its Antigravity usage profile.
    t.may_include["account"] = with(t.may_include["usage"], {"usage"});
    // A run's preparation copies skills and cited results and checks the
    // downloaded builds of the agents it starts.
    t.may_include["agents"] = with(t.may_include["acp"], {"acp", "mcp", "graph", "skills", "workspace", "setup"});
    // The composition root, and the two entry points beside it.
    std::set<std::string> everything;
    for (auto& [name, _] : t.may_include) everything.insert(name);
    everything.insert("shell");
    t.may_include["shell"] = everything;
    t.may_include[""] = everything;

    t.platform_only = {
        "unistd.h", "fcntl.h", "sys/", "pthread.h", "csignal", "signal.h", "poll.h", "dirent.h", "spawn.h",
        "termios.h", "pty.h", "dlfcn.h", "pwd.h", "grp.h", "netdb.h", "netinet/", "arpa/", "linux/",
        "openssl/", "curl/", "brotli/", "libsecret/", "glib", "gio/", "gtk/", "gdk/", "webkit2/", "webkit/",
        "JavaScriptCore/", "jsc/", "libsoup/", "libayatana-appindicator/", "pulse/", "libavcodec/",
        "libavformat/", "libavutil/", "libswresample/", "crypt.h",
    };
    t.gui_only = {"gtk/", "gdk/", "webkit2/", "webkit/", "JavaScriptCore/", "jsc/", "libsoup/",
                  "libayatana-appindicator/"};
    t.gui_files = {"gtk_window.cpp", "webkit_webview.cpp", "ayatana_tray.cpp", "gtk_file_dialog.cpp"};

    // The voice engine runs as its own process ("--motor-voz"): it never
    // includes the meetings' application side, which starts it and reads its
    // events (and never the shell, by voz's floor).
    t.sealed = {"voz/engine"};

    t.exceptions = {
    };
    return t;
}

}  // namespace savrun::layering
