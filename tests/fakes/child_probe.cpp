// Reports how it was started, one fact per line: every argument after the
// program path ("arg value"), every environment entry ("env NAME=value"), whether it leads its own process group, whether its
// standard input is /dev/null, which descriptors it holds open, and its
// working folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("arg %s\n", argv[i]);
    for (char** entry = environ; *entry; ++entry) std::printf("env %s\n", *entry);
    std::printf("own_group %d\n", getpgrp() == getpid() ? 1 : 0);

    struct stat in {}, null {};
    bool stdin_null = fstat(0, &in) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
                      in.st_rdev == null.st_rdev;
    std::printf("stdin_null %d\n", stdin_null ? 1 : 0);

    std::string fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        int own = dirfd(dir);
        while (dirent* item = readdir(dir)) {
            if (item->d_name[0] == '.') continue;
            if (std::atoi(item->d_name) == own) continue;
            if (!fds.empty()) fds += ',';
            fds += item->d_name;
        }
        closedir(dir);
    }
    std::printf("fds %s\n", fds.c_str());

    char cwd[4096];
    std::printf("cwd %s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    return argc > 1 && std::string(argv[argc - 1]) == "--exit-7" ? 7 : 0;
}
