#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace sdx {

// What an operation that can fail returns: success, or a reason in words a user can act on.
class Status {
public:
    Status() = default;
    static Status failure(QString reason) { return Status(std::move(reason)); }

    bool ok() const { return !reason_; }
    explicit operator bool() const { return ok(); }
    QString reason() const { return reason_.value_or(QString()); }

private:
    explicit Status(QString reason) : reason_(std::move(reason)) {}
    std::optional<QString> reason_;
};

// A value, or the reason why there is none.
template<typename T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {} // NOLINT(google-explicit-constructor)
    static Result failure(QString reason) { return Result(Status::failure(std::move(reason))); }

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<T>(state_); }
    T &value() { return std::get<T>(state_); }
    const T *operator->() const { return &value(); }
    const T &operator*() const { return value(); }
    QString reason() const { return ok() ? QString() : std::get<Status>(state_).reason(); }
    Status status() const { return ok() ? Status() : std::get<Status>(state_); }

private:
    explicit Result(Status failure) : state_(std::move(failure)) {}
    std::variant<T, Status> state_;
};

} // namespace sdx
