/* The floor of bench/skills_list.mjs: every file under the given folders
 * listed with lstat (through fstatat, no link followed), its size added up,
 * and every SKILL.md read whole. Prints the files, their bytes and the bytes
 * of the SKILL.md files read. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned long files, bytes, manifest_bytes;
static char buffer[1 << 16];

static void walk(int parent, const char *name) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    struct dirent *entry;
    while ((entry = readdir(dir))) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            walk(fd, entry->d_name);
        } else {
            ++files;
            bytes += (unsigned long)st.st_size;
            if (!strcmp(entry->d_name, "SKILL.md")) {
                int file = openat(fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (file < 0) continue;
                ssize_t n;
                while ((n = read(file, buffer, sizeof buffer)) > 0) manifest_bytes += (unsigned long)n;
                close(file);
            }
        }
    }
    closedir(dir);
}

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) walk(AT_FDCWD, argv[i]);
    printf("%lu %lu %lu\n", files, bytes, manifest_bytes);
    return 0;
}
