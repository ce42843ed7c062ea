// Rows that name each argument once: `call(fn)` and `call_on<State>(fn)`
// hand a command's arguments to its subsystem's function by position, in
// the order of the row's specs. When the table is built, each parameter is
// checked against its spec (kind, and whether it may be absent); a mismatch
// ends the process naming the row, so the first test that builds the table
// fails, not a user's call.
//
//   {"agent_api_key_set", kSync, {agent(), text("value"), identity_opt()}, call(core::agent_api_key_set)}
//   {"cancel_run", kInDispatcher, {text("runId"), identity_opt()}, call_on<agents::Runs>(agents::cancel_run)}
//
// Parameters and the specs they take:
//   const std::string&                      text
//   const std::optional<std::string>&       text_opt
//   bool / std::optional<bool>              boolean / boolean_opt
//   std::uint64_t / std::optional<…>        whole / whole_opt
//   const std::vector<std::string>&         texts (texts_opt: std::optional<…>)
//   const Json&                             any_json, or a record without reader
//   core::AgentKind                         agent
//   const core::Identity&                   identity_req
//   const std::optional<core::Identity>&    identity_opt
//   any other type T                        a record read with read_as of a reader of T
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/command_row.h"

namespace savrun::core::rows {

namespace call_detail {

// How one parameter type is read from its argument.
template <class T, ArgKind K>
struct Required {
    static bool takes(const ArgSpec& spec) { return spec.kind == K && !spec.optional; }
    static const T& read(const Args::Value& value) { return std::get<T>(value); }
};
template <class T, ArgKind K>
struct Optional {
    static bool takes(const ArgSpec& spec) { return spec.kind == K && spec.optional; }
    static std::optional<T> read(const Args::Value& value) {
        if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
        return std::get<T>(value);
    }
};

// Any other type is a record made by its reader.
template <class T>
struct Param {
    static bool takes(const ArgSpec& spec) {
        return spec.kind == ArgKind::Record && !spec.optional && spec.record_type && *spec.record_type == typeid(T);
    }
    static const T& read(const Args::Value& value) { return *std::any_cast<T>(&std::get<std::any>(value)); }
};
template <> struct Param<std::string> : Required<std::string, ArgKind::Text> {};
template <> struct Param<std::optional<std::string>> : Optional<std::string, ArgKind::Text> {};
template <> struct Param<bool> : Required<bool, ArgKind::Boolean> {};
template <> struct Param<std::optional<bool>> : Optional<bool, ArgKind::Boolean> {};
template <> struct Param<std::uint64_t> : Required<std::uint64_t, ArgKind::Whole> {};
template <> struct Param<std::optional<std::uint64_t>> : Optional<std::uint64_t, ArgKind::Whole> {};
template <> struct Param<std::vector<std::string>> : Required<std::vector<std::string>, ArgKind::Texts> {};
template <>
struct Param<std::optional<std::vector<std::string>>> : Optional<std::vector<std::string>, ArgKind::Texts> {};
template <> struct Param<core::AgentKind> : Required<core::AgentKind, ArgKind::Agent> {};
template <> struct Param<core::Identity> : Required<core::Identity, ArgKind::Identity> {};
template <> struct Param<std::optional<core::Identity>> : Optional<core::Identity, ArgKind::Identity> {};
template <>
struct Param<Json> {
    static bool takes(const ArgSpec& spec) {
        return (spec.kind == ArgKind::Any && !spec.optional) || (spec.kind == ArgKind::Record && !spec.reader);
    }
    static const Json& read(const Args::Value& value) { return std::get<Json>(value); }
};

template <class P>
using ParamOf = Param<std::remove_cvref_t<P>>;

// The parameters and result of a function, a function pointer or a lambda.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... P>
struct Signature<R (*)(P...)> {
    using Result = R;
    using Params = std::tuple<P...>;
};
template <class R, class... P>
struct Signature<R(P...)> : Signature<R (*)(P...)> {};
template <class C, class R, class... P>
struct Signature<R (C::*)(P...) const> : Signature<R (*)(P...)> {};
template <class C, class R, class... P>
struct Signature<R (C::*)(P...)> : Signature<R (*)(P...)> {};

[[noreturn]] inline void refuse_row(std::string_view command, const std::string& why) {
    std::fprintf(stderr, "savrun: command table row %.*s: %s\n", static_cast<int>(command.size()), command.data(),
                 why.c_str());
    std::abort();
}

// Ends the process unless the parameters take the specs, one by one.
template <class... P>
void check(std::string_view command, std::span<const ArgSpec> specs) {
    if (specs.size() != sizeof...(P))
        refuse_row(command, "its handler takes " + std::to_string(sizeof...(P)) + " arguments, the row gives " +
                                std::to_string(specs.size()));
    std::size_t index = 0;
    auto check_one = [&](bool takes) {
        if (!takes)
            refuse_row(command, "its handler's parameter " + std::to_string(index) + " does not take the argument `" +
                                    std::string(specs[index].key) + "` as the row reads it");
        ++index;
    };
    (check_one(ParamOf<P>::takes(specs[index])), ...);
}

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};
template <class T>
struct IsExpected<Result<T>> : std::true_type {};

// A body's outcome as the dispatcher answers it.
template <class R>
CommandResult outcome(R&& result) {
    if constexpr (IsExpected<std::remove_cvref_t<R>>::value) {
        if (!result) return std::unexpected(as_error(std::move(result).error()));
        return Json(std::move(*result));
    } else {
        return Json(std::forward<R>(result));
    }
}

template <class F, class... P, std::size_t... I>
CommandResult invoke(F& fn, const Args& args, std::index_sequence<I...>) {
    return outcome(fn(ParamOf<P>::read(args.at(I))...));
}

template <class F, class State, class... P, std::size_t... I>
CommandResult invoke_on(F& fn, State& state, const Args& args, std::index_sequence<I...>) {
    return outcome(fn(state, ParamOf<P>::read(args.at(I))...));
}

template <class F, class... P>
CallBinding bind_call(F fn, std::tuple<P...>*) {
    return {[fn = std::move(fn)](std::string_view command, std::span<const ArgSpec> specs,
                                 const StateRegistry&) -> ValueHandler {
        check<P...>(command, specs);
        return [fn](const Args& args) mutable { return invoke<F, P...>(fn, args, std::index_sequence_for<P...>()); };
    }};
}

template <class State, class F, class First, class... P>
CallBinding bind_call_on(F fn, std::tuple<First, P...>*) {
    static_assert(std::is_same_v<std::remove_cvref_t<First>, State>,
                  "call_on<State>: the function takes the state object first");
    return {[fn = std::move(fn)](std::string_view command, std::span<const ArgSpec> specs,
                                 const StateRegistry& states) -> ValueHandler {
        check<P...>(command, specs);
        auto state = states.shared<State>();
        if (!state) return nullptr;
        return [fn, state](const Args& args) mutable {
            return invoke_on<F, State, P...>(fn, *state, args, std::index_sequence_for<P...>());
        };
    }};
}

}  // namespace call_detail

// The row's arguments, in order, are the function's parameters.
template <class F>
CallBinding call(F fn) {
    using Params = typename call_detail::Signature<std::remove_pointer_t<F>>::Params;
    return call_detail::bind_call(std::move(fn), static_cast<Params*>(nullptr));
}

// The shared state object of type State first, then the row's arguments.
// Without such an object in the registry the row keeps no handler.
template <class State, class F>
CallBinding call_on(F fn) {
    using Params = typename call_detail::Signature<std::remove_pointer_t<F>>::Params;
    return call_detail::bind_call_on<State>(std::move(fn), static_cast<Params*>(nullptr));
}

}  // namespace savrun::core::rows
