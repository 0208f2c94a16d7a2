/*
 * Takes a command by name, finds its row in the command table, runs it and sends the JSON outcome
 * through the invocation's reply. Rows marked Runs::Ui run on the calling thread, the others in a
 * task posted to the context. program_command_handler builds one context when the first known
 * command arrives, while command_handler works with a context its caller owns; both go on through
 * dispatch_command and run_row. The write_result overloads turn each kind of result into the JSON
 * text that an outcome carries.
 */
#include "quillery/commands/dispatcher.hpp"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "quillery/commands/events.hpp"
#include "quillery/store/diagnostics.hpp"
#include "quillery/store/note.hpp"
#include "quillery/store/settings.hpp"

namespace quillery::commands {

namespace {

// Every name of the table is 9 to 26 bytes long.
constexpr std::size_t kShortestName = 9;
// A new command whose name falls outside these bounds needs them widened, or find_command turns it
// away before looking at the table.
constexpr std::size_t kLongestName = 26;

// The json of an outcome is the result when ok is set and the error otherwise, so one field serves
// both ways of replying.
void send(host::Reply& reply, Outcome&& outcome) {
    if (outcome.ok)
        reply.resolve(std::move(outcome.json));
    else
        reply.reject(outcome.json);
}

// Arguments are parsed here, on the thread that runs the row, so a pooled command leaves the
// calling thread free of that work as well.
Outcome run_row(CommandContext& ctx, const CommandRow& row, const host::Invocation& invocation) {
    Arguments args = Arguments::parse(invocation.args_json);
    Call call{ctx, invocation.command, invocation.window, args};
    return row.run(call);
}

}  // namespace

// The length test spares foreign names the walk through the table. The pointer returned refers to
// a row of the table itself, and posted tasks keep using it.
const CommandRow* find_command(std::string_view name) {
    if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
    for (const auto& row : command_table())
        if (row.name == name) return &row;
    return nullptr;
}

// False means the name is unknown and the invocation is left untouched for another handler. True
// means only that the command was taken: a pooled one may still be running and replies later.
bool dispatch_command(CommandContext& ctx, host::Invocation& invocation) {
    const CommandRow* row = find_command(invocation.command);
    if (!row) return false;
    if (row->runs == Runs::Ui) {
        Outcome outcome = run_row(ctx, *row, invocation);
        if (invocation.reply) send(*invocation.reply, std::move(outcome));
        return true;
    }
    // A task owns its invocation until it has replied; binding happens there.
    auto owned = std::make_shared<host::Invocation>(std::move(invocation));
    // The context is captured by reference, so it must outlive every posted task. The invocation
    // is shared because the caller's object may be gone by the time the task runs.
    ctx.tasks.post([&ctx, row, owned] {
        Outcome outcome;
        try {
            outcome = run_row(ctx, *row, *owned);
        } catch (...) {
            // An exception that left the task would leave the page without a reply, so it becomes
            // an ordinary rejected outcome.
            outcome = {false,
                       app_error_to_json(AppError::background(pooled_job_failure_text(std::current_exception())))};
        }
        if (owned->reply) send(*owned->reply, std::move(outcome));
    });
    return true;
}

host::CommandHandler command_handler(CommandContext& ctx) {
    return [&ctx](host::Invocation& invocation) { return dispatch_command(ctx, invocation); };
}

// The returned handler keeps the shared block alive and copies the options into it, so it depends
// on nothing from this call.
shell::AppCommandHandler program_command_handler(ContextOptions options) {
    struct Shared {
        std::once_flag once;
        CommandContext* ctx = nullptr;  // never freed: tasks may still run at exit
    };
    auto shared = std::make_shared<Shared>();
    return [shared, options](const shell::AppHandle& handle, host::Invocation& invocation) {
        // Names that are not in the table return before the once flag is touched, so they neither
        // build the context nor use up the single attempt.
        if (!find_command(invocation.command)) return false;
        // The flag is spent even when a state is missing, so all three must be managed before the
        // first known command; otherwise known commands keep getting the rejection below.
        std::call_once(shared->once, [&] {
            if (handle.db() && handle.vault() && handle.diagnostics())
                shared->ctx = new CommandContext(handle, options);
        });
        if (!shared->ctx) {
            if (invocation.reply)
                invocation.reply->reject(host::json_quote("the program's shared states are not managed"));
            return true;
        }
        return dispatch_command(*shared->ctx, invocation);
    };
}

// The message is quoted because a rejection carries JSON, not bare text.
Outcome argument_failure(const Call& call, const ArgumentError& error) {
    return {false, host::json_quote(host::invalid_argument_text(call.command, error.key, error.reason))};
}

std::string write_result(const Note& note) { return note_to_compact_json(note); }

std::string write_result(const std::vector<Note>& notes) {
    // Starts at 2 for the brackets. A note with a 10-byte title and an 800-byte body adds 10 + 800
    // + 100 + 256 = 1166 bytes, so a list of that one note reserves 1168.
    std::size_t size = 2;
    // Room for the escapes too (markup quotes its attributes): growing a text
    // as large as every note would copy it once more.
    for (const auto& note : notes) size += note.title.size() + note.body.size() + note.body.size() / 8 + 256;
    std::string out;
    host::reserve_large(out, size);
    out += '[';
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i > 0) out += ',';
        write_note_compact(notes[i], out);
    }
    out += ']';
    return out;
}

std::string write_result(const AppSettings& settings) { return app_settings_to_compact_json(settings); }
std::string write_result(const VaultStatus& status) { return vault_status_to_json(status); }
std::string write_result(const SetupPinResult& result) { return setup_pin_result_to_json(result); }
std::string write_result(const ImportResult& result) { return import_result_to_json(result); }
std::string write_result(const StorageStats& stats) { return storage_stats_to_json(stats); }
std::string write_result(const DiagnosticsSnapshot& snapshot) { return diagnostics_to_json(snapshot); }
std::string write_result(const SystemDetails& details) {
    return dump_compact(nlohmann::ordered_json{{"system", details.system}, {"key_file", details.key_file}});
}

std::string write_result(const std::vector<std::string>& texts) { return dump_compact(nlohmann::ordered_json(texts)); }

// A text result goes out as a JSON string, with its quotes and escapes, never as raw text.
std::string write_result(const std::string& text) { return events::quote(text); }
std::string write_result(bool value) { return value ? "true" : "false"; }
std::string write_result(std::uint64_t count) { return std::to_string(count); }
std::string write_result(const std::vector<shell::MonitorInfo>& monitors) {
    return shell::monitor_infos_to_json(monitors);
}
std::string write_result(const updater::UpdateCheckResult& result) { return dump_compact(updater::to_json(result)); }

}  // namespace quillery::commands
