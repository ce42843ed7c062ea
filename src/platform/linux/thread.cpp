#include "platform/thread.h"

#include <pthread.h>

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

}  // namespace savrun::platform
