// An optional value kept on the heap: an absent part costs one pointer, so a record
// with many optional parts pays only for the parts it holds. Copies are deep.
#pragma once

#include <memory>
#include <utility>

template <class T>
class HeapBox {
public:
    HeapBox() = default;
    HeapBox(const T& value) : p_(std::make_unique<T>(value)) {}
    HeapBox(T&& value) : p_(std::make_unique<T>(std::move(value))) {}
    HeapBox(const HeapBox& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
    HeapBox(HeapBox&&) noexcept = default;
    HeapBox& operator=(const HeapBox& other) {
        if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
        return *this;
    }
    HeapBox& operator=(HeapBox&&) noexcept = default;
    ~HeapBox() = default;

    explicit operator bool() const { return p_ != nullptr; }
    bool has_value() const { return p_ != nullptr; }

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }

    // A fresh value in place of any held one.
    template <class... Args>
    T& emplace(Args&&... args) {
        p_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *p_;
    }
    void reset() { p_.reset(); }

private:
    std::unique_ptr<T> p_;
};
