#pragma once
// Commands that reach the operating system: fonts, launch at login, the
// data folder, outside links, the version, saving a text file, diagnostics,
// the system's details and the pages' log line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/commands/context.hpp"

namespace quillery::commands {

// Used when the system reports no font family.
extern const std::vector<std::string> kFallbackFonts;
// Each family once, sorted by bytes, without empty names or names starting
// with "@"; the fallback list when none is left.
std::vector<std::string> sorted_font_families(const std::vector<std::string>& reported);
std::vector<std::string> get_system_fonts();

AppResult<bool> get_autostart_status(CommandContext& ctx);
AppResult<bool> set_autostart_status(CommandContext& ctx, bool enable);
AppResult<void> open_data_folder(CommandContext& ctx);

// What the opener is given for a link the user typed or clicked: none for a
// blank text. Only http, https, mailto and tel addresses are opened; the
// scheme is read from the start of the text.
AppResult<std::optional<std::string>> url_for_opening(std::string_view url);
AppResult<void> open_external_url(CommandContext& ctx, const std::string& url);

std::string get_app_version(CommandContext& ctx);

// The save dialog's filter for a proposed file name: none without an
// extension.
std::optional<host::FileFilter> save_filter(std::string_view file_name);
AppResult<bool> save_text_file(CommandContext& ctx, const std::string& window_label, const std::string& file_name,
                               const std::string& contents);

DiagnosticsSnapshot get_performance_metrics(CommandContext& ctx);

// What the Help & Support tab tells about this machine: the system's name
// ("Linux (Debian GNU/Linux 12)") and the key file that seals the notes
// (empty when no home folder can be found).
struct SystemDetails {
    std::string system;
    std::string key_file;
};
SystemDetails get_system_details();
// "[Frontend] " followed by the message and a line feed on standard output.
void log_frontend(const std::string& msg);

}  // namespace quillery::commands
