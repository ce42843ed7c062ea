// An unbounded queue between threads: any number of senders, one receiver.
// It closes when the last sender is gone; the receiver then takes what is
// left and sees the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace savrun::voz {

template <typename T>
class QueueReceiver;

template <typename T>
class QueueSender;

namespace queue_detail {
template <typename T>
struct Shared {
    std::mutex lock;  // Lock order: a leaf lock.
    std::condition_variable changed;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_gone = false;
};
}  // namespace queue_detail

template <typename T>
class QueueSender {
public:
    QueueSender() = default;
    QueueSender(const QueueSender& other) : shared_(other.shared_) { join(); }
    QueueSender(QueueSender&& other) noexcept : shared_(std::move(other.shared_)) {}
    QueueSender& operator=(QueueSender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~QueueSender() { reset(); }

    // False when the receiver is gone (the item is dropped) or this sender
    // was released.
    bool send(T item) const {
        if (!shared_) return false;
        std::lock_guard hold(shared_->lock);
        if (shared_->receiver_gone) return false;
        shared_->items.push_back(std::move(item));
        shared_->changed.notify_one();
        return true;
    }

    void reset() {
        if (!shared_) return;
        {
            std::lock_guard hold(shared_->lock);
            if (--shared_->senders == 0) shared_->changed.notify_all();
        }
        shared_.reset();
    }

    explicit operator bool() const { return shared_ != nullptr; }

private:
    template <typename U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
    explicit QueueSender(std::shared_ptr<queue_detail::Shared<T>> shared) : shared_(std::move(shared)) { join(); }
    void join() {
        if (!shared_) return;
        std::lock_guard hold(shared_->lock);
        ++shared_->senders;
    }
    std::shared_ptr<queue_detail::Shared<T>> shared_;
};

template <typename T>
class QueueReceiver {
public:
    QueueReceiver(QueueReceiver&&) noexcept = default;
    QueueReceiver& operator=(QueueReceiver&&) noexcept = default;
    ~QueueReceiver() {
        if (!shared_) return;
        std::lock_guard hold(shared_->lock);
        shared_->receiver_gone = true;
        shared_->items.clear();
    }

    // The next item, waiting as long as it takes; none once every sender is
    // gone and nothing is left.
    std::optional<T> wait() {
        std::unique_lock hold(shared_->lock);
        shared_->changed.wait(hold, [this] { return !shared_->items.empty() || shared_->senders == 0; });
        if (shared_->items.empty()) return std::nullopt;
        T item = std::move(shared_->items.front());
        shared_->items.pop_front();
        return item;
    }

    // The next item, waiting at most `limit`; `closed` tells whether none
    // came because every sender is gone and nothing is left.
    struct Waited {
        std::optional<T> item;
        bool closed = false;
    };
    Waited wait_for(std::chrono::nanoseconds limit) {
        std::unique_lock hold(shared_->lock);
        shared_->changed.wait_for(hold, limit, [this] { return !shared_->items.empty() || shared_->senders == 0; });
        if (shared_->items.empty()) return {std::nullopt, shared_->senders == 0};
        T item = std::move(shared_->items.front());
        shared_->items.pop_front();
        return {std::move(item), false};
    }

    // The next item if one is there now.
    std::optional<T> try_take() {
        std::lock_guard hold(shared_->lock);
        if (shared_->items.empty()) return std::nullopt;
        T item = std::move(shared_->items.front());
        shared_->items.pop_front();
        return item;
    }

private:
    template <typename U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
    explicit QueueReceiver(std::shared_ptr<queue_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<queue_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
    auto shared = std::make_shared<queue_detail::Shared<T>>();
    return {QueueSender<T>(shared), QueueReceiver<T>(shared)};
}

}  // namespace savrun::voz
