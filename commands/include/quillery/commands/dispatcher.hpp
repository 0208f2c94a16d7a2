#pragma once
// The one entry of every page command: the command table, argument binding,
// running on the UI thread or as a task, and the JSON reply.
//
// Adding a command is one row of the table in command_table.cpp:
//   {"name", Runs::Ui, bind_args(body, text("id"), optional_boolean("handoff"))}
// where the body takes (Call&, bound values...) and gives a result that
// write_result knows (an AppResult<T> or a plain T).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "quillery/commands/arguments.hpp"
#include "quillery/commands/context.hpp"
#include "quillery/commands/payloads.hpp"
#include "quillery/commands/system.hpp"
#include "quillery/host/host.hpp"
#include "quillery/host/services.hpp"
#include "quillery/shell/monitor.hpp"
#include "quillery/shell/startup.hpp"
#include "quillery/store/backup.hpp"
#include "quillery/store/housekeeping.hpp"
#include "quillery/updater/manifest.hpp"

namespace quillery::commands {

enum class Runs { Ui, Task };

// One call being served.
struct Call {
    CommandContext& ctx;
    const std::string& command;
    const std::string& window_label;
    const Arguments& args;
};

// The reply: the JSON text of a result, or the JSON string of an error.
struct Outcome {
    bool ok = false;
    std::string json;
};

using Runner = std::function<Outcome(Call&)>;

struct CommandRow {
    std::string_view name;
    Runs runs;
    Runner run;
};

// The whole table, in one place.
const std::vector<CommandRow>& command_table();
const CommandRow* find_command(std::string_view name);

// True when the name is in the table: the call is then answered through its
// reply, before returning (UI commands) or later from a task. False leaves
// the invocation untouched for the host to answer.
bool dispatch_command(CommandContext& ctx, host::Invocation& invocation);
host::CommandHandler command_handler(CommandContext& ctx);
// The program's handler: its context is made from the first call's
// application handle and lives as long as the process.
shell::AppCommandHandler program_command_handler(ContextOptions options = {});

// ---- Results as JSON --------------------------------------------------------

std::string write_result(const Note& note);
std::string write_result(const std::vector<Note>& notes);
std::string write_result(const AppSettings& settings);
std::string write_result(const VaultStatus& status);
std::string write_result(const SetupPinResult& result);
std::string write_result(const ImportResult& result);
std::string write_result(const StorageStats& stats);
std::string write_result(const DiagnosticsSnapshot& snapshot);
std::string write_result(const SystemDetails& details);
std::string write_result(const std::vector<std::string>& texts);
std::string write_result(const std::string& text);
std::string write_result(bool value);
std::string write_result(std::uint64_t count);
std::string write_result(const std::vector<shell::MonitorInfo>& monitors);
std::string write_result(const updater::UpdateCheckResult& result);

// ---- Binding ----------------------------------------------------------------

// Each binder reads one value for a body; `type` is what it gives.
template <class T, class Read>
struct Binder {
    using type = T;
    Read read;
    Bound<T> operator()(const Call& call) const { return read(call); }
};
template <class T, class Read>
Binder<T, Read> make_binder(Read read) {
    return {std::move(read)};
}

inline auto text(std::string_view key) {
    return make_binder<std::string>([key](const Call& c) { return c.args.text(key); });
}
inline auto optional_text(std::string_view key) {
    return make_binder<std::optional<std::string>>([key](const Call& c) { return c.args.optional_text(key); });
}
inline auto boolean(std::string_view key) {
    return make_binder<bool>([key](const Call& c) { return c.args.boolean(key); });
}
inline auto optional_boolean(std::string_view key) {
    return make_binder<std::optional<bool>>([key](const Call& c) { return c.args.optional_boolean(key); });
}
inline auto text_list(std::string_view key) {
    return make_binder<std::vector<std::string>>([key](const Call& c) { return c.args.text_list(key); });
}
inline auto import_mode(std::string_view key) {
    return make_binder<std::optional<ImportMode>>([key](const Call& c) { return c.args.import_mode(key); });
}
inline auto settings(std::string_view key) {
    return make_binder<AppSettings>([key](const Call& c) { return c.args.settings(key); });
}
template <class P>
auto payload(std::string_view key) {
    return make_binder<P>([key](const Call& c) { return c.args.template payload<P>(key); });
}
// The injected calling window; a call from no window is refused.
inline auto calling_window() {
    return make_binder<host::WindowPtr>([](const Call& c) -> Bound<host::WindowPtr> {
        if (auto window = c.ctx.app.get_window(c.window_label)) return window;
        return fail(ArgumentError{"window", "the call did not come from a window"});
    });
}

Outcome argument_failure(const Call& call, const ArgumentError& error);

template <class R>
Outcome write_outcome(R&& result) {
    using T = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<T, AppResult<void>>) {
        if (!result) return {false, app_error_to_json(result.error())};
        return {true, "null"};
    } else if constexpr (requires { typename T::error_type; }) {
        if (!result) return {false, app_error_to_json(result.error())};
        return {true, write_result(*result)};
    } else if constexpr (std::is_void_v<T>) {
        return {true, "null"};
    } else {
        return {true, write_result(result)};
    }
}

namespace detail {

template <class Body, class... Values>
Outcome run_body(Call& call, const Body& body, Values&... values) {
    if constexpr (std::is_void_v<decltype(body(call, std::move(values)...))>) {
        body(call, std::move(values)...);
        return {true, "null"};
    } else {
        return write_outcome(body(call, std::move(values)...));
    }
}

// Binds the binder at I and those after it, each value held by its own
// frame until the body has run; the first failure answers the call.
template <std::size_t I, class Body, class Binders, class... Values>
Outcome bind_from(Call& call, const Body& body, const Binders& binders, Values&... values) {
    if constexpr (I == std::tuple_size_v<Binders>) {
        return run_body(call, body, values...);
    } else {
        auto bound = std::get<I>(binders)(call);
        if (!bound) return argument_failure(call, bound.error());
        return bind_from<I + 1>(call, body, binders, values..., *bound);
    }
}

}  // namespace detail

// Binds the values in order (the first failure answers the call) and runs
// the body with them.
template <class Body, class... B>
Runner bind_args(Body body, B... binders) {
    return [body, binders = std::tuple<B...>(std::move(binders)...)](Call& call) -> Outcome {
        return detail::bind_from<0>(call, body, binders);
    };
}

}  // namespace quillery::commands
