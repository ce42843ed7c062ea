#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace savrun::platform {

namespace {

void* run_work(void* arg) {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
}

}  // namespace

std::error_code run_on_thread_and_join(std::size_t stack_bytes, std::function<void()> work) {
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr); rc != 0) return {rc, std::system_category()};
    int rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    if (rc == 0) rc = ::pthread_create(&thread, &attr, run_work, &work);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return {rc, std::system_category()};
    ::pthread_join(thread, nullptr);
    return {};
}

void name_current_thread(std::string_view name) {
    std::string kept(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), kept.c_str());
}

// Linux keeps a nice value per thread: PRIO_PROCESS with a thread id sets
// that thread's alone.
void lower_current_thread_priority() {
    const auto self = static_cast<id_t>(::gettid());
    ::setpriority(PRIO_PROCESS, self, std::min(19, current_thread_niceness() + 10));
}

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int current_thread_niceness() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return errno == 0 ? nice : 0;
}

}  // namespace savrun::platform
